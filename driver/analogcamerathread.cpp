// SPDX-License-Identifier: Apache-2.0
// The capture thread of one open camera object: its loop, the start and stop
// handshake, its life after a camera destroyed by a frame receiver, and the
// close's wait for its end (AnalogCamera::endCaptureThread, waitForEnd).
#include "analogcamerathread.h"

#include "analogcamera.h"

#include "annotatedlocker.h"
#include "tsanannotations.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <utility>

namespace {
// Gives the device time to settle after streaming is requested.
constexpr unsigned long kStartDelayMs = 300;
// Pause after every pass; bounds the frame rate and leaves the host CPU time.
constexpr unsigned long kPassPauseMs = 50;
// How often a wait for the thread's end looks for an emission that waits for
// the waiting thread.
constexpr unsigned long kEndPollMs = 5;
}  // namespace

AnalogCameraThread::AnalogCameraThread(AnalogCamera *camera) : QThread(camera), camera(camera) {}

AnalogCameraThread::~AnalogCameraThread()
{
    // Deleted once ended: what the thread did is ordered before.
    ANALOGCAMERA_TSAN_ACQUIRE(this);
    if (abandonedTimer) {
        abandonedTimer->stop();
        abandonedTimer->deleteLater();
    }
}

void AnalogCameraThread::startGrabbing()
{
    {
        AnnotatedLocker locker(&leaveMutex);
        if (ending)
            return;
        running = true;
        if (isRunning() && !leaving)
            return;
    }
    // Not started yet, ended, or past its last check of the flag, where no
    // pass emits: a leaving thread returns at once, so the wait is short and
    // needs no queued call to run.
    wait();
    ANALOGCAMERA_TSAN_ACQUIRE(this);
    AnnotatedLocker locker(&leaveMutex);
    leaving = false;
    start(QThread::InheritPriority);
}

void AnalogCameraThread::stopGrabbing()
{
    AnnotatedLocker locker(&leaveMutex);
    running = false;
    woken.wakeAll();
}

void AnalogCameraThread::endGrabbing()
{
    AnnotatedLocker locker(&leaveMutex);
    ending = true;
    running = false;
    woken.wakeAll();
}

bool AnalogCamera::endCaptureThread()
{
    // The wait runs the calls queued to this thread (waitForEnd); they may
    // start, close, reopen or destroy this camera. The close was asked after
    // them, so it closes whatever they left open, and touches nothing of a
    // camera or thread object they destroyed.
    const QPointer<AnalogCamera> alive(this);
    while (AnalogCameraThread *const thread = captureThread) {
        thread->endGrabbing();
        const bool threadLeft = thread->waitForEnd();
        if (!alive)
            return false;
        if (threadLeft && captureThread == thread) {
            thread->deleteLater();
            captureThread = nullptr;
        }
    }
    return true;
}

bool AnalogCameraThread::waitForEnd()
{
    // A receiver of the frame signal connected to the waiting thread with a
    // blocking queued connection holds the pass until that thread runs it:
    // the wait runs the calls queued to it while a pass is emitting. Any of
    // them may end up deleting this object.
    const QPointer<AnalogCameraThread> alive(this);
    while (!wait(kEndPollMs)) {
        if (camera->emitting) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            if (!alive)
                return false;
        }
    }
    ANALOGCAMERA_TSAN_ACQUIRE(this);
    return true;
}

void AnalogCameraThread::abandon(QMutex *heldFrameLock, QPointer<QTimer> watchdogTimer)
{
    endGrabbing();
    camera = nullptr;
    abandonedFrameLock.reset(heldFrameLock);
    abandonedTimer = std::move(watchdogTimer);
    setParent(nullptr);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

bool AnalogCameraThread::continueLoop()
{
    AnnotatedLocker locker(&leaveMutex);
    if (running)
        return true;
    leaving = true;
    return false;
}

void AnalogCameraThread::sleepUnlessEnded(unsigned long ms, bool orStopped)
{
    // Precise: the start delay is a lower bound.
    const QDeadlineTimer deadline(qint64(ms), Qt::PreciseTimer);
    AnnotatedLocker locker(&leaveMutex);
    while (!ending && !(orStopped && !running) && !deadline.hasExpired()) {
        // The wait lets go of the lock and takes it again inside Qt.
        ANALOGCAMERA_TSAN_RELEASE(&leaveMutex);
        woken.wait(&leaveMutex, deadline);
        ANALOGCAMERA_TSAN_ACQUIRE(&leaveMutex);
    }
}

void AnalogCameraThread::run()
{
    // A stop within the delay ends the thread without a read; a stop and a
    // start again before the thread sees the flag keep the first deadline.
    sleepUnlessEnded(kStartDelayMs, true);
    while (continueLoop()) {
        // Read once a pass, so that the decode and the copy length agree;
        // a switch takes effect at the next pass.
        const bool colour = camera->color;
        cv::Mat frame;
        camera->readFrame(frame, colour, running, ending);
        if (!frame.empty())
            camera->publishFrame(frame, colour);
        // Not cut short by a stop: a start before the pass ends keeps the
        // loop going without a new start delay.
        sleepUnlessEnded(kPassPauseMs, false);
    }
    if (camera)
        camera->releaseFrames();
    // What the thread did is ordered before whatever follows a wait for it.
    ANALOGCAMERA_TSAN_RELEASE(this);
}
