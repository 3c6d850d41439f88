// SPDX-License-Identifier: Apache-2.0
// The clip of `camprobe record`: the frames a FrameGrabber takes, written as
// a Motion-JPEG AVI by OpenCV's own writer on a steady timeline at the
// device's rate. A slot in which the driver delivered no new frame repeats
// the last one, so the clip plays as long as the recording took. The AVI
// index is written at finish(), also after a loss, so the file plays up to
// the last frame taken. OpenCV's writer says nothing of a write that
// fails, so the recorder stops writing while the file system still has room
// for the index, and finish() reads the frame count back from the file.
#ifndef CAMPROBE_CLIPRECORDER_H
#define CAMPROBE_CLIPRECORDER_H

#include "framegrabber.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <cstdio>

class ClipRecorder : public QObject
{
    Q_OBJECT

public:
    ClipRecorder(FrameGrabber *grabber, const QString &path, double rate,
                 QObject *parent = nullptr);

    // Opens the file for the grabber's frame size and colour mode; false
    // with one line in error when OpenCV's writer cannot.
    bool open(QString *error);
    // Where progress goes once a second; null for none.
    void setProgressStream(FILE *stream, bool isTerminal);
    // Writes the slotsWritten still due, closes the file and reads it back:
    // a file that does not hold every frame written is a write failure.
    void finish();

    int written() const { return slotsWritten; }
    // Why the clip ended early or does not hold what was written, one
    // sentence; empty while all is well.
    QString writeFailure() const { return failure; }
    int delivered() const { return grabber->frames(); }
    double rate() const { return fps; }
    double seconds() const { return slotsWritten / fps; }

Q_SIGNALS:
    // The writer stopped taking frames (writeFailure() says why).
    void writeFailed();

private:
    void frameTaken();
    void writeDue();
    void writeFrame();
    bool roomForNextFrame();
    void fail(const QString &reason);
    void readBack();
    void reportProgress();

    FrameGrabber *grabber;
    QString path;
    double fps;
    cv::VideoWriter writer;
    cv::Mat converted;
    QElapsedTimer sinceFirst;
    QTimer slotTimer;
    QTimer progressTimer;
    int slotsWritten = 0;
    QString failure;
    FILE *progress = nullptr;
    bool progressOnTerminal = false;
};

#endif  // CAMPROBE_CLIPRECORDER_H
