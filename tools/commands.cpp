/*
 * Runs the camera commands, from listing to grabbing, recording, watching and viewing, each from
 * its parsed options to an exit code. Each loads the plug-in into a session of its own, which must
 * outlive the camera objects it makes. Grab, record and view open their camera through one helper,
 * which sets the colour mode first; grab and record then hand it to a FrameGrabber, wait in an
 * event loop until that finishes, and turn its outcome into a message and an exit code. Results
 * are printed apart from errors and notes, so scripts can read them alone.
 */
#include "commands.h"

#include "cliprecorder.h"
#include "exitcodes.h"
#include "framegrabber.h"
#include "imageparameters.h"
#include "liveview.h"
#include "openfailure.h"
#include "outputpath.h"
#include "parameterreadback.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "quitonsignal.h"
#include "snapshot.h"
#include "udevrecords.h"
#include "v4l2device.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace {

// Prints the error and hands the code back, so that a caller can report and leave in a single
// return statement.
int fail(int exitCode, const QString &message)
{
    printError(message);
    return exitCode;
}

// One line for the failure, one for each record that was looked at.
int failNoCamera()
{
    // whyNoCamera has to answer at least one line, since first() is taken without a check; its
    // first line is the one that says what is missing.
    const QStringList reasons = whyNoCamera();
    printError(QStringLiteral("no camera found: ") + reasons.first());
    for (int i = 1; i < reasons.size(); ++i)
        printError(reasons.at(i));
    return ExitCode::NoCamera;
}

// The cameras that could have been named, for the error about a name that matches none: "0 SERIAL
// /dev/video0", and so on, joined by commas.
QString knownCameras(const QVector<_cameraInfo> &cameras)
{
    QStringList known;
    for (const _cameraInfo &info : cameras)
        known << QStringLiteral("%1 %2 %3").arg(info.index).arg(serialOf(info), deviceNodeOf(info));
    return known.join(QStringLiteral(", "));
}

// Loads the plug-in and picks the camera; on failure prints the error and
// sets *exitCode.
const _cameraInfo *openSessionAndPick(PluginSession &session, const ProbeOptions &options,
                                      QVector<_cameraInfo> *cameras, int *exitCode)
{
    QString error;
    if (!session.load(options.pluginPath, &error)) {
        *exitCode = fail(ExitCode::PluginProblem, error);
        return nullptr;
    }
    *cameras = session.findCameras();
    // An empty scan is reported here, so the code below, and every caller that gets a pointer, can
    // count on at least one camera.
    if (cameras->isEmpty()) {
        *exitCode = failNoCamera();
        return nullptr;
    }
    // The pointer leads into *cameras, so the caller must keep that list alive and unchanged for
    // as long as it uses the answer.
    if (options.camera.isEmpty())
        return &cameras->first();
    const _cameraInfo *info = selectCamera(*cameras, options.camera);
    // An unknown name falls through to the return below with info still null, so callers see it
    // just as they see the failures above.
    if (!info) {
        *exitCode = fail(ExitCode::NoCamera,
                         QStringLiteral("no camera with index, serial or node '%1' (found: %2)")
                             .arg(options.camera, knownCameras(*cameras)));
    }
    return info;
}

}  // namespace

// Answers copies, because the pick points into a list that ends with this call. The result is
// empty only on failure, when the error is printed and *exitCode set.
QVector<_cameraInfo> pickCameras(PluginSession &session, const ProbeOptions &options, bool all,
                                 int *exitCode)
{
    QVector<_cameraInfo> cameras;
    const _cameraInfo *picked = openSessionAndPick(session, options, &cameras, exitCode);
    if (!picked)
        return {};
    // A named camera wins over all: the whole list is given only when no camera is named. Without
    // all and without a name, the first camera found is the one picked.
    if (all && options.camera.isEmpty())
        return cameras;
    return {*picked};
}

QString cameraLabel(const _cameraInfo &info)
{
    // Both texts go into one arg call, which replaces the two places in a single pass, so a
    // percent sign in a serial is not taken for a place to fill.
    return QStringLiteral("%1 (%2)").arg(serialOf(info), deviceNodeOf(info));
}

