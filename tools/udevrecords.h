// What camprobe reads of the udev database itself, next to what the plug-in
// reports: the model names of the cameras it lists, and why a scan found
// none. It reads the same places the plug-in scans, as plain files.
#ifndef CAMPROBE_UDEVRECORDS_H
#define CAMPROBE_UDEVRECORDS_H

#include <QString>
#include <QStringList>

// The model of the USB device whose udev record carries this serial, as
// udev spells it for people (ID_MODEL_ENC decoded, else ID_MODEL); empty
// when no record has it.
QString modelOfSerial(const QString &serial);

// Why a scan finds no camera: the first line says what is missing, each
// further line names one USB device record that was skipped and the reason.
QStringList whyNoCamera();

#endif  // CAMPROBE_UDEVRECORDS_H
