// SPDX-License-Identifier: Apache-2.0
#include "settingsfile.h"

#include "ownedhandles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Words for the refusal message only. A symbolic link needs no case, since open() follows it and
// fstat() describes its target.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
}  // namespace

// Type and size are checked on the opened descriptor, not on the path, so the file that was
// checked is the one that is read, even if the path is replaced meanwhile. Use bytes only after
// true: a file found too large after reading leaves its first part there.
bool readSettingsFile(const QString &what, const QString &path, QByteArray *bytes, QString *error)
{
    const QString prefix = QStringLiteral("%1 %2: ").arg(what, path);
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in the file's place after any check must not
    // hold the open until a writer comes.
    UniqueFd opened(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!opened.valid()) {
        *error = prefix + QStringLiteral("cannot be read: ") + systemError(errno);
        return false;
    }
    QFile file;
    // On failure the descriptor still belongs to opened, which closes it on return. It is released
    // only after this succeeds, so there is one owner at a time.
    if (!file.open(opened.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = prefix + QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    // The QFile closes the descriptor from here on.
    const int fd = opened.release();
    struct stat status {
    };
    if (::fstat(fd, &status) != 0) {
        *error = prefix + QStringLiteral("cannot be read: ") + systemError(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = prefix
               + QStringLiteral("is %1, not a regular file; camprobe reads only regular "
                                "files")
                     .arg(kindOf(status.st_mode));
        return false;
    }
    // Shared by the check before reading and the one after it, so both give the same message.
    const auto tooLarge = [&] {
        *error = prefix
               + QStringLiteral("is larger than %1 bytes (1 MiB), more than a settings "
                                "file holds")
                     .arg(kMaxSettingsFileBytes);
        return false;
    };
    // Refuses a large file before any of it is read. The limit itself is allowed: 1048576 bytes
    // pass, 1048577 do not.
    if (status.st_size > kMaxSettingsFileBytes)
        return tooLarge();
    // One byte more than the limit shows a file that grew since fstat.
    *bytes = file.read(kMaxSettingsFileBytes + 1);
    // read() returns an empty array for an empty file as well as on failure, so only error() tells
    // them apart. An empty file counts as read.
    if (file.error() != QFileDevice::NoError) {
        *error = prefix + QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    if (bytes->size() > kMaxSettingsFileBytes)
        return tooLarge();
    return true;
}

bool readJsonObjectFile(const QString &what, const QString &path, QJsonObject *object,
                        QString *error)
{
    QByteArray bytes;
    // The reason is already in error.
    if (!readSettingsFile(what, path, &bytes, error))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // An empty file ends here, as it holds no JSON value.
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 %2: bad JSON at offset %3: %4")
                     .arg(what, path)
                     .arg(parseError.offset)
                     .arg(parseError.errorString());
        return false;
    }
    // An array such as [1] parses without error, so it has to be refused separately. The caller's
    // object is left untouched on every failure.
    if (!document.isObject()) {
        *error = QStringLiteral("%1 %2: bad JSON: expected an object").arg(what, path);
        return false;
    }
    *object = document.object();
    return true;
}
