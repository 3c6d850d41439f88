// SPDX-License-Identifier: Apache-2.0
// The capture thread's frames: pixel memory the driver owns, lent out as
// cv::Mat. A receiver of the frame signal may keep its cv::Mat for as long as
// it likes; the memory goes back to the pool when the last cv::Mat referring
// to it lets go, on whatever thread that happens, and the pool lends only
// memory no cv::Mat refers to. So a frame a receiver holds is never written
// again, and once running a pass allocates no pixel memory.
#ifndef FRAMEPOOL_H
#define FRAMEPOOL_H

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <vector>

class FramePool
{
public:
    FramePool() = default;
    // Memory still lent out lives on until its last cv::Mat lets go.
    ~FramePool() { clear(); }
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // A continuous frame of the given size and type whose memory no cv::Mat
    // refers to: a returned buffer of the same byte count, or a new one. Empty
    // when the memory cannot be had. Only the owning thread calls it. Never
    // throws.
    cv::Mat lend(cv::Size size, int type);
    // Drops every buffer not lent out; those lent go when they come back.
    void clear();
    // Buffers the pool holds, lent or not.
    size_t bufferCount() const { return buffers.size(); }

    struct Buffer;

private:
    std::vector<Buffer *> buffers;  // each holds one of its owners for the pool
};

#endif  // FRAMEPOOL_H