namespace {

// Loads the plug-in, picks the camera and opens it in the colour mode asked
// for; on failure prints the reason and sets *exitCode.
CameraInterface *openPickedCamera(PluginSession &session, const ProbeOptions &options,
                                  QString *label, QString *node, int *exitCode)
{
    // This list ends with the call and info points into it, which is why label and node are handed
    // out as strings of their own.
    QVector<_cameraInfo> cameras;
    const _cameraInfo *info = openSessionAndPick(session, options, &cameras, exitCode);
    if (!info)
        return nullptr;
    *label = cameraLabel(*info);
    *node = deviceNodeOf(*info);
    // The object belongs to the session. The caller may use it while the session lives and closes
    // it when done, but does not delete it.
    CameraInterface *camera = session.createCamera(*info);
    if (!camera) {
        *exitCode = fail(ExitCode::PluginProblem,
                         QStringLiteral("%1: the driver made no camera object").arg(*label));
        return nullptr;
    }
    // The frame size GetImage copies is fixed at open, so the mode comes first.
    camera->SetColor(options.colour);
    // The reason is looked up only after the open has failed. By then *label and *node are set,
    // but callers go by the null pointer and leave.
    if (!camera->CameraOpen()) {
        const QString node = deviceNodeOf(*info);
        *exitCode =
            fail(ExitCode::OpenFailed,
                 QStringLiteral("%1: could not be opened: %2").arg(node, whyNotOpened(node)));
        return nullptr;
    }
    return camera;
}

// As a shell reports a command ended by a signal.
int interruptedExit(int signalNumber)
{
    return ExitCode::SignalBase + signalNumber;
}

// Asks the camera again for the size, to name it in the message. The numbers start at 0, so a
// camera that fills in nothing is reported as 0x0.
int failUnusableSize(CameraInterface *camera, const QString &label)
{
    int width = 0;
    int height = 0;
    camera->GetImageResolution(width, height);
    return fail(ExitCode::OpenFailed, QStringLiteral("%1: reports an unusable frame size %2x%3")
                                          .arg(label)
                                          .arg(width)
                                          .arg(height));
}

// Runs the grab to its end, announced by status once Ctrl+C, SIGTERM and SIGHUP end
// it as interrupted (a test, or a user, may send one as soon as it reads the
// status); an unplug ends it as lost, since the frames of an unplugged camera
// do not come back within it. Answers the signal that ended it, or 0.
int grabUntilFinished(FrameGrabber &grabber, CameraInterface *camera, const QString &status)
{
    QEventLoop loop;
    QuitOnSignal quit;
    // Stays 0 unless a signal ends the grab, so it means something only together with the outcome
    // Interrupted.
    int interruptedBy = 0;
    // The handler writes to a local variable by reference. That holds because quit, the sender, is
    // local too, and the connection ends with it.
    QObject::connect(&quit, &QuitOnSignal::interrupted, &grabber,
                     [&grabber, &interruptedBy](int signalNumber) {
                         interruptedBy = signalNumber;
                         grabber.stop(FrameGrabber::Outcome::Interrupted);
                     });
    // A signal and an unplug do not leave the loop themselves: they stop the grabber, and its
    // finished signal is what ends the loop. The callers therefore read the outcome only after the
    // grab is over.
    QObject::connect(&grabber, &FrameGrabber::finished, &loop, &QEventLoop::quit);
    QObject::connect(camera, &CameraInterface::sigCameraLost, &grabber,
                     [&grabber] { grabber.stop(FrameGrabber::Outcome::Lost); });
    printStatus(status);
    // Started only after every connection is made, so neither an early unplug nor the end of a
    // short grab goes unheard.
    grabber.start();
    loop.exec();
    return interruptedBy;
}

// "vendor:product" as lsusb writes it; empty when the record has neither.
QString usbIdOf(const UsbDeviceDetails &usb)
{
    // Only when both ids are missing is the text empty. With one of them the colon stays to show
    // which: a vendor 1234 without a product gives "1234:".
    if (usb.vendorId.isEmpty() && usb.productId.isEmpty())
        return QString();
    return usb.vendorId + QLatin1Char(':') + usb.productId;
}

QString timestamp()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

}  // namespace

