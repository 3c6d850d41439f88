// SPDX-License-Identifier: Apache-2.0
#include "pickedcamera.h"

#include "exitcodes.h"
#include "openfailure.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "udevrecords.h"

namespace {

// Turns the --camera choice into one descriptor or an opened camera object, and each way this can
// fail into a printed message and an exit code. Both public pickers go through openSessionAndPick,
// which loads the plug-in, lists the cameras and then selects; openPickedCamera goes on to create
// the object, set its colour mode and open it. The pick is a pointer into the list of descriptors,
// so the caller supplies that list and keeps it while it uses the pick.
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
    if (cameras->isEmpty()) {
        *exitCode = failNoCamera();
        return nullptr;
    }
    // The check for an empty list above is what makes first() valid here.
    if (options.camera.isEmpty())
        return &cameras->first();
    const _cameraInfo *info = selectCamera(*cameras, options.camera);
    if (!info) {
        *exitCode = fail(ExitCode::NoCamera,
                         QStringLiteral("no camera with index, serial or node '%1' (found: %2)")
                             .arg(options.camera, knownCameras(*cameras)));
    }
    // Null when nothing matched; *exitCode is already set by then.
    return info;
}

}  // namespace

QVector<_cameraInfo> pickCameras(PluginSession &session, const ProbeOptions &options, bool all,
                                 int *exitCode)
{
    QVector<_cameraInfo> cameras;
    const _cameraInfo *picked = openSessionAndPick(session, options, &cameras, exitCode);
    if (!picked)
        return {};
    // A named camera overrides all: with three cameras found, no --camera gives three entries and
    // --camera 1 gives one.
    if (all && options.camera.isEmpty())
        return cameras;
    // Copies the descriptor out, since picked points into the local list.
    return {*picked};
}

CameraInterface *openPickedCamera(PluginSession &session, const ProbeOptions &options,
                                  QString *label, QString *node, int *exitCode)
{
    QVector<_cameraInfo> cameras;
    const _cameraInfo *info = openSessionAndPick(session, options, &cameras, exitCode);
    if (!info)
        return nullptr;
    *label = cameraLabel(*info);
    *node = deviceNodeOf(*info);
    // The session owns the object, so a failed open below just returns null; release() closes and
    // deletes it later. The caller must not delete it either.
    CameraInterface *camera = session.createCamera(*info);
    if (!camera) {
        *exitCode = fail(ExitCode::PluginProblem,
                         QStringLiteral("%1: the driver made no camera object").arg(*label));
        return nullptr;
    }
    // The frame size GetImage copies is fixed at open, so the mode comes first.
    camera->SetColor(options.colour);
    if (!camera->CameraOpen()) {
        *exitCode =
            fail(ExitCode::OpenFailed,
                 QStringLiteral("%1: could not be opened: %2").arg(*node, whyNotOpened(*node)));
        return nullptr;
    }
    return camera;
}

QString cameraLabel(const _cameraInfo &info)
{
    return QStringLiteral("%1 (%2)").arg(serialOf(info), deviceNodeOf(info));
}

// Relies on whyNoCamera() giving at least one line, since first() on an empty list is invalid.
int failNoCamera()
{
    const QStringList reasons = whyNoCamera();
    printError(QStringLiteral("no camera found: ") + reasons.first());
    for (int i = 1; i < reasons.size(); ++i)
        printError(reasons.at(i));
    return ExitCode::NoCamera;
}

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
