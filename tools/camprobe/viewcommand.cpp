// SPDX-License-Identifier: Apache-2.0
#include "viewcommand.h"

#include "exitcodes.h"
#include "liveview.h"
#include "pickedcamera.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "quitonsignal.h"

#include <QApplication>
#include <QTimer>

const CommandEntry kViewCommand = {
    Command::View, "view", "", "Show a camera's frames live in a window.",
    "Opens a window that shows a camera's frames as they come, with the\n"
    "resolution, the rate delivered and the device's rate in its title and\n"
    "status line. The window opens no larger than the screen's free area and\n"
    "can be resized; the picture keeps its aspect ratio and is scaled\n"
    "smoothly, or shown pixel for pixel (key 1, or --actual-size). When the\n"
    "camera is unplugged the window says so and resumes when it is plugged back.\n"
    "Runs until the window is closed, Ctrl+C, SIGTERM or --duration S."};

int runView(const ProbeOptions &options)
{
    // Declared first and so destroyed last: the view, which uses the session's camera object, is
    // gone before the session ends.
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
    QObject::connect(&quit, &QuitOnSignal::interrupted, qApp, &QCoreApplication::quit);
    // A duration of 0 sets no timer, and the window stays until it is closed or a signal comes.
    if (options.duration_ms > 0)
        QTimer::singleShot(options.duration_ms, Qt::PreciseTimer, qApp, &QCoreApplication::quit);
    // Closing the window, a signal and the timer all end this one loop, so each way out passes
    // through the same steps below and counts as success.
    QApplication::exec();
    // The view stops before the camera is closed, so that it does not go on asking a closed camera
    // for frames.
    view.stop();
    camera->CameraClose();
    return ExitCode::Ok;
}
