// The frame hand-off between the capture thread and the host: the frame
// buffer, its lock, the frame counter and the colour switch.
#include "analogcamera.h"

#include "annotatedlocker.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <exception>
#include <mutex>

namespace {
// How long GetImage waits for the frame lock before it looks again whether
// the holder is emitting the frame signal.
constexpr int kHandoffPollMs = 5;

bool convertible(const cv::Mat &frame)
{
    return frame.depth() == CV_8U && (frame.channels() == 3 || frame.channels() == 4);
}
}  // namespace

void AnalogCamera::initImage()
{
    delete[] imageBuffer;
    imageBuffer = new unsigned char[imageSize];
    frameReady = false;
}

void AnalogCamera::readFrame(cv::Mat &frame)
{
    // OpenCV's read throws on some broken buffers (a zero-length one among
    // them); an exception leaving the thread would end the host process.
    try {
        capture >> frame;
    } catch (const std::exception &) {
        frame.release();
    }
}

void AnalogCamera::publishFrame(cv::Mat &frame)
{
    // A frame of another size than the buffer was sized for, or one the
    // conversion cannot take, is dropped whole: the buffer only ever holds
    // frames of the size the host was told.
    if (!convertible(frame) || frame.cols != imageWidth || frame.rows != imageHeight)
        return;

    AnnotatedLocker locker(frameMutex);
    const bool colour = color;
    cv::cvtColor(frame, frame, colour ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2GRAY);
    std::memcpy(imageBuffer, frame.data, size_t(colour ? imageSize : greyImageSize));
    ++frameCount;
    frameReady = true;
    emitting = true;
    emit sigCaptureCompleted(frame);
    emitting = false;
}

bool AnalogCamera::GetImage(unsigned char *buffer)
{
    if (!frameMutex)
        return false;
    // A receiver of the frame signal runs while the pass holds the frame lock,
    // either on the capture thread or with the capture thread waiting for it;
    // waiting for the lock there would never end. While the signal is out the
    // frame stays ready for the next call.
    for (;;) {
        if (emitting)
            return false;
        if (frameMutex->tryLock(kHandoffPollMs))
            break;
    }
    AnnotatedLocker locker(frameMutex, std::adopt_lock);
    const bool ready = frameReady;
    if (ready)
        std::memcpy(buffer, imageBuffer, size_t(imageSize));
    frameReady = false;
    return ready;
}

void AnalogCamera::GetImageResolution(int &width, int &height)
{
    width = imageWidth;
    height = imageHeight;
}

bool AnalogCamera::CheckFPS(int &frames)
{
    const int32_t now = frameCount;
    fps = int32_t(uint32_t(now) - uint32_t(lastFrameCount));
    lastFrameCount = now;
    frames = fps;
    return fps != 0;
}

void AnalogCamera::SetColor(bool on)
{
    color = on;
}

bool AnalogCamera::GetColor()
{
    return color;
}
