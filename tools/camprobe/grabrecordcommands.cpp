// SPDX-License-Identifier: Apache-2.0
#include "grabrecordcommands.h"

#include "cliprecorder.h"
#include "exitcodes.h"
#include "framegrabber.h"
#include "outputpath.h"
#include "pickedcamera.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "quitonsignal.h"
#include "snapshot.h"
#include "v4l2device.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <unistd.h>

// Both commands check the output path, open the picked camera, run a FrameGrabber inside a local
// event loop, close the camera, print a summary and turn the grabber's outcome into an exit code.
// runGrab is grabAfter with an empty step; runRecord hands its grabber to a ClipRecorder as well.
// Both wait in grabUntilFinished, until a limit, a signal, an unplug or, for a recording, a failed
// write stops the grabber. Once a frame has been taken or written, the summary is printed before
// any message about how the run ended.
const CommandEntry kGrabCommand = {
    Command::Grab, "grab", "", "Take frames from a camera and print a summary line.",
    "Opens a camera, takes --frames N (default 20) or runs for --duration S,\n"
    "whichever comes first, and prints a summary line; --snapshot FILE.png\n"
    "(or .jpg) keeps the last frame, --json prints the summary as JSON. The summary\n"
    "gives the rate delivered beside the rate the device is set to\n"
    "(device_rate, read from its node) and the frames the device sent in that\n"
    "time that never arrived (missed). The device's own frame sequence numbers\n"
    "reach only the capture that streams, the plug-in's, so where a frame was\n"
    "lost (the kernel's queue, the driver's pace) is not told apart.\n"
    "A camera that is unplugged during the grab ends it with exit code 7;\n"
    "frames that stop end it with exit code 6."};

const CommandEntry kRecordCommand = {
    Command::Record, "record", " FILE.avi", "Record a camera's frames into a Motion-JPEG AVI file.",
    "Opens a camera and writes the frames the driver delivers for S seconds\n"
    "into FILE.avi, Motion-JPEG, through OpenCV's own AVI writer. The clip runs\n"
    "at the device's rate on a steady timeline: where the driver delivered no\n"
    "new frame in a slot, the last one is repeated, so the clip plays as long\n"
    "as the recording took. Progress once a second. A camera unplugged during\n"
    "the recording ends it with exit code 7, frames that stop with 6, Ctrl+C\n"
    "with 130, SIGTERM with 143, SIGHUP with 129; the file is closed properly\n"
    "each time and plays up to the end. A file that could not be written whole\n"
    "(a full file system) ends it with exit code 5 and the reason; what was\n"
    "written before plays up to the last whole frame where the file system\n"
    "left room for the index."};

namespace {

// As a shell reports a command ended by a signal.
int interruptedExit(int signalNumber)
{
    // By the codes the record help names, SIGINT (2) gives 130, SIGTERM (15) gives 143 and SIGHUP
    // (1) gives 129.
    return ExitCode::SignalBase + signalNumber;
}

// Runs the grab to its end, announced by status once Ctrl+C, SIGTERM and SIGHUP end
// it as interrupted (a test, or a user, may send one as soon as it reads the
// status); an unplug ends it as lost, since the frames of an unplugged camera
// do not come back within it. Answers the signal that ended it, or 0.
int grabUntilFinished(FrameGrabber &grabber, CameraInterface *camera, const QString &status)
{
    // The grabber works by timers, so it takes frames only while this loop runs.
    QEventLoop loop;
    QuitOnSignal quit;
    int interruptedBy = 0;
    // The lambda writes to a local by reference; that holds because quit, the sender, is destroyed
    // on return and takes the connection with it. stop() keeps the first outcome, so a signal just
    // after an unplug sets the number but leaves the outcome at Lost. Callers therefore use the
    // number only when the outcome is Interrupted.
    QObject::connect(&quit, &QuitOnSignal::interrupted, &grabber,
                     [&grabber, &interruptedBy](int signalNumber) {
                         interruptedBy = signalNumber;
                         grabber.stop(FrameGrabber::Outcome::Interrupted);
                     });
    // Limits, signals and unplugs all end in stop(), which emits finished() once, so one
    // connection is enough to leave exec().
    QObject::connect(&grabber, &FrameGrabber::finished, &loop, &QEventLoop::quit);
    // Stays connected as long as the grabber lives. A loss signalled while the caller stops and
    // closes the camera changes nothing, since the outcome is fixed by then.
    QObject::connect(camera, &CameraInterface::sigCameraLost, &grabber,
                     [&grabber] { grabber.stop(FrameGrabber::Outcome::Lost); });
    printStatus(status);
    grabber.start();
    loop.exec();
    return interruptedBy;
}

}  // namespace

int runGrab(const ProbeOptions &options)
{
    // An empty function tests false, so grabAfter skips the step, may show progress and leaves
    // "values" out of the JSON.
    return grabAfter(options, BeforeGrab());
}

