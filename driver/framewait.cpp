// SPDX-License-Identifier: Apache-2.0
#include "framewait.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// OpenCV's select timeout when the variable is unset.
constexpr int64_t kDefaultSelectTimeoutS = 10;
// How often a wait looks whether the thread is ending: a close waits at most
// this long for the read. Each look is one poll of the device.
constexpr int64_t kEndCheckMs = 10;
constexpr int64_t kNsPerMs = 1000000;
}  // namespace

int64_t selectTimeoutMs(const char *setting)
{
    if (!setting)
        return kDefaultSelectTimeoutS * 1000;
    // Digits, then nothing or a suffix; std::stoull's refusals (no digits, too
    // many) are OpenCV's too.
    const char *suffix = setting;
    while (*suffix >= '0' && *suffix <= '9')
        ++suffix;
    if (suffix == setting)
        return 0;
    errno = 0;
    unsigned long long value = std::strtoull(setting, nullptr, 10);
    if (errno == ERANGE)
        return 0;
    if (std::strcmp(suffix, "MB") == 0 || std::strcmp(suffix, "Mb") == 0
        || std::strcmp(suffix, "mb") == 0)
        value *= 1024 * 1024;
    else if (std::strcmp(suffix, "KB") == 0 || std::strcmp(suffix, "Kb") == 0
             || std::strcmp(suffix, "kb") == 0)
        value *= 1024;
    else if (*suffix != '\0')
        return 0;
    // OpenCV keeps an int of seconds for select(), which fails at once on a
    // negative one.
    const int seconds = static_cast<int>(value);
    return seconds > 0 ? int64_t(seconds) * 1000 : 0;
}

int64_t selectTimeoutMs()
{
    static const int64_t timeout =
        selectTimeoutMs(std::getenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT"));
    return timeout;
}

bool grabNextFrame(const cv::VideoCapture &capture, int64_t timeoutMs,
                   const std::atomic<bool> &ending)
{
    const std::vector<cv::VideoCapture> captures{capture};
    std::vector<int> ready;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    do {
        // At least OpenCV's shortest look (1 ms; 0 would wait for ever).
        const int64_t slice = std::clamp<int64_t>(deadline.remainingTime(), 1, kEndCheckMs);
        // Ready means grabbed; a poll that woke for anything else (the device
        // gone) is a failed read, as OpenCV's own would be.
        if (cv::VideoCapture::waitAny(captures, ready, slice * kNsPerMs))
            return !ready.empty();
    } while (!ending && !deadline.hasExpired());
    return false;
}
