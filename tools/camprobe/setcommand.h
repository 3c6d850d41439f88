// SPDX-License-Identifier: Apache-2.0
// set: image parameters and settings objects sent through the plug-in,
// controls written on the node, each read back, then one frame as grab
// takes it.
#ifndef CAMPROBE_SETCOMMAND_H
#define CAMPROBE_SETCOMMAND_H

#include "commandentry.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

struct ProbeOptions;

extern const CommandEntry kSetCommand;

int runSet(const ProbeOptions &options);

// What the driver would make of a settings object other than what it says:
// keys it does not read, and values it turns into 0 or false. One line each,
// naming the file at path.
QStringList settingsProblems(const QString &path, const QJsonObject &settings);

#endif  // CAMPROBE_SETCOMMAND_H
