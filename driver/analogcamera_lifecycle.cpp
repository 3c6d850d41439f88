// Opening, starting, stopping and closing the capture.
#include "analogcamera.h"

#include "analogcamerathread.h"
#include "driverlog.h"

#include <QPointer>
#include <QThread>

#include <opencv2/videoio.hpp>

namespace {
constexpr double kFramesPerSecond = 20.0;
// Larger than any size a camera offers: the device answers its largest.
constexpr double kRequestedFrameSide = 9999.0;
// A pass is slower than the camera: several frames complete while it
// decodes and pauses. With a few buffers (AnalogCamera::kMotionJpegBuffers)
// the device keeps them, and a read takes the newest, the older ones off
// undecoded. OpenCV converts every frame it retrieves from a device without
// Motion-JPEG, so there one buffer holds the one frame made during the last
// pause instead.
constexpr double kConvertedBuffers = 1.0;
}  // namespace

bool AnalogCamera::CameraOpen()
{
    if (onCaptureThread("CameraOpen", "refused"))
        return false;
    // This class's own close, not a subclass's: opening must end this capture
    // whatever a subclass makes of CameraClose (lost and restart, by contrast,
    // go through the virtual operations). The close runs calls queued to this
    // thread, which may destroy this camera.
    const QPointer<AnalogCamera> alive(this);
    AnalogCamera::CameraClose();
    if (!alive)
        return false;

    const QByteArray node =
        descriptor.properties.value(QLatin1String("device_node")).toString().toUtf8();
    capture.open(node.toStdString(), cv::CAP_V4L2);
    if (!capture.isOpened())
        return false;
    streamStarted = false;

    capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    capture.set(cv::CAP_PROP_FPS, kFramesPerSecond);
    capture.set(cv::CAP_PROP_FRAME_WIDTH, kRequestedFrameSide);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, kRequestedFrameSide);
    const bool motionJpeg =
        int(capture.get(cv::CAP_PROP_FOURCC)) == cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    capture.set(cv::CAP_PROP_BUFFERSIZE,
                motionJpeg ? double(kMotionJpegBuffers) : kConvertedBuffers);
    // The driver decodes Motion-JPEG itself: the read returns the device's buffer.
    if (motionJpeg)
        capture.set(cv::CAP_PROP_CONVERT_RGB, 0);
    const int32_t width = int32_t(capture.get(cv::CAP_PROP_FRAME_WIDTH));
    const int32_t height = int32_t(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    // Without a buffer the object stays closed, as after a device that does
    // not open; the sizes and the buffer of an earlier open remain.
    if (!initImage(width, height)) {
        capture.release();
        return false;
    }

    captureThread = new AnalogCameraThread(this);
    return true;
}

void AnalogCamera::CameraClose()
{
    if (onCaptureThread("CameraClose", "closing after the pass")) {
        closeAfterPass();
        return;
    }
    // The wait runs the calls queued to this thread (waitForEnd); they may
    // start, close, reopen or destroy this camera. The close was asked after
    // them, so it closes whatever they left open, and touches nothing of a
    // camera or thread object they destroyed.
    const QPointer<AnalogCamera> alive(this);
    while (AnalogCameraThread *const thread = captureThread) {
        thread->endGrabbing();
        const bool threadLeft = thread->waitForEnd();
        if (!alive)
            return;
        if (threadLeft && captureThread == thread) {
            thread->deleteLater();
            captureThread = nullptr;
        }
    }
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
    driverWarning() << "camera" << serialNumber << operation
                    << "called on its capture thread, from a frame receiver:" << outcome;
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
