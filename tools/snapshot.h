// Writing the last grabbed frame as a PNG file.
#ifndef CAMPROBE_SNAPSHOT_H
#define CAMPROBE_SNAPSHOT_H

#include <QString>

// Whether path can take the snapshot, tried before any grabbing so that a bad
// path costs nothing. Leaves an existing file as it is and removes what it
// created. On failure error holds one line naming the path.
bool checkSnapshotPath(const QString &path, QString *error);

// Writes width x height pixels of channels bytes each (4: BGRA, 1: grey) as PNG.
bool writeSnapshot(const QString &path, const unsigned char *pixels, int width, int height,
                   int channels, QString *error);

#endif  // CAMPROBE_SNAPSHOT_H