// Lists every camera the plug-in finds, with what udev and sysfs add about its USB device, as a
// JSON array or a table. None of the cameras is opened for it.
int runList(const ProbeOptions &options)
{
    PluginSession session;
    QString error;
    if (!session.load(options.pluginPath, &error))
        return fail(ExitCode::PluginProblem, error);
    const QVector<_cameraInfo> cameras = session.findCameras();

    if (options.json) {
        QJsonArray array;
        for (const _cameraInfo &info : cameras) {
            const UsbDeviceDetails usb = usbDeviceOf(serialOf(info), deviceNodeOf(info));
            // A port or speed that is not known is null, whereas an unknown model, id or path is
            // an empty string. Scripts may depend on the difference.
            array.append(QJsonObject{
                {QStringLiteral("index"), info.index},
                {QStringLiteral("serial"), serialOf(info)},
                {QStringLiteral("device_node"), deviceNodeOf(info)},
                {QStringLiteral("is_face_recongnize"), isFaceCamera(info)},
                {QStringLiteral("model"), usb.model},
                {QStringLiteral("usb_id"), usbIdOf(usb)},
                {QStringLiteral("usb_path"), usb.path},
                {QStringLiteral("usb_port"), usb.port.isEmpty() ? QJsonValue() : usb.port},
                {QStringLiteral("usb_speed_mbps"),
                 usb.speedMbps > 0 ? QJsonValue(usb.speedMbps) : QJsonValue()}});
        }
        // Qt writes an empty array over two lines; "[]" is what scripts expect.
        printLine(array.isEmpty()
                      ? QStringLiteral("[]")
                      : QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented))
                            .trimmed());
    } else if (!cameras.isEmpty()) {
        // The model comes last: it is the one cell that may hold spaces.
        const QStringList header = {QStringLiteral("INDEX"),       QStringLiteral("SERIAL"),
                                    QStringLiteral("DEVICE NODE"), QStringLiteral("FACE"),
                                    QStringLiteral("USB ID"),      QStringLiteral("PORT"),
                                    QStringLiteral("SPEED"),       QStringLiteral("MODEL")};
        // An empty cell would shift the columns for a reader that splits a row at spaces, so a
        // dash holds its place.
        const auto orDash = [](const QString &text) {
            return text.isEmpty() ? QStringLiteral("-") : text;
        };
        QVector<QStringList> rows = {header};
        for (const _cameraInfo &info : cameras) {
            const QString serial = serialOf(info);
            const UsbDeviceDetails usb = usbDeviceOf(serial, deviceNodeOf(info));
            // The PORT column falls back to the longer udev path when sysfs gave no port, and to a
            // dash when there is neither. A speed of 480 is shown as 480M.
            rows.append(
                {QString::number(info.index), orDash(serial), deviceNodeOf(info),
                 isFaceCamera(info) ? QStringLiteral("yes") : QStringLiteral("no"),
                 orDash(usbIdOf(usb)), orDash(usb.port.isEmpty() ? usb.path : usb.port),
                 usb.speedMbps > 0 ? QStringLiteral("%1M").arg(usb.speedMbps) : QStringLiteral("-"),
                 orDash(usb.model)});
        }
        printTable(rows);
    }
    // Checked after the output, so with JSON an empty array is still printed before the command
    // fails. The table form prints no header when there is nothing to list.
    if (cameras.isEmpty())
        return failNoCamera();
    // A camera that is missing is often a record the plug-in's rule passes
    // over; say so even while others are listed. Notes, so the table and the
    // array stay what scripts read.
    for (const QString &record : passedOverRecords())
        printStatus(QStringLiteral("passed over: ") + record);
    return ExitCode::Ok;
}

