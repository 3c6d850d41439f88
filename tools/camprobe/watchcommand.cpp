// SPDX-License-Identifier: Apache-2.0
#include "watchcommand.h"

#include "camerahost.h"
#include "exitcodes.h"
#include "pickedcamera.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "quitonsignal.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

const CommandEntry kWatchCommand = {
    Command::Watch, "watch", "", "Report cameras being unplugged and plugged back.",
    "Reports every camera (or the one named) being unplugged and plugged\n"
    "back, and, watching all, every camera that appears after the start,\n"
    "one line each (--json: one object per line), until Ctrl+C, SIGTERM or\n"
    "--duration S."};

namespace {
// Local time to the millisecond, without an offset from UTC.
QString timestamp()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// One event of watch: a line of text, or with json one object per line.
void printWatchEvent(bool json, const _cameraInfo &info, const QString &event)
{
    const QString time = timestamp();
    if (json)
        printLine(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("time"), time},
                                      {QStringLiteral("serial"), serialOf(info)},
                                      {QLatin1String(kDeviceNodeProperty), deviceNodeOf(info)},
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

int runWatch(const ProbeOptions &options)
{
    PluginSession session;
    int exitCode = ExitCode::Ok;
    // With all set to true this gives every camera when none is named, else just the named one. An
    // empty list means that the error is already printed and exitCode set.
    const QVector<_cameraInfo> watched = pickCameras(session, options, true, &exitCode);
    if (watched.isEmpty())
        return exitCode;

    // The loop is the context of the connections below. It is declared after the session, so it
    // goes first, and no handler runs while the session takes the cameras down.
    QEventLoop loop;
    // Serials are added but not removed, so a camera that is unplugged and comes back is reported
    // as "back" and not also as "new".
    QStringList known;
    const auto watchCamera = [&](const _cameraInfo &info) {
        CameraInterface *camera = session.createCamera(info);
        if (!camera) {
            printError(
                QStringLiteral("%1: the driver made no camera object").arg(cameraLabel(info)));
            return false;
        }
        known << serialOf(info);
        const bool json = options.json;
        // The handlers hold copies of json and info, because they run long after the reference
        // passed in may have ended; in the scan below it points into a temporary list.
        QObject::connect(camera, &CameraInterface::sigCameraLost, &loop,
                         [json, info] { printWatchEvent(json, info, QStringLiteral("lost")); });
        QObject::connect(camera, &CameraInterface::sigCameraRestart, &loop,
                         [json, info] { printWatchEvent(json, info, QStringLiteral("back")); });
        printStatus(QStringLiteral("watching %1").arg(cameraLabel(info)));
        return true;
    };
    for (const _cameraInfo &info : watched) {
        if (!watchCamera(info))
            return ExitCode::PluginProblem;
    }

    // Watching every camera, a camera plugged in later is watched too.
    QTimer newCameras;
    // With a camera named the timer is not started, and other cameras that appear are ignored.
    if (options.camera.isEmpty()) {
        newCameras.setInterval(kNewCameraScanMs);
        QObject::connect(&newCameras, &QTimer::timeout, &loop, [&] {
            for (const _cameraInfo &info : session.findCameras()) {
                if (known.contains(serialOf(info)))
                    continue;
                // Printed before the camera is watched, so that "new" comes ahead of any "lost"
                // for the same camera.
                printWatchEvent(options.json, info, QStringLiteral("new"));
                if (!watchCamera(info))
                    loop.exit(ExitCode::PluginProblem);
            }
        });
        newCameras.start();
    }

    QuitOnSignal quit;
    // The value given to exit becomes the command's exit code: 0 for a signal or the end of the
    // duration, PluginProblem when a new camera could not be watched.
    QObject::connect(&quit, &QuitOnSignal::interrupted, &loop, [&loop] { loop.exit(0); });
    if (options.duration_ms > 0)
        QTimer::singleShot(options.duration_ms, Qt::PreciseTimer, &loop, [&loop] { loop.exit(0); });
    const int ended = loop.exec();
    // The session closes and destroys the camera objects, then the factory.
    return ended;
}
