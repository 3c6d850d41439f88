// SPDX-License-Identifier: Apache-2.0
// Tells ThreadSanitizer about orderings it cannot see. QMutex and
// QThread::wait() do their work inside libQt5Core, which a sanitizer build
// does not instrument. Outside ThreadSanitizer builds these are no-ops.
#ifndef TSANANNOTATIONS_H
#define TSANANNOTATIONS_H

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ANALOGCAMERA_TSAN_ACQUIRE(address) __tsan_acquire(address)
#define ANALOGCAMERA_TSAN_RELEASE(address) __tsan_release(address)
#else
#define ANALOGCAMERA_TSAN_ACQUIRE(address) static_cast<void>(address)
#define ANALOGCAMERA_TSAN_RELEASE(address) static_cast<void>(address)
#endif

#endif  // TSANANNOTATIONS_H
