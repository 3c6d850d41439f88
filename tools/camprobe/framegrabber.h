// SPDX-License-Identifier: Apache-2.0
// Takes frames from an open camera the way a host does: GetImage polled into
// a buffer sized from GetImageResolution and the colour mode, CheckFPS once a
// second for the live rate. Runs in the caller's event loop and emits
// finished() when a limit is reached or stop() is called.
#ifndef CAMPROBE_FRAMEGRABBER_H
#define CAMPROBE_FRAMEGRABBER_H

#include "camerainterface.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <vector>

class FrameGrabber : public QObject
{
    Q_OBJECT

public:
    struct Limits {
        int frames = 0;             // stop after this many frames; 0: no frame limit
        int duration_ms = 0;        // stop after this long; 0: no time limit
        int noFrameTimeout_ms = 0;  // give up when no frame came for this long
    };

    // Stalled: the duration ran out, but the frames had stopped well before.
    enum class Outcome { Running, Done, TimedOut, Stalled, Lost, Interrupted };

    // camera must be open; its resolution and colour mode fix the buffer.
    FrameGrabber(CameraInterface *camera, const Limits &limits, QObject *parent = nullptr);

    // Where live progress goes once a second; null for none. A terminal
    // gets one line rewritten in place, anything else one line per second.
    void setProgressStream(FILE *stream, bool isTerminal);

    // False when the resolution the camera reports cannot size a buffer.
    bool isValid() const { return !buffer.empty(); }

    void start();
    void stop(Outcome outcome);

    Outcome outcome() const { return result; }
    int frames() const { return frameCount; }
    // How long before the end the last frame came; the whole run without one.
    qint64 quietAtEnd_ms() const { return end_ms - (lastFrame_ms < 0 ? 0 : lastFrame_ms); }
    // Frames per second between the first and the last frame; 0 below two frames.
    double rate() const;
    // How many frames a device at deviceRate sent between the first and the
    // last frame taken that were not taken: lost in the kernel's queue, to
    // the driver's pace or between two polls, wherever.
    int missedAt(double deviceRate) const;
    int width() const { return frameWidth; }
    int height() const { return frameHeight; }
    bool colour() const { return bytesPerPixel == 4; }
    int channels() const { return bytesPerPixel; }
    const unsigned char *lastFrame() const { return buffer.data(); }

Q_SIGNALS:
    void finished();
    // A new frame is in lastFrame().
    void frameTaken();

private:
    void poll();
    void reportProgress();

    CameraInterface *camera;
    Limits limits;
    int frameWidth = 0;
    int frameHeight = 0;
    int bytesPerPixel = 1;
    std::vector<unsigned char> buffer;

    QTimer pollTimer;
    QTimer progressTimer;
    QElapsedTimer clock;
    qint64 firstFrame_ms = -1;
    qint64 lastFrame_ms = -1;
    qint64 end_ms = 0;
    int frameCount = 0;
    Outcome result = Outcome::Running;

    FILE *progress = nullptr;
    bool progressOnTerminal = false;
};

#endif  // CAMPROBE_FRAMEGRABBER_H
