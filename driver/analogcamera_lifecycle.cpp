// SPDX-License-Identifier: Apache-2.0
// The lifecycle operations after the open (analogcamera_open.cpp): close,
// start, stop, lost and restart, and the calls made on the capture thread.
#include "analogcamera.h"

#include "analogcamerathread.h"
#include "driverlog.h"

#include <QPointer>
#include <QThread>

void AnalogCamera::CameraClose()
{
    if (onCaptureThread("CameraClose", "closing after the pass")) {
        closeAfterPass();
        return;
    }
    if (endCaptureThread())
        capture.release();
}

void AnalogCamera::closeAfterPass()
{
    AnalogCameraThread *const thread = captureThread;
    thread->endGrabbing();
    // Unless the host has closed the camera meanwhile (and perhaps opened it
    // again); a camera destroyed first takes the call with it.
    const QPointer<AnalogCameraThread> closing(thread);
    QMetaObject::invokeMethod(
        this,
        [this, closing] {
            if (closing && captureThread == closing)
                AnalogCamera::CameraClose();
        },
        Qt::QueuedConnection);
}

bool AnalogCamera::onCaptureThread(const char *operation, const char *outcome) const
{
    if (!captureThread || QThread::currentThread() != captureThread)
        return false;
    driverWarning(lifecycleLog()) << "camera" << serialNumber << operation
                                  << "called on its capture thread, from a frame receiver:"
                                  << outcome;
    return true;
}

bool AnalogCamera::CameraStart()
{
    if (captureThread)
        captureThread->startGrabbing();
    return true;
}

void AnalogCamera::CameraStop()
{
    if (captureThread)
        captureThread->stopGrabbing();
}

void AnalogCamera::CameraLost()
{
    CameraStop();
    CameraClose();
}

bool AnalogCamera::CameraRestart()
{
    // True whatever the open gave, as hosts expect of a restart: they notice a
    // failed one by frames not coming, not by this answer. The open may run a
    // call that destroys this camera.
    const QPointer<AnalogCamera> alive(this);
    CameraOpen();
    if (alive)
        CameraStart();
    return true;
}
