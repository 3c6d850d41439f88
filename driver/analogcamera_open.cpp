// SPDX-License-Identifier: Apache-2.0
// The device open (CameraOpen): the capture on the descriptor's node, the
// requests it sends the device, and the frame buffer sized for the answer.
#include "analogcamera.h"

#include "analogcamerathread.h"
#include "camerahost.h"

#include <QPointer>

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
        descriptor.properties.value(QLatin1String(kDeviceNodeProperty)).toString().toUtf8();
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
