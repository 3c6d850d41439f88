// SPDX-License-Identifier: Apache-2.0
#include "setcommand.h"

#include "camerahost.h"
#include "grabrecordcommands.h"
#include "parameterreadback.h"
#include "probeoptions.h"

const CommandEntry kSetCommand = {
    Command::Set, "set", "", "Send image parameters to a camera, take one frame.",
    "Opens a camera, sends the image parameters in the order given, takes one\n"
    "frame and reports it. The values are requests the device may clamp or\n"
    "refuse, and the driver reads nothing back; so camprobe reads each value\n"
    "back from the device node after the plug-in sent it, and says when it\n"
    "was clamped, lies outside the camera's own range, or lands in a control\n"
    "that is inactive (the exposure time while automatic exposure is on).\n"
    "--control NAME=VALUE and --restore FILE reach every control the node has\n"
    "(automatic exposure, white balance, ...): they bypass the driver, written\n"
    "by camprobe on the node itself, as a technician's tool may and no host\n"
    "can; each is read back, and one the camera did not take ends with exit 9."};

int runSet(const ProbeOptions &options)
{
    // Only the sending and reading back are given here, as a callback that grabAfter runs with the
    // camera and its node. It holds options by reference, so it must not be kept beyond this call.
    return grabAfter(options, [&options](CameraInterface *camera, const QString &node) {
        return sendAndReadBack(camera, node, options.parameters, options.json);
    });
}

// An empty list means nothing to report. The settings are only inspected, never changed.
QStringList settingsProblems(const QString &path, const QJsonObject &settings)
{
    QStringList problems;
    QStringList known;
    for (const SettingsKeyEntry &entry : kSettingsKeys)
        known << QString::fromLatin1(entry.name);
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        // Stays null when no table entry has exactly this name; the comparison is case-sensitive.
        const SettingsKeyEntry *entry = nullptr;
        for (const SettingsKeyEntry &candidate : kSettingsKeys) {
            if (it.key() == QLatin1String(candidate.name))
                entry = &candidate;
        }
        if (!entry) {
            problems << QStringLiteral("settings %1: key \"%2\" is not one the driver reads "
                                       "(%3); it is ignored")
                            .arg(path, it.key(), known.join(QStringLiteral(", ")));
            // An unknown key has no expected type to check its value against, so it gives one line
            // at most.
            continue;
        }
        const QJsonValue value = it.value();
        // toInt() answers 0 for anything but a whole number within int's range. So 2.5 gives 0,
        // which differs from 2.5 and is reported below, while 3.0 gives 3 and passes. A string
        // also gives 0 and is caught by isDouble(), which keeps it apart from a real 0.
        const int number = value.toInt(0);
        // Only JSON's own true and false pass for a flag: 1 and "true" are both reported.
        if (entry->flag && !value.isBool())
            problems << QStringLiteral("settings %1: \"%2\" is not true or false; the driver "
                                       "sends false")
                            .arg(path, it.key());
        else if (!entry->flag && (!value.isDouble() || double(number) != value.toDouble()))
            problems << QStringLiteral("settings %1: \"%2\" is not a whole number; the driver "
                                       "sends 0")
                            .arg(path, it.key());
    }
    return problems;
}
