// The command line of camprobe, checked once into plain values so that the
// commands never see malformed input.
#ifndef CAMPROBE_PROBEOPTIONS_H
#define CAMPROBE_PROBEOPTIONS_H

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

enum class Command { List, Grab, Watch, Set };

// One image parameter of `set`, in command-line order.
struct ParameterRequest {
    enum Kind { Exposure, Gain, Contrast, Sharpness, Gamma, Brightness, Settings };
    Kind kind = Exposure;
    int value = 0;         // all kinds but Settings
    QString file;          // Settings: where the object came from
    QJsonObject settings;  // Settings: the object for InitSetting
};

struct ProbeOptions {
    Command command = Command::List;
    QString pluginPath;
    bool json = false;
    QString camera;  // index or serial; empty: the first found
    bool colour = true;
    int frames = 0;          // 0: no frame limit
    int duration_ms = 0;     // 0: no time limit
    int timeout_ms = 10000;  // give up after this long without a frame
    QString snapshot;
    bool progress = false;  // force live progress even off a terminal
    bool noProgress = false;
    QVector<ParameterRequest> parameters;
};

struct ParseResult {
    enum Status { Run, Exit } status = Run;
    int exitCode = 0;
};

// Parses arguments; prints help, the version or one error line itself and
// then answers Exit with the code to leave with.
ParseResult parseProbeOptions(const QStringList &arguments, ProbeOptions *options);

#endif  // CAMPROBE_PROBEOPTIONS_H
