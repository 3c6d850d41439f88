// SPDX-License-Identifier: Apache-2.0
// The technician's controls: any control a camera's node has, set by name on
// the node itself (`set --control NAME=VALUE`), every writable control saved
// as JSON (`controls --save FILE`) and put back (`set --restore FILE`). These
// bypass the driver on purpose: the contract reaches six parameters only,
// and a real camera needs others first (automatic exposure off before an
// exposure time takes).
#ifndef CAMPROBE_CONTROLSETTINGS_H
#define CAMPROBE_CONTROLSETTINGS_H

#include "v4l2device.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// One value for one control, by name as `controls` prints it; the value as
// given: a number, or for a menu an entry's number or name, for a boolean
// also true or false.
struct ControlAssignment {
    QString name;
    QString value;
};

// A menu's entries as "1 Manual Mode, 3 Aperture Priority Mode".
QString menuText(const DeviceControl &control);

// Splits "NAME=VALUE"; false with one line in error.
bool parseControlAssignment(const QString &text, ControlAssignment *assignment, QString *error);

// The control an assignment names and the number it asks for; false with one
// line in error naming what the camera has.
bool resolveControl(const QVector<DeviceControl> &controls, const ControlAssignment &assignment,
                    const DeviceControl **control, int32_t *value, QString *error);

// What one value written on the node became.
struct ControlWrite {
    QString shown;  // "auto_exposure=1"
    QString name;
    int32_t sent = 0;
    QString refusal;  // the system's reason when the camera refused the write
    bool hasValue = false;
    int64_t value = 0;  // what the camera holds after the write
    bool clamped = false;
    bool inactive = false;
    QString item;  // the menu entry's name of value, for menus

    bool taken() const { return refusal.isEmpty() && hasValue && value == sent; }
    QString text() const;
    QJsonObject json() const;
};

// Writes value on the node and reads the control back.
ControlWrite writeControl(const V4l2Device &device, const DeviceControl &control, int32_t value,
                          const QString &shown);

// The controls a saved file can put back: those that hold a value and may
// be written.
bool isSavable(const DeviceControl &control);
// The saved file's object: the camera and every savable control's value.
QJsonObject savedControls(const QString &serial, const QString &node,
                          const QVector<DeviceControl> &controls);

// One restore: each saved value written in an order that works, automatic
// modes before the values they lock, then each read back.
struct RestoreResult {
    QVector<ControlWrite> writes;
    QVector<ControlWrite> skipped;  // saved values the camera has no writable control for
    QStringList notTaken;           // "gain (the camera has 64)", one per value that did not take
    QStringList locked;             // values an automatic mode keeps the camera from taking
    int saved = 0;
};
// Checks a saved file's object; false with one line in error.
bool checkSavedControls(const QString &path, const QJsonObject &saved, QString *error);
RestoreResult restoreControls(const V4l2Device &device, const QJsonObject &saved);

#endif  // CAMPROBE_CONTROLSETTINGS_H
