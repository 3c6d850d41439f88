// A scoped lock of a QMutex that ThreadSanitizer can follow. QMutex locks
// and unlocks inside libQt5Core, which a sanitizer build does not
// instrument, so the race detector would not see the mutex order anything;
// in such builds the locker tells it. Elsewhere it is a plain scoped lock.
#ifndef ANNOTATEDLOCKER_H
#define ANNOTATEDLOCKER_H

#include <QMutex>

#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ANALOGCAMERA_TSAN_ACQUIRE(address) __tsan_acquire(address)
#define ANALOGCAMERA_TSAN_RELEASE(address) __tsan_release(address)
#else
#define ANALOGCAMERA_TSAN_ACQUIRE(address) static_cast<void>(address)
#define ANALOGCAMERA_TSAN_RELEASE(address) static_cast<void>(address)
#endif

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