// Serves set as well as grab: values given in the options are sent to the camera first and then
// the frames are grabbed. The exit code reports the first thing that went wrong, and values that
// did not take come last.
int runGrab(const ProbeOptions &options)
{
    // A bad snapshot path should cost nothing, so it is tried before the camera.
    QString error;
    if (!options.snapshot.isEmpty()
        && !checkOutputPath(QStringLiteral("snapshot"), options.snapshot, snapshotSuffixes(),
                            &error))
        return fail(ExitCode::OutputFile, error);

    PluginSession session;
    QString label;
    int exitCode = ExitCode::Ok;
    QString node;
    CameraInterface *camera = openPickedCamera(session, options, &label, &node, &exitCode);
    if (!camera)
        return exitCode;
    // Parameters reach the device only while it is open.
    ReadBackReport readBack;
    if (!options.parameters.isEmpty()) {
        // Sent before the grabber exists, so every frame it counts comes after the values went
        // out. An exit code other than Ok ends the command here; values that merely did not take
        // are remembered in notTaken and judged at the end.
        readBack = sendAndReadBack(camera, node, options.parameters, options.json);
        if (readBack.exitCode != ExitCode::Ok) {
            camera->CameraClose();
            return readBack.exitCode;
        }
    }

    // Three limits: a count of frames, a total time, and the longest wait without a frame. A count
    // of 0 means that no number was asked for, which the message for a timeout below relies on.
    FrameGrabber::Limits limits;
    limits.frames = options.frames;
    limits.duration_ms = options.duration_ms;
    limits.noFrameTimeout_ms = options.timeout_ms;
    FrameGrabber grabber(camera, limits);
    if (!grabber.isValid())
        return failUnusableSize(camera, label);
    // Progress goes to stderr, so that is the stream tested. On a terminal it is shown unasked,
    // elsewhere only when asked for; noProgress overrules both, and set shows none.
    const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
    if (options.command == Command::Grab && !options.noProgress && (options.progress || onTerminal))
        grabber.setProgressStream(stderr, onTerminal);

    const int interruptedBy = grabUntilFinished(
        grabber, camera,
        QStringLiteral("grabbing from %1, %2x%3 %4")
            .arg(label)
            .arg(grabber.width())
            .arg(grabber.height())
            .arg(grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey")));
    // The camera can be closed at this point because the report below draws on the grabber, and
    // the device's rate is asked through the node itself.
    camera->CameraStop();
    camera->CameraClose();

    // The three checks up to the summary deal with a grab that got no frame. After them there is
    // at least one, so a rate can be given and a snapshot has a picture to write.
    if (grabber.outcome() == FrameGrabber::Outcome::Lost && grabber.frames() == 0)
        return fail(
            ExitCode::CameraLost,
            QStringLiteral("%1: camera lost (unplugged) before the first frame").arg(label));
    const bool interrupted = grabber.outcome() == FrameGrabber::Outcome::Interrupted;
    // An interruption before the first frame is not reported as an error: it gets a note, and the
    // exit code carries the signal's number.
    if (interrupted && grabber.frames() == 0) {
        printStatus(QStringLiteral("interrupted before the first frame"));
        return interruptedExit(interruptedBy);
    }
    if (grabber.frames() == 0) {
        // Names the limit that really ran out: the whole duration for Stalled, else the wait for a
        // frame. A wait of 2500 ms is printed as 2.5 s.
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
    // Means something only when the device states its rate. At 0 the text leaves out both
    // device_rate and missed, and the JSON has null for each.
    const int missed = grabber.missedAt(deviceRate);
    QString summary =
        QStringLiteral("frames=%1 rate=%2fps").arg(grabber.frames()).arg(grabber.rate(), 0, 'f', 2);
    if (deviceRate > 0)
        summary +=
            QStringLiteral(" device_rate=%1fps missed=%2").arg(deviceRate, 0, 'f', 2).arg(missed);
    summary += QStringLiteral(" resolution=%1x%2 mode=%3")
                   .arg(grabber.width())
                   .arg(grabber.height())
                   .arg(grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey"));
    // The same facts as the summary text, kept side by side with it; a field added to one usually
    // belongs in the other. The snapshot is null until a file has really been written.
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
    if (options.command == Command::Set)
        json.insert(QStringLiteral("values"), readBack.values);
    // Captures the text and the JSON by reference, so the snapshot's path, added further down,
    // appears in what is printed.
    const auto printSummary = [&] {
        printLine(
            options.json
                ? QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented)).trimmed()
                : summary);
    };
    if (!options.snapshot.isEmpty()) {
        // When the picture cannot be written the summary still comes out, without a path, and the
        // OutputFile code takes precedence over whatever ended the grab.
        if (!writeSnapshot(options.snapshot, grabber.lastFrame(), grabber.width(), grabber.height(),
                           grabber.channels(), &error)) {
            printSummary();
            return fail(ExitCode::OutputFile, error);
        }
        // The full path, so that a script can find the file from another working directory.
        const QString written = QFileInfo(options.snapshot).absoluteFilePath();
        summary += QStringLiteral(" snapshot=") + written;
        json.insert(QStringLiteral("snapshot"), written);
    }
    printSummary();
    // The summary is printed by now, whatever the outcome; this part adds only the reason and the
    // exit code. A grab that ended early therefore still reports the frames it got.
    switch (grabber.outcome()) {
    case FrameGrabber::Outcome::Lost:
        return fail(ExitCode::CameraLost,
                    QStringLiteral("%1: camera lost (unplugged) after %2 frames; the grab did not "
                                   "finish")
                        .arg(label)
                        .arg(grabber.frames()));
    case FrameGrabber::Outcome::TimedOut:
        // Without a requested count there is no total to compare with, so the message gives the
        // length of the silence instead of, say, "after 12 of 100".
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
    // The duration ran to its end, but the frames had stopped before that. A quiet time of 2340 ms
    // is printed as 2.3 s.
    case FrameGrabber::Outcome::Stalled:
        return fail(ExitCode::NoFrames,
                    QStringLiteral("%1: frames stopped after %2, %3 s before the end")
                        .arg(label)
                        .arg(grabber.frames())
                        .arg(grabber.quietAtEnd_ms() / 1000.0, 0, 'f', 1));
    default:
        // Values that did not take decide the exit code only when the grab itself ended as asked;
        // a lost camera or missing frames are reported ahead of them.
        if (readBack.notTaken > 0)
            return fail(ExitCode::NotTaken,
                        QStringLiteral("%1: %2 set on the node did not take (see above)")
                            .arg(label, readBack.notTaken == 1
                                            ? QStringLiteral("1 value")
                                            : QStringLiteral("%1 values").arg(readBack.notTaken)));
        return ExitCode::Ok;
    }
}

// Records to an AVI file until the duration ends, a signal comes, or the camera falls silent or is
// unplugged. A clip that was cut short is kept and reported, with an exit code that tells why it
// ended.
int runRecord(const ProbeOptions &options)
{
    QString error;
    // The path is tried before the plug-in is loaded, so a wrong name or suffix is reported
    // without touching a camera.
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
    FrameGrabber::Limits limits;
    limits.duration_ms = options.duration_ms;
    limits.noFrameTimeout_ms = options.timeout_ms;
    FrameGrabber grabber(camera, limits);
    if (!grabber.isValid())
        return failUnusableSize(camera, label);
    // The clip runs at the rate the device is set to, the driver's 20 fps
    // where it does not say.
    const double deviceRate = configuredRate(node);
    // The rate must be above zero, because the recorder divides by it to set its timer: at 20 fps
    // it looks every 25 ms, half a frame's time. The recorder keeps a pointer to the grabber, so
    // it is declared after it and goes first.
    ClipRecorder recorder(&grabber, options.recording, deviceRate > 0 ? deviceRate : 20.0);
    // This creates the file before any frame has come, which is why a recording that stays empty
    // has to remove it again further down.
    if (!recorder.open(&error))
        return fail(ExitCode::OutputFile, error);
    const bool onTerminal = ::isatty(STDERR_FILENO) == 1;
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
    // Comes first after the grab: it writes the frames due up to this moment from the grabber's
    // last picture and then closes the file. The counts read below are final only after it.
    recorder.finish();
    camera->CameraStop();
    camera->CameraClose();

    const QString file = QFileInfo(options.recording).absoluteFilePath();
    // Printed whatever the outcome, because the switch at the end looks at the write failure only
    // when the grab ended as asked.
    if (!recorder.writeFailure().isEmpty())
        printError(QStringLiteral("recording %1: %2").arg(file, recorder.writeFailure()));
    // No frame was written, so the file that open made is removed rather than left as an empty
    // clip. The exit code then tells an interruption from a lost camera and from one that sent
    // nothing.
    if (recorder.written() == 0) {
        QFile::remove(options.recording);
        if (grabber.outcome() == FrameGrabber::Outcome::Interrupted)
            return interruptedExit(interruptedBy);
        return fail(grabber.outcome() == FrameGrabber::Outcome::Lost ? ExitCode::CameraLost
                                                                     : ExitCode::NoFrames,
                    QStringLiteral("%1: no frame came; nothing recorded").arg(label));
    }
    const QString mode = grabber.colour() ? QStringLiteral("colour") : QStringLiteral("grey");
    // The frames written follow the clock, not the camera: 1000 ms after the first frame, 21 are
    // due at 20 fps, however many came. A slower camera has pictures repeated and a faster one has
    // some left out, so delivered is given beside it.
    if (options.json)
        printLine(QString::fromUtf8(
                      QJsonDocument(QJsonObject{{QStringLiteral("camera"), label},
                                                {QStringLiteral("file"), file},
                                                {QStringLiteral("frames"), recorder.written()},
                                                {QStringLiteral("delivered"), recorder.delivered()},
                                                {QStringLiteral("duration"), recorder.seconds()},
                                                {QStringLiteral("rate"), recorder.rate()},
                                                {QStringLiteral("width"), grabber.width()},
                                                {QStringLiteral("height"), grabber.height()},
                                                {QStringLiteral("mode"), mode},
                                                {QStringLiteral("write_failure"),
                                                 recorder.writeFailure().isEmpty()
                                                     ? QJsonValue()
                                                     : QJsonValue(recorder.writeFailure())}})
                          .toJson(QJsonDocument::Indented))
                      .trimmed());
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
    // From here on the file holds at least one frame and stays on disk in every case. What is left
    // is to say why it ended early, if it did.
    switch (grabber.outcome()) {
    case FrameGrabber::Outcome::Lost:
        return fail(ExitCode::CameraLost,
                    QStringLiteral("%1: camera lost (unplugged); %2 holds the %3 s before")
                        .arg(label, file)
                        .arg(recorder.seconds(), 0, 'f', 1));
    // Both mean that the frames ceased, before a wait ran out or before the duration was over, so
    // they share one message and one code.
    case FrameGrabber::Outcome::TimedOut:
    case FrameGrabber::Outcome::Stalled:
        return fail(ExitCode::NoFrames,
                    QStringLiteral("%1: frames stopped; %2 holds what came").arg(label, file));
    case FrameGrabber::Outcome::Interrupted:
        printStatus(QStringLiteral("interrupted; %1 holds what came").arg(file));
        return interruptedExit(interruptedBy);
    // The recording ran as asked, and only a write failure, already printed above, can still make
    // it fail.
    default:
        return recorder.writeFailure().isEmpty() ? ExitCode::Ok : ExitCode::OutputFile;
    }
}

namespace {
// One event of watch: a line of text, or with json one object per line.
void printWatchEvent(bool json, const _cameraInfo &info, const QString &event)
{
    // One time serves either form. As text only a "new" line names the device node; the JSON
    // object has it for every event.
    const QString time = timestamp();
    if (json)
        printLine(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("time"), time},
                                      {QStringLiteral("serial"), serialOf(info)},
                                      {QStringLiteral("device_node"), deviceNodeOf(info)},
                                      {QStringLiteral("event"), event}})
                .toJson(QJsonDocument::Compact)));
    else if (event == QLatin1String("new"))
        printLine(QStringLiteral("%1 %2 new %3").arg(time, serialOf(info), deviceNodeOf(info)));
    else
        printLine(QStringLiteral("%1 %2 %3").arg(time, serialOf(info), event));
}

