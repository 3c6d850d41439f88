// SPDX-License-Identifier: Apache-2.0
#include "openfailure.h"

#include "ownedhandles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "PID (name)" of every other process with node open, read from /proc. The
// file is matched by device and inode, not by path: a process in another
// mount namespace may hold another file under the same path.
QStringList holdersOf(const QString &node)
{
    QStringList holders;
    struct stat wanted {
    };
    if (::stat(QFile::encodeName(node).constData(), &wanted) != 0)
        return holders;
    const QString self = QString::number(::getpid());
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        if (pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QStringList entries =
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : entries) {
            struct stat held {
            };
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &held) != 0
                || held.st_dev != wanted.st_dev || held.st_ino != wanted.st_ino)
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            const QString name = comm.open(QIODevice::ReadOnly)
                                   ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                   : QStringLiteral("?");
            holders << QStringLiteral("%1 (%2)").arg(pid, name);
            break;
        }
    }
    return holders;
}
}  // namespace

QString whyNotOpened(const QString &node)
{
    const QByteArray path = QFile::encodeName(node);
    struct stat status {
    };
    if (::stat(path.constData(), &status) != 0)
        return errorText(errno);
    // The same access the capture asks for.
    if (!UniqueFd(::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)).valid()) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return QStringLiteral("%1 (camera nodes usually belong to the group 'video': is "
                                  "this user in it?)")
                .arg(errorText(error));
        return errorText(error);
    }
    // Holders first: whatever the node is, another process that has it open
    // is the likeliest reason (the project's virtual camera serves regular
    // files as nodes and locks them as the kernel's driver claims its own).
    const QStringList holders = holdersOf(node);
    if (!holders.isEmpty())
        return QStringLiteral("%1: in use by %2")
            .arg(errorText(EBUSY), holders.join(QStringLiteral(", ")));
    if (!S_ISCHR(status.st_mode))
        return S_ISREG(status.st_mode) ? QStringLiteral("not a device node but a regular file")
                                       : QStringLiteral("not a device node");
    return QStringLiteral("the node opens, but the driver could not start a video capture on it "
                          "(not a camera's capture node, or held by another program)");
}
