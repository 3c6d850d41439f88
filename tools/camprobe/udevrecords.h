// SPDX-License-Identifier: Apache-2.0
// What camprobe reads of the udev database beside what the plug-in reports:
// the model name, USB ids, path and speed of the cameras it lists, and why a
// scan found none. It walks the records through the driver's own scan
// rules (udevscan.h), so its account is the plug-in's.
#ifndef CAMPROBE_UDEVRECORDS_H
#define CAMPROBE_UDEVRECORDS_H

#include <QString>
#include <QStringList>

// A listed camera's USB device as its udev record and sysfs describe it;
// an empty text where they say nothing.
struct UsbDeviceDetails {
    QString model;      // as udev spells it for people: ID_MODEL_ENC decoded, else ID_MODEL
    QString vendorId;   // ID_VENDOR_ID
    QString productId;  // ID_MODEL_ID
    QString path;       // ID_PATH: the controller and the chain of ports
    QString port;       // the kernel's name of the device, bus-port.port, from sysfs
    int speedMbps = 0;  // from sysfs; 0 when not known
};

// The details of the camera the scan lists under this descriptor serial and
// device node; of the first under the serial when none has that node (the
// links changed since the plug-in's scan). Twins share a serial, not a node.
UsbDeviceDetails usbDeviceOf(const QString &serial, const QString &deviceNode);

// Why a scan finds no camera: the first line says what is missing, each
// further line names one USB device record and why the scan passed it over.
QStringList whyNoCamera();

// One line per USB device record the scan passed over, newest first: the
// record, its model and serial, and why (the plug-in lists only models that
// name "camera" or "webcam" and have a video node).
QStringList passedOverRecords();

#endif  // CAMPROBE_UDEVRECORDS_H
