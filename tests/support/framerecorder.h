// SPDX-License-Identifier: Apache-2.0
// Records what a camera object signals, from a receiver connected directly
// (it runs on the capture thread, inside the pass).
#ifndef FRAMERECORDER_H
#define FRAMERECORDER_H

#include "camerainterface.h"

#include <QElapsedTimer>
#include <QTest>
#include <QVector>

#include <functional>
#include <mutex>

// Generous for a loaded machine: frames come every 50-100 ms once grabbing.
constexpr int kFrameWaitMs = 5000;

class FrameRecorder
{
public:
    explicit FrameRecorder(CameraInterface *camera)
    {
        clock.start();
        connection = QObject::connect(camera, &CameraInterface::sigCaptureCompleted,
                                      [this](const cv::Mat &frame) { record(frame); });
    }
    ~FrameRecorder() { QObject::disconnect(connection); }

    int count() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return frames;
    }
    // Waits, handling events, until at least count frames have been
    // signalled or ms have passed; whether they have.
    bool waitFor(int count, int ms = kFrameWaitMs) const
    {
        QElapsedTimer waited;
        waited.start();
        while (this->count() < count && waited.elapsed() < ms)
            QTest::qWait(5);
        return this->count() >= count;
    }
    // A deep copy of the latest frame signalled.
    cv::Mat last() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return latest.clone();
    }
    // Milliseconds since restart() of every frame signalled.
    QVector<qint64> times() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return stamps;
    }
    void restart()
    {
        std::lock_guard<std::mutex> locker(mutex);
        clock.restart();
        stamps.clear();
    }
    // Runs inside the pass, after the recording.
    void setHook(std::function<void(const cv::Mat &)> callback)
    {
        std::lock_guard<std::mutex> locker(mutex);
        hook = std::move(callback);
    }

private:
    void record(const cv::Mat &frame)
    {
        std::function<void(const cv::Mat &)> callback;
        {
            std::lock_guard<std::mutex> locker(mutex);
            ++frames;
            frame.copyTo(latest);
            stamps.append(clock.elapsed());
            callback = hook;
        }
        if (callback)
            callback(frame);
    }

    // A std::mutex rather than a QMutex: QMutex's contended path lives in
    // uninstrumented libQt5Core, where ThreadSanitizer cannot see it order
    // the accesses. Guards everything below.
    mutable std::mutex mutex;
    int frames = 0;
    cv::Mat latest;
    QVector<qint64> stamps;
    QElapsedTimer clock;
    std::function<void(const cv::Mat &)> hook;
    QMetaObject::Connection connection;
};

#endif  // FRAMERECORDER_H
