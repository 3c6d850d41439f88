// SPDX-License-Identifier: Apache-2.0
// The command line of camprobe, checked once into plain values so that the
// commands never see malformed input.
#ifndef CAMPROBE_PROBEOPTIONS_H
#define CAMPROBE_PROBEOPTIONS_H

#include "commandentry.h"
#include "controlsettings.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct ImageParameter;

// One request of `set`, in command-line order: an image parameter or a
// settings object for InitSetting, both through the plug-in; or a control
// or a saved set of controls, written on the node itself.
struct ParameterRequest {
    enum Kind { Parameter, Settings, Control, Restore } kind = Parameter;
    const ImageParameter *parameter = nullptr;  // Parameter
    int value = 0;                              // Parameter
    QString file;                               // Settings, Restore: where the object came from
    QJsonObject settings;       // Settings: for InitSetting; Restore: the saved file
    ControlAssignment control;  // Control
};

struct ProbeOptions {
    Command command = Command::List;
    QString pluginPath;
    bool quiet = false;  // no lines from the driver or OpenCV
    bool json = false;
    QString camera;  // index, serial or device node; empty: the first found
    bool colour = true;
    int frames = 0;          // 0: no frame limit
    int duration_ms = 0;     // 0: no time limit
    int timeout_ms = 10000;  // give up after this long without a frame
    QString snapshot;
    QString recording;      // record: the AVI file
    bool progress = false;  // force live progress even off a terminal
    bool noProgress = false;
    bool actualSize = false;  // view: pixel for pixel rather than fitted to the window
    QVector<ParameterRequest> parameters;
    QString saveControls;  // controls --save: the JSON file
};

struct ParseResult {
    enum Status { Run, Exit } status = Run;
    int exitCode = 0;
};

// Parses arguments; prints help, the version or one error line itself and
// then answers Exit with the code to leave with.
ParseResult parseProbeOptions(const QStringList &arguments, ProbeOptions *options);

#endif  // CAMPROBE_PROBEOPTIONS_H
