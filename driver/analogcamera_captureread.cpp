// SPDX-License-Identifier: Apache-2.0
// The capture read, on the capture thread: the newest frame the device has
// completed (readNewest, and the wait for the next in framewait), decoded
// into a frame of the pool (readFrame).
#include "analogcamera.h"

#include "framewait.h"
#include "mjpegdecoder.h"

#include <opencv2/imgproc.hpp>

#include <exception>
#include <vector>

namespace {
// How long a look for a frame the device has completed waits: OpenCV rounds
// it up to 1 ms (0 would wait for ever).
constexpr int64_t kReadyWaitNs = 1;

bool convertible(const cv::Mat &frame)
{
    return frame.depth() == CV_8U && (frame.channels() == 3 || frame.channels() == 4);
}

// With conversion off the capture hands over the device's buffer as it is, one
// row of bytes.
bool isEncoded(const cv::Mat &frame)
{
    return frame.rows == 1 && frame.type() == CV_8UC1;
}
}  // namespace

void AnalogCamera::readFrame(cv::Mat &frame, bool colour, const std::atomic<bool> &keepGoing,
                             const std::atomic<bool> &ending)
{
    frame.release();
    if (!readNewest(ending))
        return;

    // A frame that does not decode, or not to the size the host was told, is
    // no frame at all: the buffer only ever holds frames of that size.
    const cv::Size size(imageWidth, imageHeight);
    // Memory no receiver holds: the frame is written only here, before it is
    // signalled.
    cv::Mat converted = framePool.lend(size, colour ? CV_8UC4 : CV_8UC1);
    if (converted.empty())
        return;
    if (isEncoded(rawFrame)) {
        const unsigned char *const jpeg = rawFrame.data;
        const size_t bytes = rawFrame.total();
        const bool decoded =
            colour ? decodeMjpegToBgra(jpeg, bytes, converted, size, &keepGoing)
                   : decodeMjpegToGrey(jpeg, bytes, converted, greyRows, size, &keepGoing);
        if (!decoded)
            return;
    } else {
        // A device that offers no Motion-JPEG: OpenCV converted the frame.
        if (!convertible(rawFrame) || rawFrame.size() != size)
            return;
        try {
            cv::cvtColor(rawFrame, converted, colour ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2GRAY);
        } catch (const std::exception &) {
            return;  // out of memory: no frame, as for one that does not decode
        }
    }
    frame = converted;
}

bool AnalogCamera::readNewest(const std::atomic<bool> &ending)
{
    // Frames the device completed during the pause wait in its queue, oldest
    // first. Each but the newest is taken off undecoded: a grab dequeues it
    // (only when one is ready within the timeout), the raw retrieve copies its
    // few hundred kilobytes and queues the buffer again. The first read of a
    // run waits for the next frame, and so does every read of a capture that
    // converts its frames.
    bool taken = false;
    // OpenCV throws on a device that reports an error (unplugged) or a failed
    // grab, and its read on some broken buffers when it converts them (a
    // zero-length one among them); an exception leaving the thread would end
    // the host process.
    try {
        if (newestReadable) {
            std::vector<int> ready;
            const std::vector<cv::VideoCapture> captures{capture};
            // No more than the queue held: a frame that completes while these
            // are taken is newer than the pass needs, and a device that
            // refills a buffer as soon as it is queued would never let go.
            for (int i = 0;
                 i < kMotionJpegBuffers && cv::VideoCapture::waitAny(captures, ready, kReadyWaitNs);
                 ++i)
                taken = capture.retrieve(rawFrame) || taken;
        }
    } catch (const std::exception &) {
    }
    if (!taken) {
        try {
            // None ready: wait for the next as long as OpenCV's read would,
            // but not once the thread is ending. OpenCV starts the stream at
            // the capture's first read and waits for its first frame itself.
            if (!streamStarted)
                capture >> rawFrame;
            else if (!grabNextFrame(capture, selectTimeoutMs(), ending)
                     || !capture.retrieve(rawFrame))
                return false;
        } catch (const std::exception &) {
            return false;
        }
    }
    if (rawFrame.empty())
        return false;
    streamStarted = true;
    newestReadable = isEncoded(rawFrame);
    return true;
}

void AnalogCamera::releaseFrames()
{
    newestReadable = false;
    rawFrame.release();
    framePool.clear();
    greyRows.release();
}
