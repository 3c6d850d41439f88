// SPDX-License-Identifier: Apache-2.0
// The virtual devices as the preload shim (virtualcam.cpp) reaches them: a
// path to a device, a virtual fd to its open file, and the calls on both.
// Every function answers like the kernel: -1 or MAP_FAILED with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vcamdevice {

struct Device;
struct OpenFile;

// The device configured at `path` (VCAM_DEVICES), or null if it is not ours.
Device *deviceForPath(const char *path);
int openVirtual(Device *d, int flags);

// True if fd was returned by openVirtual and is not closed yet; cheap, for
// every call the shim sees.
bool isVirtual(int fd);
// The open file behind a virtual fd, held alive while a call uses it.
std::shared_ptr<OpenFile> lookup(int fd);
// Closes a virtual fd (any other fd goes to libc's close).
int closeVirtual(int fd);

int ioctlVirtual(OpenFile *f, unsigned long request, void *arg);
void *mmapVirtual(OpenFile *f, void *addr, size_t len, int prot, int flags, off_t offset);
// When frame `sequence` of the device at `path` was written into its buffer
// (CLOCK_MONOTONIC), false if it was never made or is long gone.
bool frameMadeNs(const char *path, uint32_t sequence, int64_t *monotonicNs);
// The device went away while the file was open (poll adds POLLERR).
bool isUnplugged(OpenFile *f);

}  // namespace vcamdevice
