// SPDX-License-Identifier: Apache-2.0
// The capture thread of one open camera object.
#ifndef ANALOGCAMERATHREAD_H
#define ANALOGCAMERATHREAD_H

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class AnalogCamera;

class AnalogCameraThread : public QThread
{
public:
    explicit AnalogCameraThread(AnalogCamera *camera);
    ~AnalogCameraThread() override;

    // Sets the loop flag; starts the thread when it is not running, or when it
    // has already seen the flag cleared and is on its way out. Does nothing
    // once the thread is ending for good.
    void startGrabbing();
    // Clears the loop flag; the pass in progress completes. Cuts the start
    // delay short: the thread then ends without reading.
    void stopGrabbing();
    // Clears the loop flag for good: a later start does nothing, so that a
    // close ends the thread whatever is called while it waits. Cuts short
    // every wait of the thread: the start delay, the wait for a frame and the
    // pause after a pass.
    void endGrabbing();
    // Waits for run() to return, as QThread::wait() does, running meanwhile
    // the calls queued to the waiting thread, which a pass may wait for.
    // Those calls may destroy this thread object, or its camera: the answer
    // is then false, and neither may be touched any more. Also tells
    // ThreadSanitizer that the thread's work is ordered before what follows,
    // which it cannot see inside uninstrumented Qt.
    bool waitForEnd();
    // For a camera destroyed on this thread, by a receiver of its frame
    // signal: the pass in progress ends without touching the camera again,
    // the thread object keeps the frame lock that pass still holds, leaves
    // its parent and deletes itself once the thread has ended, on the
    // camera's thread, disposing of the camera's watchdog timer there.
    void abandon(QMutex *heldFrameLock, QPointer<QTimer> watchdogTimer);

protected:
    void run() override;

private:
    // Reads the loop flag before a pass; a false answer is final for this run.
    bool continueLoop();
    // Sleeps for ms, less once the thread is ending or, with orStopped, once
    // the loop flag is cleared.
    void sleepUnlessEnded(unsigned long ms, bool orStopped);

    // The loop flag: written by the host thread (or an abandon) under
    // leaveMutex; read by the loop before each pass and by a decode that
    // gives up once it clears.
    std::atomic<bool> running{false};
    // Null once the camera is gone (abandon, which runs on the capture thread
    // itself); then the loop does not go on. Read by the loop and by
    // waitForEnd on the host thread, which no abandon can overlap: a camera
    // is not destroyed while another thread uses it.
    AnalogCamera *camera;
    // Shared by the host thread and the capture thread: makes the loop's
    // decision to leave and a concurrent start exclusive, so that a start
    // either keeps the loop going or finds it leaving.
    QMutex leaveMutex;
    bool leaving = false;  // guarded by leaveMutex
    // Written by the host thread (or an abandon) under leaveMutex; read
    // without it by the capture thread's wait for a frame.
    std::atomic<bool> ending{false};
    // Wakes the thread's sleeps when the loop flag is cleared or the thread
    // is ending; waited on with leaveMutex.
    QWaitCondition woken;
    // Left by a camera destroyed on the capture thread (abandon, written
    // there); disposed of with the thread object, after the thread's end, on
    // the camera's thread.
    std::unique_ptr<QMutex> abandonedFrameLock;
    QPointer<QTimer> abandonedTimer;
};

#endif  // ANALOGCAMERATHREAD_H
