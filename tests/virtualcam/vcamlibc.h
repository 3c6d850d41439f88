// SPDX-License-Identifier: Apache-2.0
// The libc functions that the virtual camera interposes, as libc has them:
// resolved past this library (dlsym RTLD_NEXT), so the library can call the
// real function without recursing into its own interposer.
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace vcamlibc {

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using Openat2Fn = int (*)(int, const char *, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void *(*)(void *, size_t, int, int, int, off_t);
using PollFn = int (*)(struct pollfd *, nfds_t, int);

// Resolved on first use without a guard variable: a benign race at worst
// resolves twice, and no lock can be held if dlsym itself opens a file.
template <typename Fn>
inline Fn realFn(std::atomic<void *> &slot, const char *name)
{
    void *p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(p);
}

#define VCAM_REAL(type, name)                     \
    inline type real_##name()                     \
    {                                             \
        static std::atomic<void *> slot{nullptr}; \
        return realFn<type>(slot, #name);         \
    }
VCAM_REAL(OpenFn, open)
VCAM_REAL(OpenFn, open64)
VCAM_REAL(OpenatFn, openat)
VCAM_REAL(OpenatFn, openat64)
VCAM_REAL(Open2Fn, __open_2)
VCAM_REAL(Open2Fn, __open64_2)
VCAM_REAL(Openat2Fn, __openat_2)
VCAM_REAL(Openat2Fn, __openat64_2)
VCAM_REAL(CloseFn, close)
VCAM_REAL(IoctlFn, ioctl)
VCAM_REAL(MmapFn, mmap)
VCAM_REAL(MmapFn, mmap64)
VCAM_REAL(PollFn, poll)
#undef VCAM_REAL

}  // namespace vcamlibc
