// The commands of camprobe. Each returns the process exit code.
#ifndef CAMPROBE_COMMANDS_H
#define CAMPROBE_COMMANDS_H

#include "camerainterface.h"

#include <QString>
#include <QVector>

class PluginSession;
struct ProbeOptions;

int runList(const ProbeOptions &options);
int runFormats(const ProbeOptions &options);
int runControls(const ProbeOptions &options);
int runGrab(const ProbeOptions &options);  // grab and set
int runRecord(const ProbeOptions &options);
int runWatch(const ProbeOptions &options);
// Needs a QApplication.
int runView(const ProbeOptions &options);

// Shared by the commands: loads the plug-in and gives the camera --camera
// names, else every camera found (all) or the first; on failure prints the
// reason, sets *exitCode and gives none.
QVector<_cameraInfo> pickCameras(PluginSession &session, const ProbeOptions &options, bool all,
                                 int *exitCode);
// "SERIAL (NODE)", as every message names a camera.
QString cameraLabel(const _cameraInfo &info);

#endif  // CAMPROBE_COMMANDS_H