// How often watch looks for cameras plugged in after it started, as often
// as the driver's watchdog looks for those it has.
constexpr int kNewCameraScanMs = 1000;
}  // namespace

// Reports events until a signal, the duration or a camera that cannot be watched ends it. It
// creates camera objects to receive their signals but does not open a camera, so it takes no
// frames.
int runWatch(const ProbeOptions &options)
{
    PluginSession session;
    QVector<_cameraInfo> cameras;
    int exitCode = ExitCode::Ok;
    // Used with a named camera for the pick itself, and without one just to learn that the scan
    // succeeded; the whole list is watched then.
    const _cameraInfo *picked = openSessionAndPick(session, options, &cameras, &exitCode);
    if (!picked)
        return exitCode;

    QVector<_cameraInfo> watched;
    if (options.camera.isEmpty())
        watched = cameras;
    else
        watched.append(*picked);

    // Every connection below has the loop as its context. Declared after the session, it is
    // destroyed before it, which cuts the handlers off before the camera objects go.
    QEventLoop loop;
    // The serials watched so far, the test for what counts as new. One stays here after its camera
    // is unplugged, so the return is left to the camera's own restart signal.
    QStringList known;
    // Used for the cameras present at the start and for those that turn up later, so both get the
    // same signals connected and both end up in known. A camera without an object is not added.
    const auto watchCamera = [&](const _cameraInfo &info) {
        CameraInterface *camera = session.createCamera(info);
        if (!camera) {
            printError(
                QStringLiteral("%1: the driver made no camera object").arg(cameraLabel(info)));
            return false;
        }
        known << serialOf(info);
        const bool json = options.json;
        // json and info are copied into the handlers: they outlive this call, and info may refer
        // to an entry of a scan that is long gone when the signal comes.
        QObject::connect(camera, &CameraInterface::sigCameraLost, &loop,
                         [json, info] { printWatchEvent(json, info, QStringLiteral("lost")); });
        QObject::connect(camera, &CameraInterface::sigCameraRestart, &loop,
                         [json, info] { printWatchEvent(json, info, QStringLiteral("back")); });
        printStatus(QStringLiteral("watching %1").arg(cameraLabel(info)));
        return true;
    };
    // One camera that cannot be watched ends the command at the start, rather than leaving it to
    // run with a gap nobody sees.
    for (const _cameraInfo &info : watched) {
        if (!watchCamera(info))
            return ExitCode::PluginProblem;
    }

    // Watching every camera, a camera plugged in later is watched too.
    QTimer newCameras;
    if (options.camera.isEmpty()) {
        newCameras.setInterval(kNewCameraScanMs);
        QObject::connect(&newCameras, &QTimer::timeout, &loop, [&] {
            // Each tick scans afresh. On most ticks every serial found is known already and
            // nothing is printed.
            for (const _cameraInfo &info : session.findCameras()) {
                if (known.contains(serialOf(info)))
                    continue;
                printWatchEvent(options.json, info, QStringLiteral("new"));
                if (!watchCamera(info))
                    loop.exit(ExitCode::PluginProblem);
            }
        });
        newCameras.start();
    }

    QuitOnSignal quit;
    QObject::connect(&quit, &QuitOnSignal::interrupted, &loop, [&loop] { loop.exit(0); });
    // With a duration of 0 there is no timer, and watching goes on until a signal.
    if (options.duration_ms > 0)
        QTimer::singleShot(options.duration_ms, Qt::PreciseTimer, &loop, [&loop] { loop.exit(0); });
    const int ended = loop.exec();
    // The session closes and destroys the camera objects, then the factory.
    return ended;
}

