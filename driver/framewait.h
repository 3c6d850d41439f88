// SPDX-License-Identifier: Apache-2.0
// The wait for a camera's next frame: as long as OpenCV's own read waits for
// one, but in short slices, so that a capture thread told to end stops waiting
// within one of them.
#ifndef FRAMEWAIT_H
#define FRAMEWAIT_H

#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdint>

// How long OpenCV's V4L2 read waits for a frame, in milliseconds, given the
// text of OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT (null when unset: 10 s), read as
// OpenCV reads it: whole seconds, with an optional KB or MB suffix, cut to an
// int. A value OpenCV refuses, or one of no seconds, makes its read give up at
// once: 0.
int64_t selectTimeoutMs(const char *setting);
// This process's, read once, as OpenCV reads it once.
int64_t selectTimeoutMs();

// Waits until the device has completed a frame and grabs it (a retrieve then
// takes it), for at most timeoutMs, and no longer once ending reads true.
// False when no frame came, the thread is ending, or the device failed.
// Throws what OpenCV throws; the capture must be streaming already, since
// OpenCV starts a stream by waiting for its first frame.
bool grabNextFrame(const cv::VideoCapture &capture, int64_t timeoutMs,
                   const std::atomic<bool> &ending);

#endif  // FRAMEWAIT_H
