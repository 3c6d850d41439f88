// Opening, starting, stopping and closing the capture.
#include "analogcamera.h"

#include "analogcamerathread.h"

#include "annotatedlocker.h"

#include <opencv2/videoio.hpp>

namespace {
constexpr double kFramesPerSecond = 20.0;
// Larger than any size a camera offers: the device answers its largest.
constexpr double kRequestedFrameSide = 9999.0;
}  // namespace

bool AnalogCamera::CameraOpen()
{
    if (captureThread)
        AnalogCamera::CameraClose();

    const QByteArray node =
        descriptor.properties.value(QLatin1String("device_node")).toString().toUtf8();
    capture.open(node.toStdString(), cv::CAP_V4L2);
    if (!capture.isOpened())
        return false;

    capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    capture.set(cv::CAP_PROP_FPS, kFramesPerSecond);
    capture.set(cv::CAP_PROP_FRAME_WIDTH, kRequestedFrameSide);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, kRequestedFrameSide);
    imageWidth = int32_t(capture.get(cv::CAP_PROP_FRAME_WIDTH));
    imageHeight = int32_t(capture.get(cv::CAP_PROP_FRAME_HEIGHT));

    captureThread = new AnalogCameraThread(this);

    AnnotatedLocker locker(frameMutex);
    greyImageSize = imageWidth * imageHeight;
    imageSize = color ? greyImageSize * 4 : greyImageSize;
    initImage();
    return true;
}

void AnalogCamera::CameraClose()
{
    if (captureThread) {
        captureThread->stopGrabbing();
        captureThread->waitForEnd();
        captureThread->deleteLater();
        captureThread = nullptr;
    }
    capture.release();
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
    CameraOpen();
    CameraStart();
    return true;
}
