// The driver's log lines: Qt's message log, category "default", with no file,
// line or function recorded whatever the build type, items unquoted.
#ifndef DRIVERLOG_H
#define DRIVERLOG_H

#include <QDebug>
#include <QMessageLogger>

inline QDebug driverDebug()
{
    return QMessageLogger(nullptr, 0, nullptr).debug().noquote();
}

inline QDebug driverInfo()
{
    return QMessageLogger(nullptr, 0, nullptr).info().noquote();
}

inline QDebug driverWarning()
{
    return QMessageLogger(nullptr, 0, nullptr).warning().noquote();
}

#endif  // DRIVERLOG_H
