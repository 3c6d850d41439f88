// SPDX-License-Identifier: Apache-2.0
// A scoped lock of a QMutex that ThreadSanitizer can follow: QMutex locks and
// unlocks inside libQt5Core, where the race detector cannot see it order
// anything. Elsewhere it is a plain scoped lock.
#ifndef ANNOTATEDLOCKER_H
#define ANNOTATEDLOCKER_H

#include "tsanannotations.h"

#include <QMutex>

#include <mutex>

class AnnotatedLocker
{
public:
    explicit AnnotatedLocker(QMutex *mutex) : mutex(mutex)
    {
        mutex->lock();
        ANALOGCAMERA_TSAN_ACQUIRE(mutex);
    }
    // Takes over a lock the caller already holds.
    AnnotatedLocker(QMutex *mutex, std::adopt_lock_t) : mutex(mutex)
    {
        ANALOGCAMERA_TSAN_ACQUIRE(mutex);
    }
    ~AnnotatedLocker()
    {
        ANALOGCAMERA_TSAN_RELEASE(mutex);
        mutex->unlock();
    }
    AnnotatedLocker(const AnnotatedLocker &) = delete;
    AnnotatedLocker &operator=(const AnnotatedLocker &) = delete;

private:
    QMutex *const mutex;
};

#endif  // ANNOTATEDLOCKER_H
