// camprobe: a small host for the camera plug-in, for trying a camera by hand
// and for the end-to-end tests. It reaches the driver only as the host
// application does, through QPluginLoader and CameraInterface.
#include "commands.h"
#include "probeoptions.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("camprobe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CAMPROBE_VERSION));

    ProbeOptions options;
    const ParseResult parsed = parseProbeOptions(QCoreApplication::arguments(), &options);
    if (parsed.status == ParseResult::Exit)
        return parsed.exitCode;

    switch (options.command) {
    case Command::List:
        return runList(options);
    case Command::Grab:
    case Command::Set:
        return runGrab(options);
    case Command::Watch:
        return runWatch(options);
    }
    return 0;
}
