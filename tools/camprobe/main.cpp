// SPDX-License-Identifier: Apache-2.0
// camprobe: a small host for the camera plug-in, for trying a camera by hand
// and for the end-to-end tests. It reaches the driver only as the host
// application does, through QPluginLoader and CameraInterface; what the
// contract does not tell, it asks the device node and the udev records for
// itself. Each command family runs from its own file.
#include "exitcodes.h"
#include "formatscontrolscommands.h"
#include "grabrecordcommands.h"
#include "listcommand.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "quietlibraries.h"
#include "setcommand.h"
#include "viewcommand.h"
#include "watchcommand.h"

#include <QApplication>
#include <QCoreApplication>

namespace {
const char kSelectTimeoutVariable[] = "OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT";

// Without one of these the window system plug-in cannot start, and Qt
// would end the process with an abort.
bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("camprobe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAMPROBE_VERSION));

    ProbeOptions options;
    {
        // Every command but view runs without a window system.
        QCoreApplication app(argc, argv);
        const ParseResult parsed = parseProbeOptions(QCoreApplication::arguments(), &options);
        if (parsed.status == ParseResult::Exit)
            return parsed.exitCode;
        if (options.quiet)
            silenceLibraries();
        // OpenCV's read waits this many seconds for a frame that does not
        // come, and closing a camera waits for that read: at its default of
        // 10 s, a grab that gave up after --timeout would hang on for the
        // rest. camprobe measures its own time-outs, so the read may give up
        // every second; a user's own setting stands.
        if (qEnvironmentVariableIsEmpty(kSelectTimeoutVariable))
            qputenv(kSelectTimeoutVariable, "1");
        switch (options.command) {
        case Command::List:
            return runList(options);
        case Command::Formats:
            return runFormats(options);
        case Command::Controls:
            return runControls(options);
        case Command::Grab:
            return runGrab(options);
        case Command::Set:
            return runSet(options);
        case Command::Record:
            return runRecord(options);
        case Command::Watch:
            return runWatch(options);
        case Command::View:
            break;
        }
    }
    if (!displayAvailable()) {
        printError(
            QStringLiteral("view needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
        return ExitCode::NoDisplay;
    }
    // The window draws no OpenGL, so the GL driver need not be loaded at all.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    return runView(options);
}
