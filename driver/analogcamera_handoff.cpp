// SPDX-License-Identifier: Apache-2.0
// The frame hand-off between the capture thread and the host: the frame
// buffer (initImage sizes it), its lock, the pass's store and emission
// (publishFrame), GetImage's copy, the frame counter (CheckFPS) and the colour
// switch.
#include "analogcamera.h"

#include "annotatedlocker.h"

#include <QPointer>

#include <algorithm>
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
}  // namespace

bool AnalogCamera::initImage(int32_t width, int32_t height)
{
    const qint64 grey = qint64(width) * height;
    const qint64 bytes = color ? grey * 4 : grey;
    // A size past 32 bits is no frame a buffer can hold; an allocation that
    // fails must not throw out of the driver.
    if (width < 0 || height < 0 || bytes > std::numeric_limits<int32_t>::max())
        return false;
    cv::Mat buffer;
    try {
        // At least a byte, so that the buffer exists whatever the size.
        buffer.create(1, int(std::max<qint64>(bytes, 1)), CV_8UC1);
    } catch (const std::exception &) {
        return false;
    }

    {
        AnnotatedLocker locker(frameMutex);
        imageWidth = width;
        imageHeight = height;
        greyImageSize = int32_t(grey);
        imageSize = int32_t(bytes);
        std::swap(imageFrame, buffer);
        imageBuffer = imageFrame.data;
        imageFrameSignalled = false;
        frameReady = false;
    }
    return true;
}

void AnalogCamera::publishFrame(const cv::Mat &frame, bool colour)
{
    if (frame.type() != (colour ? CV_8UC4 : CV_8UC1) || frame.cols != imageWidth
        || frame.rows != imageHeight)
        return;

    // The frame buffer replaced, let go of after the lock: it goes back to
    // the pool, or is freed if it was the last reference to memory the pool
    // dropped, and GetImage need not wait for that.
    cv::Mat previous;
    AnnotatedLocker locker(frameMutex);
    if (!storeFrame(frame, colour, previous))
        return;
    ++frameCount;
    frameReady = true;
    emitting = true;
    // A receiver may destroy this camera; the destructor then ends the
    // emission, and the lock, which the thread object keeps, is left to go.
    const QPointer<AnalogCamera> alive(this);
    emit sigCaptureCompleted(frame);
    if (alive)
        endEmission();
}

bool AnalogCamera::storeFrame(const cv::Mat &frame, bool colour, cv::Mat &previous)
{
    // Decoded in the open's mode, the frame is as large as the buffer: it
    // becomes the buffer. Its memory is the pool's, which lends no memory a
    // cv::Mat refers to, so it is not written again while the buffer (or a
    // receiver) holds it.
    if (frame.total() * frame.elemSize() == size_t(imageSize) && frame.isContinuous()) {
        previous = std::exchange(imageFrame, frame);
        imageBuffer = imageFrame.data;
        imageFrameSignalled = true;
        return true;
    }
    // The mode switched while open: the frame's start is written over the
    // buffer's, the rest keeps what it held. A buffer once signalled may be
    // a receiver's frame, so the write goes to a copy of it.
    const size_t copied = size_t(colour ? imageSize : greyImageSize);
    if (imageFrameSignalled) {
        cv::Mat copy = framePool.lend(cv::Size(imageSize, 1), CV_8UC1);
        if (copy.empty())
            return false;  // out of memory: no frame, as for one that does not decode
        std::memcpy(copy.data + copied, imageBuffer + copied, size_t(imageSize) - copied);
        previous = std::exchange(imageFrame, copy);
        imageBuffer = imageFrame.data;
        imageFrameSignalled = false;
    }
    std::memcpy(imageBuffer, frame.data, copied);
    return true;
}

void AnalogCamera::endEmission()
{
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