// Shows the frames until the window is closed, a signal comes or the duration ends. All of these
// count as success; only a failure before the window is shown gives another exit code.
int runView(const ProbeOptions &options)
{
    // Has to outlive the view, which works on a camera object of this session, so it is declared
    // ahead of it.
    PluginSession session;
    QString label;
    int exitCode = ExitCode::Ok;
    QString node;
    CameraInterface *camera = openPickedCamera(session, options, &label, &node, &exitCode);
    if (!camera)
        return exitCode;
    LiveView view(camera, label, node);
    if (!view.start())
        return failUnusableSize(camera, label);
    view.setActualSize(options.actualSize);
    view.fitToScreen();
    view.show();
    QuitOnSignal quit;
    // Quits the application's loop, the one that exec runs below, since the window needs that loop
    // for its events; there is no loop of its own here as in the other commands.
    QObject::connect(&quit, &QuitOnSignal::interrupted, qApp, &QCoreApplication::quit);
    if (options.duration_ms > 0)
        QTimer::singleShot(options.duration_ms, Qt::PreciseTimer, qApp, &QCoreApplication::quit);
    QApplication::exec();
    // Stopped before the camera is closed, so that the view asks for no more frames from it.
    view.stop();
    camera->CameraClose();
    return ExitCode::Ok;
}
