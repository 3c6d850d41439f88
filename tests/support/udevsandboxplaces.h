// The driver's fixed udev places as a test inside udevsandbox sees them, and
// the check that it is there: writing them is only safe in a mount
// namespace of the test's own, where they are throw-away copies.
#ifndef UDEVSANDBOXPLACES_H
#define UDEVSANDBOXPLACES_H

#include <QDir>
#include <QFileInfo>
#include <QString>

const QString kUdevDir = QStringLiteral("/run/udev/data");
const QString kByIdDir = QStringLiteral("/dev/v4l/by-id");
const QString kDevDir = QStringLiteral("/dev");

inline bool insideUdevSandbox(QString *why)
{
    const QString mine = QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget();
    const QString init = QFileInfo(QStringLiteral("/proc/1/ns/mnt")).symLinkTarget();
    if (mine.isEmpty() || mine == init) {
        *why = QStringLiteral("not inside udevsandbox");
        return false;
    }
    for (const QString &dir : {kUdevDir, kByIdDir, kDevDir}) {
        if (!QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
            *why = dir + QStringLiteral(" is not writable: not inside udevsandbox");
            return false;
        }
    }
    // udevsandbox starts them empty; a machine's own database never is.
    for (const QString &dir : {kUdevDir, kByIdDir}) {
        if (!QDir(dir).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden
                               | QDir::NoDotAndDotDot)) {
            *why = dir + QStringLiteral(" is not empty: not a fresh udevsandbox");
            return false;
        }
    }
    return true;
}

#endif  // UDEVSANDBOXPLACES_H
