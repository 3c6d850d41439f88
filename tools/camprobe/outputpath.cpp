// SPDX-License-Identifier: Apache-2.0
#include "outputpath.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Tests whether an output file can be written, cheapest check first: the name's ending, then that
// the path is no directory, then a real open. The open mode leaves existing content alone, and a
// file the probe itself created is removed again.
bool checkOutputPath(const QString &what, const QString &path, const QStringList &suffixes,
                     QString *error)
{
    const QFileInfo info(path);
    const bool named = std::any_of(suffixes.begin(), suffixes.end(), [&](const QString &suffix) {
        return path.endsWith(suffix, Qt::CaseInsensitive);
    });
    if (!named) {
        QStringList choices = suffixes;
        // suffixes must hold at least one entry. Three of them read as ".a, .b or .c".
        const QString last = choices.takeLast();
        *error = QStringLiteral("%1 %2: the name must end in %3")
                     .arg(what, path,
                          choices.isEmpty()
                              ? last
                              : choices.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last);
        return false;
    }
    if (info.isDir()) {
        *error = QStringLiteral("%1 %2: is a directory").arg(what, path);
        return false;
    }
    // Opening is the only reliable test: permissions, read-only mounts and
    // missing directories all show up here.
    QFile file(path);
    const bool existed = file.exists();
    // Append keeps WriteOnly from truncating. NewOnly fails if the file has appeared since the
    // check, so the removal below cannot hit someone else's file.
    const QIODevice::OpenMode mode = existed ? QIODevice::WriteOnly | QIODevice::Append
                                             : QIODevice::WriteOnly | QIODevice::NewOnly;
    if (!file.open(mode)) {
        *error = QStringLiteral("%1 %2: cannot be written: %3").arg(what, path, file.errorString());
        return false;
    }
    file.close();
    if (!existed)
        file.remove();
    return true;
}
