// SPDX-License-Identifier: Apache-2.0
// What the benchmarks share: CPU clocks, page-fault counts, medians, and the
// way the driver opens a camera (for the plain OpenCV loops beside it).
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <QMutex>
#include <QMutexLocker>

#include <opencv2/videoio.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double clockSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double wallSeconds()
{
    return clockSeconds(CLOCK_MONOTONIC);
}
inline double processCpuSeconds()
{
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}
inline double threadCpuSeconds()
{
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// CPU time of another thread of this process.
inline double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return 0.0;
    return clockSeconds(clock);
}

inline long minorFaults(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_minflt;
}

// Taken on the thread whose CPU time it records.
struct Snapshot {
    double wall = 0, processCpu = 0, threadCpu = 0;
    long processFaults = 0, threadFaults = 0;

    static Snapshot now()
    {
        Snapshot s;
        s.wall = wallSeconds();
        s.processCpu = processCpuSeconds();
        s.threadCpu = threadCpuSeconds();
        s.processFaults = minorFaults(RUSAGE_SELF);
        s.threadFaults = minorFaults(RUSAGE_THREAD);
        return s;
    }
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

inline int envInt(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

inline std::string envString(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The way CameraOpen asks for a stream: Motion-JPEG, 20 fps, the largest size.
inline bool openLikeTheDriver(cv::VideoCapture &capture, const std::string &node)
{
    capture.open(node, cv::CAP_V4L2);
    if (!capture.isOpened())
        return false;
    capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    capture.set(cv::CAP_PROP_FPS, 20.0);
    capture.set(cv::CAP_PROP_FRAME_WIDTH, 9999.0);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, 9999.0);
    return true;
}

// The hand-off of a hand-written loop: one frame buffer and a ready flag
// under one mutex; the loop fills the buffer with the mutex held, a getter
// copies it out.
class HandoffBuffer
{
public:
    void allocate(size_t bytes)
    {
        size = bytes;
        buffer.reset(new unsigned char[bytes]);
    }
    size_t bytes() const { return size; }

    // With `mutex` held.
    unsigned char *data() { return buffer.get(); }
    void markReady() { ready = true; }

    bool take(unsigned char *out)
    {
        QMutexLocker locker(&mutex);
        const bool wasReady = ready;
        if (wasReady)
            std::memcpy(out, buffer.get(), size);
        ready = false;
        return wasReady;
    }

    QMutex mutex;  // guards the buffer's content and ready

private:
    std::unique_ptr<unsigned char[]> buffer;
    size_t size = 0;
    bool ready = false;
};

// A hand-written loop's thread and the capture it reads.
struct CaptureLoop {
    template <typename Body>
    void start(Body body)
    {
        running = true;
        worker = std::thread(body);
    }
    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
        capture.release();
    }

    cv::VideoCapture capture;
    std::atomic<bool> running{false};
    std::thread worker;
};

// The glibc setting a run was made with; the figures depend on it.
inline void addMallocContext()
{
    benchmark::AddCustomContext("MALLOC_MMAP_THRESHOLD_",
                                envString("MALLOC_MMAP_THRESHOLD_", "unset (dynamic)"));
}

}  // namespace bench

#endif  // BENCHSUPPORT_H
