// Writing the last grabbed frame as a PNG file.
#ifndef CAMPROBE_SNAPSHOT_H
#define CAMPROBE_SNAPSHOT_H

#include <QString>

// Writes width x height pixels of channels bytes each (4: BGRA, 1: grey) as PNG.
bool writeSnapshot(const QString &path, const unsigned char *pixels, int width, int height,
                   int channels, QString *error);

#endif  // CAMPROBE_SNAPSHOT_H
