// SPDX-License-Identifier: Apache-2.0
// LD_PRELOAD library that makes configured device paths behave like UVC
// cameras for OpenCV's V4L2 capture (plain open/ioctl/mmap/select/poll from
// libc). See README.md for the environment variables and switches.
//
// This file only routes: a call on a configured path or on a virtual fd goes
// to the device model (vcamdevice.h), every other call to the real libc
// function untouched. Neither side calls a function it interposes except
// through the real pointers (vcamlibc.h), so nothing recurses and sanitizer
// runtimes loaded before the library see ordinary calls.
#include "vcamdevice.h"
#include "vcamlibc.h"

#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/mman.h>

#include <memory>

extern "C" {
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
int open64(const char *path, int flags, ...);
int openat64(int dirfd, const char *path, int flags, ...);
void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset);
}

// Lets a test tell whether the library is loaded.
extern "C" __attribute__((visibility("default"))) const int vcam_loaded = 1;

// For benchmarks in the same process (dlsym): when frame `sequence` of the
// device at `path` was made, in CLOCK_MONOTONIC nanoseconds; 0 if unknown.
extern "C" __attribute__((visibility("default"))) int64_t vcam_frame_made_ns(const char *path,
                                                                             uint32_t sequence)
{
    int64_t ns = 0;
    return vcamdevice::frameMadeNs(path, sequence, &ns) ? ns : 0;
}

using namespace vcamlibc;

namespace {

// Every open entry point: ours if the path is a configured device, else the
// real function with the caller's own arguments.
template <typename Forward>
int openPath(const char *path, int flags, Forward forward)
{
    if (vcamdevice::Device *d = vcamdevice::deviceForPath(path))
        return vcamdevice::openVirtual(d, flags);
    return forward();
}

// The optional third argument of open: present only when the flags create.
mode_t modeArgument(int flags, va_list ap)
{
    const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? mode_t(va_arg(ap, int)) : 0;
}

}  // namespace

#define VCAM_EXPORT extern "C" __attribute__((visibility("default")))

// va_start must run in the variadic function itself.
#define VCAM_MODE(flags)                         \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    const mode_t mode = modeArgument(flags, ap); \
    va_end(ap)

VCAM_EXPORT int open(const char *path, int flags, ...)
{
    VCAM_MODE(flags);
    return openPath(path, flags, [&] { return real_open()(path, flags, mode); });
}

VCAM_EXPORT int open64(const char *path, int flags, ...)
{
    VCAM_MODE(flags);
    return openPath(path, flags, [&] { return real_open64()(path, flags, mode); });
}

VCAM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    VCAM_MODE(flags);
    return openPath(path, flags, [&] { return real_openat()(dirfd, path, flags, mode); });
}

VCAM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    VCAM_MODE(flags);
    return openPath(path, flags, [&] { return real_openat64()(dirfd, path, flags, mode); });
}

// The _FORTIFY_SOURCE entry points of open without a mode.
VCAM_EXPORT int __open_2(const char *path, int flags)
{
    return openPath(path, flags, [&] { return real___open_2()(path, flags); });
}

VCAM_EXPORT int __open64_2(const char *path, int flags)
{
    return openPath(path, flags, [&] { return real___open64_2()(path, flags); });
}

VCAM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return openPath(path, flags, [&] { return real___openat_2()(dirfd, path, flags); });
}

VCAM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return openPath(path, flags, [&] { return real___openat64_2()(dirfd, path, flags); });
}

VCAM_EXPORT int close(int fd)
{
    if (!vcamdevice::isVirtual(fd))
        return real_close()(fd);
    return vcamdevice::closeVirtual(fd);
}

VCAM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (vcamdevice::isVirtual(fd)) {
        if (std::shared_ptr<vcamdevice::OpenFile> f = vcamdevice::lookup(fd))
            return vcamdevice::ioctlVirtual(f.get(), request, arg);
    }
    return real_ioctl()(fd, request, arg);
}

VCAM_EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    if (vcamdevice::isVirtual(fd)) {
        if (std::shared_ptr<vcamdevice::OpenFile> f = vcamdevice::lookup(fd))
            return vcamdevice::mmapVirtual(f.get(), addr, len, prot, flags, offset);
    }
    return real_mmap()(addr, len, prot, flags, fd, offset);
}

VCAM_EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd, off64_t offset)
{
    if (vcamdevice::isVirtual(fd)) {
        if (std::shared_ptr<vcamdevice::OpenFile> f = vcamdevice::lookup(fd))
            return vcamdevice::mmapVirtual(f.get(), addr, len, prot, flags, off_t(offset));
    }
    return real_mmap64()(addr, len, prot, flags, fd, offset);
}

// A gone device reports POLLERR and POLLHUP instead of POLLIN, as uvcvideo's
// node does once unregistered (select() still finds it readable).
VCAM_EXPORT int poll(struct pollfd *fds, nfds_t n, int timeout)
{
    const int r = real_poll()(fds, n, timeout);
    if (r <= 0)
        return r;
    for (nfds_t i = 0; i < n; ++i) {
        if (!vcamdevice::isVirtual(fds[i].fd) || !(fds[i].revents & POLLIN))
            continue;
        if (std::shared_ptr<vcamdevice::OpenFile> f = vcamdevice::lookup(fds[i].fd)) {
            if (vcamdevice::isUnplugged(f.get()))
                fds[i].revents = (fds[i].revents & ~POLLIN) | POLLERR | POLLHUP;
        }
    }
    return r;
}
