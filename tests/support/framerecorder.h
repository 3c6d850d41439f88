// Records what a camera object signals, from a receiver connected directly
// (it runs on the capture thread, inside the pass).
#ifndef FRAMERECORDER_H
#define FRAMERECORDER_H

#include "camerainterface.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <functional>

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
        QMutexLocker locker(&mutex);
        return frames;
    }
    // A deep copy of the latest frame signalled.
    cv::Mat last() const
    {
        QMutexLocker locker(&mutex);
        return latest.clone();
    }
    // Milliseconds since restart() of every frame signalled.
    QVector<qint64> times() const
    {
        QMutexLocker locker(&mutex);
        return stamps;
    }
    void restart()
    {
        QMutexLocker locker(&mutex);
        clock.restart();
        stamps.clear();
    }
    // Runs inside the pass, after the recording.
    void setHook(std::function<void(const cv::Mat &)> callback)
    {
        QMutexLocker locker(&mutex);
        hook = std::move(callback);
    }

private:
    void record(const cv::Mat &frame)
    {
        std::function<void(const cv::Mat &)> callback;
        {
            QMutexLocker locker(&mutex);
            ++frames;
            frame.copyTo(latest);
            stamps.append(clock.elapsed());
            callback = hook;
        }
        if (callback)
            callback(frame);
    }

    mutable QMutex mutex;
    int frames = 0;
    cv::Mat latest;
    QVector<qint64> stamps;
    QElapsedTimer clock;
    std::function<void(const cv::Mat &)> hook;
    QMetaObject::Connection connection;
};

#endif  // FRAMERECORDER_H