int grabAfter(const ProbeOptions &options, const BeforeGrab &beforeGrab)
{
    // A bad snapshot path should cost nothing, so it is tried before the camera.
    QString error;
    if (!options.snapshot.isEmpty()
        && !checkOutputPath(QStringLiteral("snapshot"), options.snapshot, snapshotSuffixes(),
                            &error))
        return fail(ExitCode::OutputFile, error);

    // Declared before the grabber and so destroyed after it: the grabber keeps a bare pointer to
    // the camera opened through this session.
    PluginSession session;
    QString label;
    int exitCode = ExitCode::Ok;
    QString node;
    CameraInterface *camera = openPickedCamera(session, options, &label, &node, &exitCode);
    if (!camera)
        return exitCode;
    // Parameters reach the device only while it is open.
    ReadBackReport readBack;
    if (beforeGrab) {
        // Runs before the grabber exists, so the camera has not been started by it and the buffer
        // is sized afterwards. Only an exit code other than Ok stops the command here; values that
        // did not take are counted in notTaken and wait for the end.
        readBack = beforeGrab(camera, node);
        if (readBack.exitCode != ExitCode::Ok) {
            camera->CameraClose();
            return readBack.exitCode;
        }
    }

    // A limit of 0 is off, and the first one reached ends the grab. The no-frame timeout counts
    // from the last frame, or from the start while none has come.
    FrameGrabber::Limits limits;
    limits.frames = options.frames;
    limits.duration_ms = options.duration_ms;
    limits.noFrameTimeout_ms = options.timeout_ms;
    FrameGrabber grabber(camera, limits);
    // Must come before start(): without a buffer, poll() would hand GetImage nothing to write
    // into.
    if (!grabber.isValid())
        return failUnusableSize(camera, label);
    // Also picks the style, one rewritten line or one line a second. Output sent elsewhere gets
    // progress only when asked for, and noProgress wins over progress.
    const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
    if (!beforeGrab && !options.noProgress && (options.progress || onTerminal))
        grabber.setProgressStream(stderr, onTerminal);

    const int interruptedBy = grabUntilFinished(
        grabber, camera,
        QStringLiteral("grabbing from %1, %2x%3 %4")
            .arg(label)
            .arg(grabber.width())
            .arg(grabber.height())
            .arg(grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey")));
    // The grabber's stop() has already stopped the camera once. The counts and the picture used
    // below are the grabber's own, so they outlast the close.
    camera->CameraStop();
    camera->CameraClose();

    // The cases without a single frame return before the summary: there is no rate to give, and
    // the buffer still holds the zeros it was filled with.
    if (grabber.outcome() == FrameGrabber::Outcome::Lost && grabber.frames() == 0)
        return fail(
            ExitCode::CameraLost,
            QStringLiteral("%1: camera lost (unplugged) before the first frame").arg(label));
    const bool interrupted = grabber.outcome() == FrameGrabber::Outcome::Interrupted;
    if (interrupted && grabber.frames() == 0) {
        printStatus(QStringLiteral("interrupted before the first frame"));
        return interruptedExit(interruptedBy);
    }
    if (grabber.frames() == 0) {
        // Stalled means the duration ran out first, so that is the time waited: with a duration of
        // 3 s and a timeout of 10 s, the message says 3 s.
        const int waited_ms = grabber.outcome() == FrameGrabber::Outcome::Stalled
                                ? options.duration_ms
                                : options.timeout_ms;
        return fail(ExitCode::NoFrames,
                    QStringLiteral("%1: no frame within %2 s").arg(label).arg(waited_ms / 1000.0));
    }

    // The device's rate is the frame interval it is set to; the frames it
    // delivers themselves, with their sequence numbers, reach only the
    // capture that streams them, the plug-in's.
    const double deviceRate = configuredRate(node);
    // At 30 fps, with the first frame at 100 ms and the last at 1100 ms, the device sent 1 * 30 +
    // 1 = 31 frames; if 28 were taken, 3 were missed and rate() is 27.
    const int missed = grabber.missedAt(deviceRate);
    QString summary =
        QStringLiteral("frames=%1 rate=%2fps").arg(grabber.frames()).arg(grabber.rate(), 0, 'f', 2);
    // Without a device rate missedAt() answers 0, which would read as nothing lost. So the line
    // leaves both figures out, and the JSON has null for them.
    if (deviceRate > 0)
        summary +=
            QStringLiteral(" device_rate=%1fps missed=%2").arg(deviceRate, 0, 'f', 2).arg(missed);
    summary += QStringLiteral(" resolution=%1x%2 mode=%3")
                   .arg(grabber.width())
                   .arg(grabber.height())
                   .arg(grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey"));
    // device_rate, missed and snapshot stay in the object as null when there is nothing to tell,
    // so a reader can count on the keys; only "values" depends on the step.
    QJsonObject json{
        {QStringLiteral("camera"), label},
        {QStringLiteral("frames"), grabber.frames()},
        {QStringLiteral("rate"), grabber.rate()},
        {QStringLiteral("device_rate"), deviceRate > 0 ? QJsonValue(deviceRate) : QJsonValue()},
        {QStringLiteral("missed"), deviceRate > 0 ? QJsonValue(missed) : QJsonValue()},
        {QStringLiteral("width"), grabber.width()},
        {QStringLiteral("height"), grabber.height()},
        {QStringLiteral("mode"),
         grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey")},
        {QStringLiteral("snapshot"), QJsonValue()}};
    if (beforeGrab)
        json.insert(QStringLiteral("values"), readBack.values);
    // Captures by reference, so it prints summary and json as they stand at the call, with the
    // snapshot's path once that is written.
    const auto printSummary = [&] {
        if (options.json)
            printJson(json);
        else
            printLine(summary);
    };
    if (!options.snapshot.isEmpty()) {
        if (!writeSnapshot(options.snapshot, grabber.lastFrame(), grabber.width(), grabber.height(),
                           grabber.channels(), &error)) {
            // The frames were still taken, so their summary goes out first. Returning here puts
            // the output file's exit code ahead of the outcome's: an unplug with a failed snapshot
            // exits with OutputFile.
            printSummary();
            return fail(ExitCode::OutputFile, error);
        }
        const QString written = QFileInfo(options.snapshot).absoluteFilePath();
        summary += QStringLiteral(" snapshot=") + written;
        json.insert(QStringLiteral("snapshot"), written);
    }
    printSummary();
    switch (grabber.outcome()) {
    case FrameGrabber::Outcome::Lost:
        return fail(ExitCode::CameraLost,
                    QStringLiteral("%1: camera lost (unplugged) after %2 frames; the grab did not "
                                   "finish")
                        .arg(label)
                        .arg(grabber.frames()));
    case FrameGrabber::Outcome::TimedOut:
        // A grab without a frame count has no total to measure against, so the message names the
        // timeout instead.
        if (options.frames == 0)
            return fail(ExitCode::NoFrames,
                        QStringLiteral("%1: frames stopped after %2; none for %3 s")
                            .arg(label)
                            .arg(grabber.frames())
                            .arg(options.timeout_ms / 1000.0));
        return fail(ExitCode::NoFrames, QStringLiteral("%1: frames stopped after %2 of %3")
                                            .arg(label)
                                            .arg(grabber.frames())
                                            .arg(options.frames));
    case FrameGrabber::Outcome::Interrupted:
        printStatus(QStringLiteral("interrupted after %1 frames").arg(grabber.frames()));
        return interruptedExit(interruptedBy);
    // For a 10 s grab whose last frame came at 7.5 s, the quiet time of 2.5 s is over the
    // grabber's 2 s threshold, and the message says 2.5 s before the end.
    case FrameGrabber::Outcome::Stalled:
        return fail(ExitCode::NoFrames,
                    QStringLiteral("%1: frames stopped after %2, %3 s before the end")
                        .arg(label)
                        .arg(grabber.frames())
                        .arg(grabber.quietAtEnd_ms() / 1000.0, 0, 'f', 1));
    default:
        // Looked at only when the grab itself went well; a lost camera or stopped frames decide
        // the exit code first.
        if (readBack.notTaken > 0)
            return fail(ExitCode::NotTaken,
                        QStringLiteral("%1: %2 set on the node did not take (see above)")
                            .arg(label, readBack.notTaken == 1
                                            ? QStringLiteral("1 value")
                                            : QStringLiteral("%1 values").arg(readBack.notTaken)));
        return ExitCode::Ok;
    }
}

// The grabber decides when the recording ends and the recorder what the file holds, so the exit
// code depends on both: the grabber's outcome first, then the recorder's writeFailure().
int runRecord(const ProbeOptions &options)
{
    QString error;
    if (!checkOutputPath(QStringLiteral("recording"), options.recording, {QStringLiteral(".avi")},
                         &error))
        return fail(ExitCode::OutputFile, error);

    PluginSession session;
    QString label;
    QString node;
    int exitCode = ExitCode::Ok;
    CameraInterface *camera = openPickedCamera(session, options, &label, &node, &exitCode);
    if (!camera)
        return exitCode;
    // frames stays 0, so no frame count ends a recording.
    FrameGrabber::Limits limits;
    limits.duration_ms = options.duration_ms;
    limits.noFrameTimeout_ms = options.timeout_ms;
    FrameGrabber grabber(camera, limits);
    if (!grabber.isValid())
        return failUnusableSize(camera, label);
    // The clip runs at the rate the device is set to, the driver's 20 fps
    // where it does not say.
    const double deviceRate = configuredRate(node);
    // Opened before the grabber starts, so a file that cannot be opened ends the command before
    // any frame is taken. Declared after the grabber it points to, it is destroyed first.
    ClipRecorder recorder(&grabber, options.recording, deviceRate > 0 ? deviceRate : 20.0);
    if (!recorder.open(&error))
        return fail(ExitCode::OutputFile, error);
    const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
    // The stream goes to the recorder alone. The grabber's own stays null, so its once-a-second
    // report prints nothing and the two do not write over each other.
    if (!options.noProgress && (options.progress || onTerminal))
        recorder.setProgressStream(stderr, onTerminal);
    // A clip that cannot grow ends the recording; the exit code says why.
    QObject::connect(&recorder, &ClipRecorder::writeFailed, &grabber,
                     [&grabber] { grabber.stop(FrameGrabber::Outcome::Done); });

    const int interruptedBy = grabUntilFinished(
        grabber, camera,
        QStringLiteral("recording %1 to %2, %3x%4 %5 at %6 fps")
            .arg(label, options.recording)
            .arg(grabber.width())
            .arg(grabber.height())
            .arg(grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey"))
            .arg(recorder.rate(), 0, 'f', 2));
    // Runs whatever ended the recording, and before the counts and writeFailure() are read below.
    recorder.finish();
    camera->CameraStop();
    camera->CameraClose();

    const QString file = QFileInfo(options.recording).absoluteFilePath();
    // Printed without returning, because frames written before the failure may still make a clip;
    // the summary follows, and the exit code is settled at the end.
    if (!recorder.writeFailure().isEmpty())
        printError(QStringLiteral("recording %1: %2").arg(file, recorder.writeFailure()));
    if (recorder.written() == 0) {
        // open() came before the first frame, so a run without one would leave a clip with no
        // picture under the name the user gave.
        QFile::remove(options.recording);
        if (grabber.outcome() == FrameGrabber::Outcome::Interrupted)
            return interruptedExit(interruptedBy);
        return fail(grabber.outcome() == FrameGrabber::Outcome::Lost ? ExitCode::CameraLost
                                                                     : ExitCode::NoFrames,
                    QStringLiteral("%1: no frame came; nothing recorded").arg(label));
    }
    const QString mode = grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey");
    // frames counts what was written, repeats included, and delivered what came from the driver,
    // so a slow camera shows as a gap between the two.
    if (options.json)
        printJson(
            QJsonObject{{QStringLiteral("camera"), label},
                        {QStringLiteral("file"), file},
                        {QStringLiteral("frames"), recorder.written()},
                        {QStringLiteral("delivered"), recorder.delivered()},
                        {QStringLiteral("duration"), recorder.seconds()},
                        {QStringLiteral("rate"), recorder.rate()},
                        {QStringLiteral("width"), grabber.width()},
                        {QStringLiteral("height"), grabber.height()},
                        {QStringLiteral("mode"), mode},
                        {QStringLiteral("write_failure"),
                         recorder.writeFailure().isEmpty() ? QJsonValue()
                                                           : QJsonValue(recorder.writeFailure())}});
    else
        printLine(QStringLiteral("file=%1 frames=%2 delivered=%3 duration=%4s rate=%5fps "
                                 "resolution=%6x%7 mode=%8")
                      .arg(file)
                      .arg(recorder.written())
                      .arg(recorder.delivered())
                      .arg(recorder.seconds(), 0, 'f', 2)
                      .arg(recorder.rate(), 0, 'f', 2)
                      .arg(grabber.width())
                      .arg(grabber.height())
                      .arg(mode));
    switch (grabber.outcome()) {
    case FrameGrabber::Outcome::Lost:
        return fail(ExitCode::CameraLost,
                    QStringLiteral("%1: camera lost (unplugged); %2 holds the %3 s before")
                        .arg(label, file)
                        .arg(recorder.seconds(), 0, 'f', 1));
    // The two differ only in what noticed the silence: the no-frame timeout during the run, or the
    // check when the duration ran out.
    case FrameGrabber::Outcome::TimedOut:
    case FrameGrabber::Outcome::Stalled:
        return fail(ExitCode::NoFrames,
                    QStringLiteral("%1: frames stopped; %2 holds what came").arg(label, file));
    case FrameGrabber::Outcome::Interrupted:
        printStatus(QStringLiteral("interrupted; %1 holds what came").arg(file));
        return interruptedExit(interruptedBy);
    default:
        // A failed write stops the grabber as Done, like a recording that ran its full time; only
        // writeFailure() tells the two apart.
        return recorder.writeFailure().isEmpty() ? ExitCode::Ok : ExitCode::OutputFile;
    }
}
