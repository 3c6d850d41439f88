// SPDX-License-Identifier: Apache-2.0
// The files camprobe writes (a snapshot, a recording), checked before any
// camera is opened so that a bad path costs nothing.
#ifndef CAMPROBE_OUTPUTPATH_H
#define CAMPROBE_OUTPUTPATH_H

#include <QString>
#include <QStringList>

// Whether path, whose name must end in one of suffixes, can be written. Leaves an
// existing file as it is and removes what it created. On failure error
// holds one line naming what the file is for and the path.
bool checkOutputPath(const QString &what, const QString &path, const QStringList &suffixes,
                     QString *error);

#endif  // CAMPROBE_OUTPUTPATH_H
