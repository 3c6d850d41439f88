// SPDX-License-Identifier: Apache-2.0
// The driver's fixed udev places as a test inside udevsandbox sees them, the
// check that it is there and their wipe: writing them is only safe in a mount
// namespace of the test's own, where they are throw-away copies.
#ifndef UDEVSANDBOXPLACES_H
#define UDEVSANDBOXPLACES_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

const QString kUdevDir = QStringLiteral("/run/udev/data");
const QString kByIdDir = QStringLiteral("/dev/v4l/by-id");
const QString kByPathDir = QStringLiteral("/dev/v4l/by-path");
const QString kDevDir = QStringLiteral("/dev");

inline bool insideUdevSandbox(QString *why)
{
    const QString mine = QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget();
    const QString init = QFileInfo(QStringLiteral("/proc/1/ns/mnt")).symLinkTarget();
    if (mine.isEmpty() || mine == init) {
        *why = QStringLiteral("not inside udevsandbox");
        return false;
    }
    for (const QString &dir : {kUdevDir, kByIdDir, kByPathDir, kDevDir}) {
        if (!QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable()) {
            *why = dir + QStringLiteral(" is not writable: not inside udevsandbox");
            return false;
        }
    }
    // udevsandbox starts them empty; a machine's own database never is.
    for (const QString &dir : {kUdevDir, kByIdDir, kByPathDir}) {
        if (!QDir(dir).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden
                               | QDir::NoDotAndDotDot)) {
            *why = dir + QStringLiteral(" is not empty: not a fresh udevsandbox");
            return false;
        }
    }
    return true;
}

// Records, links and the placeholder nodes a fixture left behind; real
// device nodes (bind-mounted into the sandbox) are not regular files.
inline void wipeUdevPlaces()
{
    for (const QString &dir : {kUdevDir, kByIdDir, kByPathDir}) {
        QDir d(dir);
        for (const QString &name :
             d.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(d.filePath(name));
    }
    QDir dev(kDevDir);
    for (const QString &name :
         dev.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files)) {
        struct stat st;
        const QByteArray path = QFile::encodeName(dev.filePath(name));
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            QFile::remove(dev.filePath(name));
    }
}

#endif  // UDEVSANDBOXPLACES_H
