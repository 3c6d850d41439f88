/*
 * Checks the suffix, then for a directory, then by a trial open, so a wrongly named path is
 * refused before anything is created.
 */
#include "outputpath.h"

#include <QFile>
#include <QFileInfo>

bool checkOutputPath(const QString &what, const QString &path, const QString &suffix,
                     QString *error)
{
    const QFileInfo info(path);
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) {
        *error = QStringLiteral("%1 %2: the name must end in %3").arg(what, path, suffix);
        return false;
    }
    if (info.isDir()) {
        *error = QStringLiteral("%1 %2: is a directory").arg(what, path);
        return false;
    }
    // Opening is the only reliable test: permissions, read-only mounts and
    // missing directories all show up here.
    QFile file(path);
    // Asked before the open, which may create the file. Append keeps existing contents from being
    // truncated; NewOnly fails if the file has appeared meanwhile, so remove() below deletes only
    // what this call made.
    const bool existed = file.exists();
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
