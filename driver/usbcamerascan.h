// Discovery of USB video-class cameras from the udev database and the
// by-id links of the video device nodes.
#ifndef USBCAMERASCAN_H
#define USBCAMERASCAN_H

#include "camerainterface.h"
#include "usbrecordscan.h"

#include <QString>
#include <QVector>

// Stores serial's UTF-8 bytes in info.serial, cut to 255 bytes so that a NUL
// always ends it.
void setDescriptorSerial(_cameraInfo &info, const QString &serial);

// One complete scan: a descriptor for every USB device record in
// udevDataDir whose model names a camera and that has an "index0" link in
// byIdDir (or, for twins that share a serial text, its own link in
// byPathDir), in the order of the records' listing. Keeps nothing between
// calls.
QVector<_cameraInfo> scanUsbCameras(const QString &udevDataDir, const QString &byIdDir,
                                    const QString &byPathDir);

#endif  // USBCAMERASCAN_H
