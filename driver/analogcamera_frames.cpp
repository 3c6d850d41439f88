// The frame hand-off between the capture thread and the host: the frame
// buffer, its lock, the frame counter and the colour switch.
#include "analogcamera.h"

#include "annotatedlocker.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {
// How long GetImage waits for the frame lock before it looks again whether
// the holder is emitting the frame signal, and so lets it copy without the lock.
constexpr int kHandoffPollMs = 5;

bool convertible(const cv::Mat &frame)
{
    return frame.depth() == CV_8U && (frame.channels() == 3 || frame.channels() == 4);
}
}  // namespace

bool AnalogCamera::initImage(int32_t width, int32_t height)
{
    const qint64 grey = qint64(width) * height;
    const qint64 bytes = color ? grey * 4 : grey;
    // A size past 32 bits is no frame a buffer can hold; an allocation that
    // fails must not throw out of the driver.
    if (width < 0 || height < 0 || bytes > std::numeric_limits<int32_t>::max())
        return false;
    unsigned char *const buffer = new (std::nothrow) unsigned char[size_t(bytes)];
    if (!buffer)
        return false;

    unsigned char *old = nullptr;
    {
        AnnotatedLocker locker(frameMutex);
        imageWidth = width;
        imageHeight = height;
        greyImageSize = int32_t(grey);
        imageSize = int32_t(bytes);
        old = std::exchange(imageBuffer, buffer);
        frameReady = false;
    }
    delete[] old;
    return true;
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
    // A copy begun during the emission must end before the buffer is written
    // again; copies take a millisecond or two.
    while (emissionCopies != 0)
        std::this_thread::yield();
}

bool AnalogCamera::takeEmittedFrame(unsigned char *buffer, bool &copied)
{
    // Registered before the flag is read, and the pass clears the flag before
    // it counts copies: either this copy sees the emission over, or the pass
    // sees this copy and waits for it.
    ++emissionCopies;
    const bool during = emitting;
    if (during) {
        copied = frameReady.exchange(false);
        if (copied)
            std::memcpy(buffer, imageBuffer, size_t(imageSize));
    }
    --emissionCopies;
    return during;
}

bool AnalogCamera::GetImage(unsigned char *buffer)
{
    if (!frameMutex)
        return false;
    // A receiver of the frame signal runs while the pass holds the frame lock,
    // either on the capture thread or with the capture thread waiting for it;
    // waiting for the lock there would never end, and other callers would
    // wait for as long as the slowest receiver. The buffer holds still while
    // the signal is out, so every caller copies it then without the lock.
    for (;;) {
        bool copied = false;
        if (emitting && takeEmittedFrame(buffer, copied))
            return copied;
        if (frameMutex->tryLock(kHandoffPollMs))
            break;
    }
    AnnotatedLocker locker(frameMutex, std::adopt_lock);
    const bool ready = frameReady.exchange(false);
    if (ready)
        std::memcpy(buffer, imageBuffer, size_t(imageSize));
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
