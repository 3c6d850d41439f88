// SPDX-License-Identifier: Apache-2.0
// Holds one pass of a camera inside its frame signal, from a receiver
// connected directly (it runs on the capture thread): once armed, the next
// pass waits in the signal until release() or a time limit, then works a
// little longer, as a slow receiver of a vision host does. Connected from
// construction on, so make it before the camera starts grabbing.
#ifndef PASSHOLDER_H
#define PASSHOLDER_H

#include "camerainterface.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>

class PassHolder
{
public:
    // workMs: how long the held pass goes on after its release; limitMs: how
    // long it waits for the release at most.
    PassHolder(CameraInterface *camera, unsigned long workMs, int limitMs)
    {
        connection = QObject::connect(camera, &CameraInterface::sigCaptureCompleted,
                                      [this, workMs, limitMs](const cv::Mat &) {
                                          if (!armed.exchange(false))
                                              return;
                                          holding = true;
                                          QElapsedTimer held;
                                          held.start();
                                          while (!released && held.elapsed() < limitMs)
                                              QThread::msleep(1);
                                          QThread::msleep(workMs);
                                      });
    }
    ~PassHolder() { QObject::disconnect(connection); }
    PassHolder(const PassHolder &) = delete;
    PassHolder &operator=(const PassHolder &) = delete;

    // Holds the next pass, handling events until it is held or ms have
    // passed; whether it is.
    bool holdNextPass(int ms)
    {
        released = false;
        armed = true;
        QElapsedTimer waited;
        waited.start();
        while (!holding && waited.elapsed() < ms)
            QTest::qWait(5);
        return holding;
    }
    void release() { released = true; }

private:
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    QMetaObject::Connection connection;
};

#endif  // PASSHOLDER_H
