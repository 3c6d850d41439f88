// SPDX-License-Identifier: Apache-2.0
// Questions to a camera's device node, straight through V4L2: the formats,
// sizes and rates it offers, the format and rate it runs at, and its
// controls with their ranges and values. Nothing here changes the device or
// its stream, so a node that a host is streaming from answers as well (the
// kernel lets any opener ask); the one exception is setControl, which the
// technician's `set --control` and `set --restore` ask for by name.
#ifndef CAMPROBE_V4L2DEVICE_H
#define CAMPROBE_V4L2DEVICE_H

#include "ownedhandles.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

struct FrameSize {
    int width = 0;
    int height = 0;
    QVector<double> rates;  // frames per second, as the device lists them
};

struct PixelFormat {
    uint32_t fourcc = 0;
    QString description;
    bool compressed = false;
    QVector<FrameSize> sizes;  // discrete sizes; a stepwise range is given by its ends
};

// The format and rate the device is set to now.
struct CurrentFormat {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    double rate = 0;  // 0 when the device does not say
};

struct MenuItem {
    int64_t value = 0;
    QString name;
};

struct DeviceControl {
    uint32_t id = 0;
    QString label;  // as the device names it, "Exposure Time, Absolute"
    QString name;   // the label as a key, "exposure_time_absolute"
    QString type;   // "int", "bool", "menu", "button", ...
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 0;
    int64_t defaultValue = 0;
    bool hasValue = false;  // false for write-only controls and buttons
    int64_t value = 0;
    QStringList flags;  // "inactive", "read-only", ...
    bool inactive = false;
    QVector<MenuItem> menu;
};

class V4l2Device
{
public:
    V4l2Device() = default;

    // Opens node for questions; false with the system's reason in error.
    bool open(const QString &node, QString *error);

    QVector<PixelFormat> formats() const;
    bool currentFormat(CurrentFormat *format) const;
    QVector<DeviceControl> controls() const;
    // One control as it is now; false when the device has no such control.
    bool control(uint32_t id, DeviceControl *control) const;
    // Sets a control on the node itself (VIDIOC_S_CTRL), bypassing any
    // driver that has the camera open; false with the system's reason.
    bool setControl(uint32_t id, int32_t value, QString *error) const;

private:
    UniqueFd fd;
};

QString fourccText(uint32_t fourcc);

// The frame rate the device at node is set to (VIDIOC_G_PARM); 0 when it
// does not open or does not say.
double configuredRate(const QString &node);

#endif  // CAMPROBE_V4L2DEVICE_H
