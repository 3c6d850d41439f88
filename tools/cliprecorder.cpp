#include "cliprecorder.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {
constexpr int kProgressIntervalMs = 1000;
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
    const cv::Mat frame(grabber->height(), grabber->width(), grabber->colour() ? CV_8UC4 : CV_8UC1,
                        const_cast<unsigned char *>(grabber->lastFrame()));
    try {
        cv::cvtColor(frame, converted, grabber->colour() ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
        writer.write(converted);
    } catch (const cv::Exception &e) {
        // Keep what is written playable and say why the clip ends here.
        failure = QString::fromStdString(e.err).simplified();
        writer.release();
        return;
    }
    ++slotsWritten;
}

void ClipRecorder::finish()
{
    writeDue();
    slotTimer.stop();
    progressTimer.stop();
    writer.release();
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
