// SPDX-License-Identifier: Apache-2.0
// Writing the last grabbed frame in the format its file name asks for.
#ifndef CAMPROBE_SNAPSHOT_H
#define CAMPROBE_SNAPSHOT_H

#include <QString>
#include <QStringList>

// The endings a snapshot's name may have: PNG (lossless) or JPEG.
inline QStringList snapshotSuffixes()
{
    return {QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg")};
}

// Writes width x height pixels of channels bytes each (4: BGRA, 1: grey) as
// PNG or JPEG, as the name ends; the alpha channel is dropped for JPEG.
bool writeSnapshot(const QString &path, const unsigned char *pixels, int width, int height,
                   int channels, QString *error);

#endif  // CAMPROBE_SNAPSHOT_H
