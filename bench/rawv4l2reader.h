// SPDX-License-Identifier: Apache-2.0
// A reader written against V4L2 itself, paced like the driver (300 ms start,
// 50 ms pause after every pass): after the pause it takes every buffer the
// device has filled, queues all but the newest again at once, decodes that
// one with TurboJPEG into a reused buffer (BGRA, or BGR turned grey with
// cv::cvtColor, as OpenCV's grey is made), copies it into a hand-off buffer
// under its mutex and queues the device buffer again; if none is ready it
// waits for the next. What a driver without OpenCV's capture would cost.
#ifndef RAWV4L2READER_H
#define RAWV4L2READER_H

#include "benchsupport.h"
#include "ownedhandles.h"

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

class RawV4l2Reader
{
public:
    RawV4l2Reader(std::string node, unsigned buffers, bool colour)
        : node(std::move(node)), buffers(buffers), colour(colour)
    {
    }
    ~RawV4l2Reader() { stop(); }
    RawV4l2Reader(const RawV4l2Reader &) = delete;
    RawV4l2Reader &operator=(const RawV4l2Reader &) = delete;

    bool start()
    {
        fd.reset(::open(node.c_str(), O_RDWR | O_NONBLOCK));
        if (!fd.valid())
            return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        format.fmt.pix.width = 9999;
        format.fmt.pix.height = 9999;
        if (ioctl(fd.get(), VIDIOC_S_FMT, &format) != 0)
            return false;
        width = int(format.fmt.pix.width);
        height = int(format.fmt.pix.height);
        v4l2_streamparm rate{};
        rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rate.parm.capture.timeperframe = {1, 20};
        ioctl(fd.get(), VIDIOC_S_PARM, &rate);
        v4l2_requestbuffers request{};
        request.count = buffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd.get(), VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
            return false;
        for (unsigned i = 0; i < request.count; ++i) {
            v4l2_buffer b = buffer(i);
            if (ioctl(fd.get(), VIDIOC_QUERYBUF, &b) != 0)
                return false;
            MappedRegion m(mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd.get(), b.m.offset),
                           b.length);
            if (!m.valid())
                return false;
            maps.push_back(std::move(m));
            if (ioctl(fd.get(), VIDIOC_QBUF, &b) != 0)
                return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(fd.get(), VIDIOC_STREAMON, &type) != 0)
            return false;
        turbo = tjInitDecompress();
        decoded.create(height, width, colour ? CV_8UC4 : CV_8UC3);
        grey.create(height, width, CV_8UC1);
        handoff.allocate(size_t(width) * size_t(height) * (colour ? 4 : 1));
        running = true;
        worker = std::thread([this] { loop(); });
        return true;
    }

    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
        if (fd.valid()) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ioctl(fd.get(), VIDIOC_STREAMOFF, &type);
            // The buffers are freed only once no mapping holds them.
            maps.clear();
            v4l2_requestbuffers none{};
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            ioctl(fd.get(), VIDIOC_REQBUFS, &none);
            fd.reset();
        }
        if (turbo)
            tjDestroy(turbo);
        turbo = nullptr;
    }

    // Copies the newest frame out once, as GetImage does.
    bool get(unsigned char *out) { return handoff.take(out); }

    int width = 0, height = 0;

private:
    static v4l2_buffer buffer(unsigned index)
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return b;
    }

    // The newest filled buffer, the older ones queued again; false if none.
    bool dequeueNewest(v4l2_buffer &newest)
    {
        bool have = false;
        v4l2_buffer b = buffer(0);
        while (ioctl(fd.get(), VIDIOC_DQBUF, &b) == 0) {
            if (have)
                ioctl(fd.get(), VIDIOC_QBUF, &newest);
            newest = b;
            have = true;
            b = buffer(0);
        }
        return have;
    }

    bool decode(const v4l2_buffer &b)
    {
        if (b.bytesused == 0
            || tjDecompress2(turbo, static_cast<const unsigned char *>(maps[b.index].data()),
                             b.bytesused, decoded.data, width, 0, height,
                             colour ? TJPF_BGRA : TJPF_BGR, 0)
                   != 0)
            return false;
        if (!colour)
            cv::cvtColor(decoded, grey, cv::COLOR_BGR2GRAY);
        return true;
    }

    void loop()
    {
        usleep(300 * 1000);
        while (running) {
            v4l2_buffer b{};
            bool have = dequeueNewest(b);
            if (!have) {
                pollfd p{fd.get(), POLLIN, 0};
                if (poll(&p, 1, 10000) > 0)
                    have = dequeueNewest(b);
            }
            if (have) {
                const bool ok = decode(b);
                ioctl(fd.get(), VIDIOC_QBUF, &b);
                if (ok) {
                    QMutexLocker locker(&handoff.mutex);
                    std::memcpy(handoff.data(), colour ? decoded.data : grey.data, handoff.bytes());
                    handoff.markReady();
                }
            }
            usleep(50 * 1000);
        }
    }

    const std::string node;
    const unsigned buffers;
    const bool colour;
    UniqueFd fd;
    std::vector<MappedRegion> maps;
    tjhandle turbo = nullptr;
    cv::Mat decoded, grey;
    std::atomic<bool> running{false};
    std::thread worker;
    HandoffBuffer handoff;
};

}  // namespace bench

#endif  // RAWV4L2READER_H
