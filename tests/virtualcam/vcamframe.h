// SPDX-License-Identifier: Apache-2.0
// Motion-JPEG frames of the test pattern, assembled without encoding.
//
// Each 16x16 cell of the pattern is flat, so with a restart marker after
// every MCU (DRI = 1) the entropy-coded data of a cell depends only on its
// colour: DC prediction restarts at every marker. The builder encodes one
// single-MCU JPEG per palette colour once with libjpeg, keeps its entropy
// bytes, and a frame is the header (size patched into SOF0) followed by the
// cached bytes of each cell and the RSTn markers in between. That costs a few
// bytes of memcpy per cell instead of a full encode; the price is a stream
// with 2 extra bytes per MCU and flat content, which decodes faster than a
// real camera's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vcamframe {

class FrameBuilder
{
public:
    // Encodes the palette cells; false if libjpeg failed.
    bool init(int quality = 85);
    bool ready() const { return ready_; }

    // Writes the JPEG of a frame of width x height showing `sequence` into
    // out; returns its length, or 0 if it does not fit or the size cannot
    // carry the pattern.
    size_t build(int width, int height, uint32_t sequence, uint8_t *out, size_t capacity);

    // Upper bound of build()'s output for a size.
    size_t maxFrameBytes(int width, int height) const;

private:
    // Palette index per MCU in raster order for one size; number blocks are
    // stored as kNumberCell + block so build() only resolves those per frame.
    struct SizeLayout {
        int width = 0, height = 0;
        std::vector<uint8_t> header;
        std::vector<uint8_t> cells;
    };
    const SizeLayout *layoutFor(int width, int height);

    bool ready_ = false;
    std::vector<uint8_t> headerTemplate_;
    size_t sofSizeOffset_ = 0;  // offset of SOF0's height field in the header
    std::vector<uint8_t> segments_[16];
    size_t maxSegment_ = 0;
    // Two entries are enough: the negotiated size and the fault-mode size.
    SizeLayout cache_[2];
    int nextSlot_ = 0;
};

}  // namespace vcamframe
