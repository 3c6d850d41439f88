// SPDX-License-Identifier: Apache-2.0
#include "framepool.h"

#include <atomic>
#include <exception>
#include <new>

// One buffer of pixel memory and the cv::Mat header data that lends it out.
struct FramePool::Buffer {
    Buffer(unsigned char *data, size_t bytes);
    ~Buffer() { cv::fastFree(data); }

    // Drops one owner; the last one frees the buffer. The acquire and release
    // order whatever an owner did with the pixels (or the header) before
    // whatever the next one does.
    void release()
    {
        if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    unsigned char *const data;
    const size_t bytes;
    // What the cv::Mat instances sharing the buffer count their references in;
    // its allocator drops the lending's owner when the count falls to 0.
    cv::UMatData header;
    // The pool while the buffer is in its list, and the cv::Mat instances
    // while it is lent (as one): 2 while lent, 1 while it waits in the pool.
    // A lent buffer outlives the pool if its last cv::Mat outlives it.
    std::atomic<int> owners{1};
};

namespace {

// Called by OpenCV when the last cv::Mat sharing a lent buffer lets go. One
// for the process and never destroyed, since a frame may outlive the camera
// object and its pool.
class LendingAllocator : public cv::MatAllocator
{
public:
    // A header copied from a lent frame and then given another shape gets
    // memory of its own, as from any other cv::Mat.
    cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, size_t *step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }

    bool allocate(cv::UMatData *data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }

    void deallocate(cv::UMatData *header) const override
    {
        static_cast<FramePool::Buffer *>(header->userdata)->release();
    }
};

const cv::MatAllocator *lendingAllocator()
{
    static const LendingAllocator *const allocator = new LendingAllocator;
    return allocator;
}

// At most this many buffers wait unlent beside the one lent out: a host that
// held many frames for a while does not leave the memory of them all behind.
constexpr size_t kSpareBuffers = 1;

}  // namespace

FramePool::Buffer::Buffer(unsigned char *data, size_t bytes)
    : data(data), bytes(bytes), header(lendingAllocator())
{
    header.userdata = this;
}

cv::Mat FramePool::lend(cv::Size size, int type)
{
    if (size.width <= 0 || size.height <= 0)
        return cv::Mat();
    const size_t bytes = size_t(size.width) * size_t(size.height) * CV_ELEM_SIZE(type);

    Buffer *chosen = nullptr;
    size_t spare = 0;
    for (auto it = buffers.begin(); it != buffers.end();) {
        Buffer *const b = *it;
        const bool free = b->owners.load(std::memory_order_acquire) == 1;
        if (free && !chosen && b->bytes == bytes) {
            chosen = b;
        } else if (free && (b->bytes != bytes || ++spare > kSpareBuffers)) {
            it = buffers.erase(it);
            b->release();
            continue;
        }
        ++it;
    }
    if (!chosen) {
        unsigned char *data = nullptr;
        try {
            data = static_cast<unsigned char *>(cv::fastMalloc(bytes));
            buffers.reserve(buffers.size() + 1);
        } catch (const std::exception &) {
            cv::fastFree(data);
            return cv::Mat();  // out of memory
        }
        chosen = new (std::nothrow) Buffer(data, bytes);
        if (!chosen) {
            cv::fastFree(data);
            return cv::Mat();
        }
        buffers.push_back(chosen);
    }

    cv::Mat frame(size, type, chosen->data);
    cv::UMatData &header = chosen->header;
    header.data = header.origdata = chosen->data;
    header.size = bytes;
    header.refcount = 1;
    frame.u = &header;
    chosen->owners.fetch_add(1, std::memory_order_release);
    return frame;
}

void FramePool::clear()
{
    for (Buffer *b : buffers)
        b->release();
    buffers.clear();
}
