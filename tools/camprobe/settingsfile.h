// SPDX-License-Identifier: Apache-2.0
// Reading a file camprobe is given to read (a settings object, a saved set
// of controls) the way the driver reads the face configuration: a regular
// file only, of bounded size, opened without blocking, so that a FIFO, a
// device such as /dev/zero or a huge file is refused at once with a reason.
#ifndef CAMPROBE_SETTINGSFILE_H
#define CAMPROBE_SETTINGSFILE_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The driver's own limit for its configuration file; a settings object is a
// few hundred bytes.
constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;

// The whole file; false with one line in error ("<what> <path>: ...").
bool readSettingsFile(const QString &what, const QString &path, QByteArray *bytes, QString *error);

// The file as one JSON object; false with one line in error.
bool readJsonObjectFile(const QString &what, const QString &path, QJsonObject *object,
                        QString *error);

#endif  // CAMPROBE_SETTINGSFILE_H
