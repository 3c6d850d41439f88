// SPDX-License-Identifier: Apache-2.0
// What a V4L2 capture device answers, as key=value lines, so that the
// virtual camera's answers and uvcvideo's can be compared line by line:
// capabilities, formats, buffer counts granted, the fields of dequeued
// buffers, and every call's result after an unplug.
//
//   v4l2facts NODE UNPLUG_COMMAND
//
// UNPLUG_COMMAND is run with system() once a stream is going (for the lane's
// camera "echo detach > FIFO", for the virtual camera "touch DIR/unplug").
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One descriptor serves every helper and the whole run. It stays open across the unplug, so the
// after-unplug calls reach the device through a handle that was opened while it was still present.
int fd = -1;

const char *errnoName(int e)
{
    switch (e) {
    case 0:
        return "0";
    case ENODEV:
        return "ENODEV";
    case EINVAL:
        return "EINVAL";
    case EBUSY:
        return "EBUSY";
    case EIO:
        return "EIO";
    case ENOENT:
        return "ENOENT";
    case EPIPE:
        return "EPIPE";
    case EAGAIN:
        return "EAGAIN";
    case EACCES:
        return "EACCES";
    case ENOTTY:
        return "ENOTTY";
    default:
        return strerror(e);
    }
}

// Runs the request, prints "name=0" or "name=ERRNO".
int call(const char *name, unsigned long request, void *arg)
{
    // A successful ioctl leaves errno as it was, so errno counts only when rc is nonzero.
    // Otherwise an older failure would be printed as this call's result.
    const int rc = ::ioctl(fd, request, arg);
    std::printf("%s=%s\n", name, errnoName(rc == 0 ? 0 : errno));
    return rc;
}

// Unpacks the code from its lowest byte up, so 0x33524742 gives "BGR3". The fifth byte of the
// static array stays zero and ends the string. The next call overwrites the text, so print or copy
// it first.
const char *fourcc(uint32_t f)
{
    static char text[5];
    for (int i = 0; i < 4; ++i)
        text[i] = char(f >> (8 * i));
    return text;
}

void printFormat(const char *prefix, const v4l2_format &f)
{
    std::printf("%s pixelformat=%s width=%u height=%u bytesperline=%u sizeimage=%u field=%u "
                "colorspace=%u\n",
                prefix, fourcc(f.fmt.pix.pixelformat), f.fmt.pix.width, f.fmt.pix.height,
                f.fmt.pix.bytesperline, f.fmt.pix.sizeimage, f.fmt.pix.field, f.fmt.pix.colorspace);
}

