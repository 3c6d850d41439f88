// SPDX-License-Identifier: Apache-2.0
// The driver's log lines: Qt's message log under the driver's categories
// (camerahost.h names them), with no file, line or function recorded whatever
// the build type, items unquoted.
#ifndef DRIVERLOG_H
#define DRIVERLOG_H

#include <QDebug>
#include <QLoggingCategory>
#include <QMessageLogger>

// The discovery scan: the udev records and links it reads.
Q_DECLARE_LOGGING_CATEGORY(discoveryLog)
// The presence watch: a camera's loss and return.
Q_DECLARE_LOGGING_CATEGORY(watchLog)
// The lifecycle operations: those called where they cannot run as asked.
Q_DECLARE_LOGGING_CATEGORY(lifecycleLog)

// A category that is off gives a stream that writes nothing.
inline QDebug driverDebug(const QLoggingCategory &category)
{
    return QMessageLogger(nullptr, 0, nullptr).debug(category).noquote();
}

inline QDebug driverInfo(const QLoggingCategory &category)
{
    return QMessageLogger(nullptr, 0, nullptr).info(category).noquote();
}

inline QDebug driverWarning(const QLoggingCategory &category)
{
    return QMessageLogger(nullptr, 0, nullptr).warning(category).noquote();
}

#endif  // DRIVERLOG_H
