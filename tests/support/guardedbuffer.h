// SPDX-License-Identifier: Apache-2.0
// The host's memory for GetImage in tests: the frame area followed by guard
// bytes, all filled with a canary, so that a copy past the frame shows.
#ifndef GUARDEDBUFFER_H
#define GUARDEDBUFFER_H

#include <algorithm>
#include <cstddef>
#include <vector>

struct GuardedBuffer {
    static constexpr size_t kGuardBytes = 4096;
    static constexpr unsigned char kCanary = 0xA5;

    explicit GuardedBuffer(size_t bytes) : size(bytes), data(bytes + kGuardBytes, kCanary) {}

    // The offset of the first guard byte written, or -1 when none was.
    std::ptrdiff_t firstGuardWritten() const
    {
        const auto written = std::find_if(data.begin() + std::ptrdiff_t(size), data.end(),
                                          [](unsigned char b) { return b != kCanary; });
        return written == data.end() ? -1 : written - data.begin();
    }
    bool guardIntact() const { return firstGuardWritten() < 0; }
    // Nothing written at all, frame area included.
    bool untouched() const
    {
        return std::all_of(data.begin(), data.end(), [](unsigned char b) { return b == kCanary; });
    }

    size_t size;
    std::vector<unsigned char> data;
};

#endif  // GUARDEDBUFFER_H