// Returns the buffer count the driver settled on, or 0 when the request fails. The buffers are
// released again with a count of 0, so each size is tried with none left over from the one before.
unsigned granted(unsigned asked)
{
    v4l2_requestbuffers r{};
    r.count = asked;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    if (::ioctl(fd, VIDIOC_REQBUFS, &r) != 0)
        return 0;
    const unsigned count = r.count;
    r.count = 0;
    ::ioctl(fd, VIDIOC_REQBUFS, &r);
    return count;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: v4l2facts NODE UNPLUG_COMMAND\n");
        return 2;
    }
    // Non-blocking, so a dequeue with no finished buffer fails with EAGAIN instead of hanging. The
    // drain loop after the unplug depends on this.
    fd = ::open(argv[1], O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    v4l2_capability cap{};
    call("querycap", VIDIOC_QUERYCAP, &cap);
    std::printf("capabilities=0x%08x device_caps=0x%08x\n", cap.capabilities, cap.device_caps);

    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    call("g_fmt", VIDIOC_G_FMT, &f);
    printFormat("format", f);
    // S_FMT writes back what the driver chose instead, so the second format line shows how it
    // adjusts an oversized frame in BGR3.
    f.fmt.pix.width = f.fmt.pix.height = 9999;
    f.fmt.pix.pixelformat = v4l2_fourcc('B', 'G', 'R', '3');
    call("s_fmt", VIDIOC_S_FMT, &f);
    printFormat("format-9999", f);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {1, 20};
    call("s_parm", VIDIOC_S_PARM, &parm);
    std::printf("timeperframe=%u/%u capability=0x%x readbuffers=%u\n",
                parm.parm.capture.timeperframe.numerator,
                parm.parm.capture.timeperframe.denominator, parm.parm.capture.capability,
                parm.parm.capture.readbuffers);
    for (const unsigned asked : {1u, 2u, 4u, 32u})
        std::printf("reqbufs asked=%u granted=%u\n", asked, granted(asked));

    v4l2_requestbuffers r{};
    r.count = 4;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    call("reqbufs", VIDIOC_REQBUFS, &r);
    // Sized from r.count after the call, since the driver may change the number asked for.
    std::vector<void *> maps(r.count);
    std::vector<size_t> lengths(r.count);
    for (unsigned i = 0; i < r.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        ::ioctl(fd, VIDIOC_QUERYBUF, &b);
        if (i == 0)
            std::printf("querybuf length=%u flags=0x%x\n", b.length, b.flags);
        lengths[i] = b.length;
        // The offset comes from QUERYBUF and identifies this buffer to mmap, so the query has to
        // come first.
        maps[i] = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
        ::ioctl(fd, VIDIOC_QBUF, &b);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    call("streamon", VIDIOC_STREAMON, &type);
    // n advances only when a buffer was dequeued, so failed dequeues don't use up one of the six.
    // Ten seconds without an event end the loop.
    for (int n = 0; n < 6;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (::ioctl(fd, VIDIOC_DQBUF, &b) != 0)
            continue;
        const auto *data = static_cast<const uint8_t *>(maps[b.index]);
        // JPEG sizes differ from frame to frame, so bytesused is reduced to 1 when it lies between
        // 1 and the buffer length, else 0. A JPEG image shows starts=ffd8.
        std::printf(
            "buffer n=%d sequence=%u flags=0x%x field=%u starts=%02x%02x bytesused<=length=%d"
            "\n",
            n, b.sequence, b.flags, b.field, data[0], data[1],
            b.bytesused > 0 && b.bytesused <= lengths[b.index]);
        ::ioctl(fd, VIDIOC_QBUF, &b);
        ++n;
    }

    // Empties the buffer before the command runs, so anything the command prints itself lands
    // after the lines above.
    std::fflush(stdout);
    if (std::system(argv[2]) != 0)
        std::printf("unplug command failed\n");
    // What a reader sees once the device is gone: frames done before the
    // unplug are drained first, then one poll tells.
    pollfd p{fd, POLLIN, 0};
    // At most 100 waits of 100 ms, about ten seconds. Buffers are queued again so that streaming
    // can go on until the unplug takes effect; an error or hang-up ends the loop early.
    for (int i = 0; i < 100; ++i) {
        p.revents = 0;
        ::poll(&p, 1, 100);
        if (p.revents & (POLLERR | POLLHUP))
            break;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (::ioctl(fd, VIDIOC_DQBUF, &b) == 0)
            ::ioctl(fd, VIDIOC_QBUF, &b);
    }
    // A fresh poll with no timeout records the state after draining. Error and hang-up are
    // reported even though only POLLIN was asked for.
    p.revents = 0;
    ::poll(&p, 1, 0);
    const int events = p.revents;
    std::printf("after-unplug poll=%s%s%s%s\n", events & POLLIN ? "IN," : "",
                events & POLLERR ? "ERR," : "", events & POLLHUP ? "HUP," : "",
                events & POLLPRI ? "PRI," : "");
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    call("after-unplug dqbuf", VIDIOC_DQBUF, &b);
    // Selects the first buffer explicitly; the qbuf below then reuses the structure as querybuf
    // left it.
    b.index = 0;
    call("after-unplug querybuf", VIDIOC_QUERYBUF, &b);
    call("after-unplug qbuf", VIDIOC_QBUF, &b);
    call("after-unplug querycap", VIDIOC_QUERYCAP, &cap);
    call("after-unplug g_fmt", VIDIOC_G_FMT, &f);
    v4l2_control c{V4L2_CID_BRIGHTNESS, 1};
    call("after-unplug s_ctrl", VIDIOC_S_CTRL, &c);
    call("after-unplug g_ctrl", VIDIOC_G_CTRL, &c);
    call("after-unplug s_parm", VIDIOC_S_PARM, &parm);
    call("after-unplug streamoff", VIDIOC_STREAMOFF, &type);
    // Unmapped before the buffers are released below, because a driver may refuse with EBUSY while
    // mappings remain.
    for (unsigned i = 0; i < maps.size(); ++i)
        if (maps[i] != MAP_FAILED)
            ::munmap(maps[i], lengths[i]);
    r.count = 0;
    call("after-unplug reqbufs0", VIDIOC_REQBUFS, &r);
    std::printf("after-unplug close=%s\n", ::close(fd) == 0 ? "0" : errnoName(errno));
    // Opens by path again, which tests the node itself rather than the old handle.
    const int again = ::open(argv[1], O_RDWR | O_NONBLOCK);
    std::printf("after-unplug open=%s\n", again >= 0 ? "0" : errnoName(errno));
    if (again >= 0)
        ::close(again);
    return 0;
}
