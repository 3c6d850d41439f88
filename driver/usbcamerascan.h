// Discovery of USB video-class cameras from the udev database and the
// by-id links of the video device nodes.
#ifndef USBCAMERASCAN_H
#define USBCAMERASCAN_H

#include "camerainterface.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QVector>

// One directory entry as the scan selects it.
struct ScanDirEntry {
    QString name;
    QByteArray nativeName;
    // Of the link's target for a symbolic link, as QFileInfo reports it.
    qint64 mtimeMs = 0;
    bool symLink = false;
    // The entry, or the link's target, is a regular file.
    bool regular = false;
};

// Lists dirPath into entries as QDir::entryInfoList({namePrefix + "*"},
// QDir::Files, QDir::Time) would: regular files and working links to
// anything but a directory, no dot files, the most recently modified first and
// equal times by file name. It reads the times straight from stat(), without
// the time-zone work QDir's sort does per comparison. The prefix is matched
// ignoring case, as QDir's name filters are. A missing or unreadable
// directory gives no entries.
void listFilesNewestFirst(const QString &dirPath, QLatin1String namePrefix,
                          QVector<ScanDirEntry> &entries);

// Stores serial's UTF-8 bytes in info.serial, cut to 255 bytes so that a NUL
// always ends it.
void setDescriptorSerial(_cameraInfo &info, const QString &serial);

// One complete scan: a descriptor for every USB device record in
// udevDataDir whose model names a camera and that has an "index0" link in
// byIdDir, in the order of the records' listing. Keeps nothing between calls.
QVector<_cameraInfo> scanUsbCameras(const QString &udevDataDir, const QString &byIdDir);

#endif  // USBCAMERASCAN_H
