// SPDX-License-Identifier: Apache-2.0
// Discovery on the udev database: which USB device records it lists and in
// what order, how it looks a key up in a record, which records it takes for
// cameras, which by-id or by-path link gives a camera its device node, and
// the descriptors FindCameras answers. The plug-in's scan and camprobe's
// account of a scan both walk the records through here, so the two cannot
// disagree.
#ifndef UDEVSCAN_H
#define UDEVSCAN_H

#include "camerainterface.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QStringRef>
#include <QVector>

#include <functional>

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

// The value of key in a record's text as discovery reads it: from the first
// line that contains key anywhere in it (so "ID_MODEL" can meet an
// "ID_MODEL_ID" line first), the text after that line's last '=', or the
// whole line without one. False when no line contains key.
bool lookUpKey(const QString &text, QLatin1String key, QStringRef &value);

// The value of the property key as udev writes it, on a line "E:key=value"
// of its own; false when the record has no such line.
bool lookUpProperty(const QString &text, QLatin1String key, QStringRef &value);

// Set to "1", the scan also takes a USB device whose model text names no
// camera when the device declares a video-class control interface
// (ID_USB_INTERFACES holding ":0e01"). Read at every scan.
constexpr char kListVideoClassVariable[] = "ANALOGCAMERA_LIST_VIDEO_CLASS";

// What the walk made of one listed record, in the listing's order.
struct UsbRecordVisit {
    enum Outcome {
        NotRegular,  // a link to something other than a regular file
        Unreadable,  // it did not open or read
        NoModel,     // no line contains "ID_MODEL"
        NotCamera,   // the model text has neither "Camera" nor "WebCam" (nor, when
                     // kListVideoClassVariable is set, a video-class interface)
        NoSerial,    // a candidate without a line containing "ID_SERIAL"
        NoLink,      // a candidate without an "index0" link naming its serial
        Camera,      // a candidate with a device node: the scan lists it
    };
    Outcome outcome = Unreadable;
    const ScanDirEntry *record = nullptr;
    QString text;       // the record's text, as far as it was read
    QStringRef model;   // the model text looked up (into text)
    QString serial;     // candidates with a serial
    int index = -1;     // candidates: their index, used up even when dropped
    bool face = false;  // candidates: the first of the scan
    // Candidates: matching by-id entries that are no symbolic link, each of
    // which the scan logs and passes over.
    int notLinks = 0;
    QString deviceNode;  // Camera: "/dev/" and the last piece of the link's target
};

// Walks the USB device records ("c189:*") of udevDataDir and the links of
// byIdDir as one discovery scan does, calling visit once per listed record.
// Where candidates of the scan share a serial text (twin cameras without a
// serial number, to which udev gives one by-id name), or a candidate has more
// than one video function (each function's first node gets the one by-id
// name), it takes its node from the lowest interface's link in byPathDir
// named after its own record's ID_PATH instead, when it has one. The visit's
// references hold only during the call.
void walkUsbRecords(const QString &udevDataDir, const QString &byIdDir, const QString &byPathDir,
                    const std::function<void(const UsbRecordVisit &)> &visit);

// Stores serial's UTF-8 bytes in info.serial, cut to 255 bytes so that a NUL
// always ends it.
void setDescriptorSerial(_cameraInfo &info, const QString &serial);

// One complete scan: a descriptor for every USB device record in
// udevDataDir whose model names a camera and that has an "index0" link in
// byIdDir (or, for twins that share a serial text and devices with several
// video functions, its own link in byPathDir), in the order of the records'
// listing. Keeps nothing between calls.
QVector<_cameraInfo> scanUsbCameras(const QString &udevDataDir, const QString &byIdDir,
                                    const QString &byPathDir);

#endif  // UDEVSCAN_H
