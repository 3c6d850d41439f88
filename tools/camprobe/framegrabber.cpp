// SPDX-License-Identifier: Apache-2.0
#include "framegrabber.h"

#include <algorithm>
#include <cmath>

namespace {
// Several polls per frame at the driver's rate, so no frame waits long.
constexpr int kPollIntervalMs = 10;
// CheckFPS counts frames between calls, so one call a second gives a rate.
constexpr int kProgressIntervalMs = 1000;
// Larger than any camera frame; guards the buffer against a nonsense answer.
constexpr qint64 kMaxFrameBytes = qint64(1) << 30;
// A camera this long without a frame at the end of a timed grab has stopped
// sending; a working one sends several frames a second.
constexpr qint64 kStalledAfterMs = 2000;
}  // namespace

FrameGrabber::FrameGrabber(CameraInterface *camera, const Limits &limits, QObject *parent)
    : QObject(parent), camera(camera), limits(limits)
{
    camera->GetImageResolution(frameWidth, frameHeight);
    // GetImage copies the size fixed at open, which follows the colour mode
    // chosen before the open.
    bytesPerPixel = camera->GetColor() ? 4 : 1;
    const qint64 bytes = qint64(frameWidth) * frameHeight * bytesPerPixel;
    if (frameWidth > 0 && frameHeight > 0 && bytes <= kMaxFrameBytes)
        buffer.assign(size_t(bytes), 0);

    pollTimer.setInterval(kPollIntervalMs);
    pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer, &QTimer::timeout, this, &FrameGrabber::poll);
    progressTimer.setInterval(kProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, &FrameGrabber::reportProgress);
}

void FrameGrabber::setProgressStream(FILE *stream, bool isTerminal)
{
    progress = stream;
    progressOnTerminal = isTerminal;
}

void FrameGrabber::start()
{
    // The first CheckFPS reports every frame since the camera object was
    // made; take that count now so the first progress line is a true rate.
    int ignored = 0;
    camera->CheckFPS(ignored);
    camera->CameraStart();
    clock.start();
    pollTimer.start();
    progressTimer.start();
    // Precise: Qt fires a coarse timer of seconds up to 5 % early, and a run
    // lasts at least its --duration.
    if (limits.duration_ms > 0)
        QTimer::singleShot(limits.duration_ms, Qt::PreciseTimer, this, [this] {
            const qint64 quiet_ms = clock.elapsed() - (lastFrame_ms < 0 ? 0 : lastFrame_ms);
            stop(quiet_ms >= kStalledAfterMs ? Outcome::Stalled : Outcome::Done);
        });
}

void FrameGrabber::stop(Outcome outcome)
{
    if (result != Outcome::Running)
        return;
    result = outcome;
    end_ms = clock.elapsed();
    pollTimer.stop();
    progressTimer.stop();
    camera->CameraStop();
    if (progress && progressOnTerminal) {
        std::fputs("\r\033[K", progress);  // leave the terminal line clean for the summary
        std::fflush(progress);
    }
    Q_EMIT finished();
}

double FrameGrabber::rate() const
{
    if (frameCount < 2 || lastFrame_ms <= firstFrame_ms)
        return 0.0;
    return (frameCount - 1) * 1000.0 / double(lastFrame_ms - firstFrame_ms);
}

int FrameGrabber::missedAt(double deviceRate) const
{
    if (frameCount == 0 || deviceRate <= 0)
        return 0;
    // A frame the device sent every 1/deviceRate s, the first one included;
    // half a frame's slack for the poll's lateness.
    const double sent = (lastFrame_ms - firstFrame_ms) * deviceRate / 1000.0 + 1;
    return std::max(0, int(std::floor(sent + 0.5)) - frameCount);
}

void FrameGrabber::poll()
{
    if (result != Outcome::Running)
        return;
    const qint64 now_ms = clock.elapsed();
    if (camera->GetImage(buffer.data())) {
        ++frameCount;
        if (firstFrame_ms < 0)
            firstFrame_ms = now_ms;
        lastFrame_ms = now_ms;
        Q_EMIT frameTaken();
        if (limits.frames > 0 && frameCount >= limits.frames) {
            stop(Outcome::Done);
            return;
        }
    }
    const qint64 quietSince_ms = lastFrame_ms < 0 ? 0 : lastFrame_ms;
    if (limits.noFrameTimeout_ms > 0 && now_ms - quietSince_ms >= limits.noFrameTimeout_ms)
        stop(Outcome::TimedOut);
}

void FrameGrabber::reportProgress()
{
    int fps = 0;
    camera->CheckFPS(fps);
    if (!progress)
        return;
    const double seconds = clock.elapsed() / 1000.0;
    if (progressOnTerminal)
        std::fprintf(progress, "\r\033[Kgrabbing: %.0f s, %d frames, %d fps", seconds, frameCount,
                     fps);
    else
        std::fprintf(progress, "grabbing: %.0f s, %d frames, %d fps\n", seconds, frameCount, fps);
    std::fflush(progress);
}
