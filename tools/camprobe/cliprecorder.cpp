// SPDX-License-Identifier: Apache-2.0
#include "cliprecorder.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {
constexpr int kProgressIntervalMs = 1000;
// What the writer may hold unwritten besides the next frame, and the AVI
// headers and index it writes at the end: 16 bytes a frame.
constexpr qint64 kWriterSlackBytes = 256 * 1024;
constexpr qint64 kIndexBytesPerFrame = 16;
}  // namespace

ClipRecorder::ClipRecorder(FrameGrabber *grabber, const QString &path, double rate, QObject *parent)
    : QObject(parent), grabber(grabber), path(path), fps(rate)
{
    // A slot's frame is written at most a tick late; the count follows the
    // clock, not the ticks.
    slotTimer.setInterval(std::max(1, int(500.0 / fps)));
    slotTimer.setTimerType(Qt::PreciseTimer);
    connect(&slotTimer, &QTimer::timeout, this, &ClipRecorder::writeDue);
    progressTimer.setInterval(kProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, &ClipRecorder::reportProgress);
    connect(grabber, &FrameGrabber::frameTaken, this, &ClipRecorder::frameTaken);
}

bool ClipRecorder::open(QString *error)
{
    const std::string name = QFile::encodeName(path).toStdString();
    bool opened = false;
    try {
        // OpenCV's own Motion-JPEG AVI writer, which needs no codec library.
        // Its grey path fails an assertion in OpenCV 4.6, so grey frames
        // go in as three equal channels.
        opened =
            writer.open(name, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                        fps, cv::Size(grabber->width(), grabber->height()), true);
    } catch (const cv::Exception &e) {
        *error = QStringLiteral("recording %1: cannot be written: %2")
                     .arg(path, QString::fromStdString(e.err).simplified());
        return false;
    }
    if (!opened) {
        *error = QStringLiteral("recording %1: OpenCV's writer does not open it").arg(path);
        return false;
    }
    progressTimer.start();
    return true;
}

void ClipRecorder::setProgressStream(FILE *stream, bool isTerminal)
{
    progress = stream;
    progressOnTerminal = isTerminal;
}

void ClipRecorder::frameTaken()
{
    // The clip starts with the first frame.
    if (!sinceFirst.isValid()) {
        sinceFirst.start();
        slotTimer.start();
        writeDue();
    }
}

void ClipRecorder::writeDue()
{
    if (!writer.isOpened() || !sinceFirst.isValid())
        return;
    const int due = int(std::floor(sinceFirst.elapsed() * fps / 1000.0)) + 1;
    while (slotsWritten < due && writer.isOpened())
        writeFrame();
}

void ClipRecorder::writeFrame()
{
    if (!roomForNextFrame())
        return;
    const cv::Mat frame(grabber->height(), grabber->width(), grabber->colour() ? CV_8UC4 : CV_8UC1,
                        const_cast<unsigned char *>(grabber->lastFrame()));
    try {
        cv::cvtColor(frame, converted, grabber->colour() ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
        writer.write(converted);
    } catch (const cv::Exception &e) {
        fail(QStringLiteral("OpenCV's writer stopped after %1 frames: %2")
                 .arg(slotsWritten)
                 .arg(QString::fromStdString(e.err).simplified()));
        return;
    }
    ++slotsWritten;
}

// A frame written into a full file system is lost without a word, and so is
// the index written at the end, which leaves a file no reader opens. So the
// clip ends while the file system still has room for the next frame twice
// over (as large as the frames on disk so far, or a quarter of a byte a pixel
// until the writer has flushed some), what the writer holds and the index.
bool ClipRecorder::roomForNextFrame()
{
    struct statvfs fileSystem {
    };
    struct stat file {
    };
    const QByteArray name = QFile::encodeName(path);
    if (::statvfs(name.constData(), &fileSystem) != 0 || ::stat(name.constData(), &file) != 0)
        return true;  // nothing known; the read-back at the end still tells
    const qint64 freeBytes = qint64(fileSystem.f_bavail) * qint64(fileSystem.f_frsize);
    const qint64 perFrame = slotsWritten > 0 && qint64(file.st_size) > kWriterSlackBytes
                              ? qint64(file.st_size) / slotsWritten
                              : qint64(grabber->width()) * grabber->height() / 4;
    const qint64 needed =
        2 * perFrame + kWriterSlackBytes + kIndexBytesPerFrame * (slotsWritten + 1);
    if (freeBytes >= needed)
        return true;
    fail(QStringLiteral("stopped after %1 frames: the file system is full (%2 bytes free, the next "
                        "frame and the index need about %3)")
             .arg(slotsWritten)
             .arg(freeBytes)
             .arg(needed));
    return false;
}

void ClipRecorder::fail(const QString &reason)
{
    // Closing now writes the index while there is room, so what is written
    // plays.
    failure = reason;
    writer.release();
    Q_EMIT writeFailed();
}

// The frame count as a reader finds it in the file's index.
void ClipRecorder::readBack()
{
    if (slotsWritten == 0)
        return;
    int frames = -1;
    try {
        cv::VideoCapture reader(QFile::encodeName(path).toStdString(), cv::CAP_OPENCV_MJPEG);
        if (reader.isOpened())
            frames = int(reader.get(cv::CAP_PROP_FRAME_COUNT));
    } catch (const cv::Exception &) {
        frames = -1;
    }
    if (frames == slotsWritten)
        return;
    const QString held = frames < 0 ? QStringLiteral("no reader opens the file (its index is "
                                                     "missing: was the file system full?)")
                                    : QStringLiteral("the file holds %1 of the %2 frames written")
                                          .arg(frames)
                                          .arg(slotsWritten);
    failure = failure.isEmpty() ? held : failure + QStringLiteral("; ") + held;
}

void ClipRecorder::finish()
{
    writeDue();
    slotTimer.stop();
    progressTimer.stop();
    writer.release();
    readBack();
    if (progress && progressOnTerminal) {
        std::fputs("\r\033[K", progress);
        std::fflush(progress);
    }
}

void ClipRecorder::reportProgress()
{
    if (!progress)
        return;
    const char *format = progressOnTerminal
                           ? "\r\033[Krecording: %.0f s, %d frames written, %d delivered"
                           : "recording: %.0f s, %d frames written, %d delivered\n";
    std::fprintf(progress, format, seconds(), slotsWritten, delivered());
    std::fflush(progress);
}
