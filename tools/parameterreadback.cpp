/*
 * Sends the requests to the camera in order and compares what its controls then hold with what was
 * sent. The values are read through a separate descriptor on the device node, not through the
 * camera object. valuesOf turns each request into a list that serves twice: for range warnings
 * before sending and for reading back afterwards. When the node cannot be opened, the requests are
 * still sent and only these checks are dropped.
 */
#include "parameterreadback.h"

#include "camerainterface.h"
#include "imageparameters.h"
#include "probeoutput.h"
#include "v4l2device.h"

#include <QStringList>

#include <linux/videodev2.h>

namespace {
// One value as it goes to the camera: the parameter, the value and how the
// request names it.
struct SentValue {
    const ImageParameter *parameter;
    int value;
    QString shown;  // "gain=100", "settings gain=12"
};

// The values a request sends: its own, or those of the settings keys that
// reach a control, in the order InitSetting applies them.
QVector<SentValue> valuesOf(const ParameterRequest &request)
{
    // A request with a parameter gives exactly one value, which sendAndReadBack relies on when it
    // takes the first.
    if (request.parameter)
        return {{request.parameter, request.value,
                 QStringLiteral("%1=%2")
                     .arg(QLatin1String(request.parameter->name))
                     .arg(request.value)}};
    QVector<SentValue> values;
    for (const SettingsKeyEntry &entry : kSettingsKeys) {
        const QLatin1String key(entry.name);
        const ImageParameter *parameter = parameterOfSettingsKey(entry.key);
        if (!parameter || !request.settings.contains(key))
            continue;
        // What toInt cannot convert counts as 0. The list stays empty when no key in the settings
        // reaches a control.
        const int value = request.settings.value(key).toInt(0);
        values.append({parameter, value, QStringLiteral("settings %1=%2").arg(key).arg(value)});
    }
    return values;
}

void warnOutsideRange(const V4l2Device &device, const SentValue &sent)
{
    DeviceControl control;
    // No warning for a missing control here; readBack reports it.
    if (!device.control(sent.parameter->control, &control))
        return;
    if (sent.value < control.minimum || sent.value > control.maximum)
        printWarning(QStringLiteral("%1 is outside the camera's range %2..%3 (%4); it may clamp "
                                    "or refuse it")
                         .arg(sent.shown)
                         .arg(control.minimum)
                         .arg(control.maximum)
                         .arg(control.name));
}

QString readBack(const V4l2Device &device, const SentValue &sent)
{
    DeviceControl control;
    if (!device.control(sent.parameter->control, &control))
        return QStringLiteral("%1: the camera has no such control").arg(sent.shown);
    if (!control.hasValue)
        return QStringLiteral("%1: the camera does not tell its %2").arg(sent.shown, control.name);
    QString line = QStringLiteral("%1: the camera has %2").arg(sent.shown).arg(control.value);
    if (control.value != sent.value) {
        // With a range of 0..255, sending 300 and reading 255 is reported as clamped; sending 100
        // and reading 90 is reported as not the value sent, since 100 was within range.
        if (sent.value < control.minimum || sent.value > control.maximum)
            line += QStringLiteral(", clamped to its range %1..%2")
                        .arg(control.minimum)
                        .arg(control.maximum);
        else
            line += QStringLiteral(", not the value sent (refused or changed by the camera)");
    }
    // Added even when the value matches, because a control can hold a value that has no effect for
    // now.
    if (control.inactive)
        line += QStringLiteral("; %1 is inactive: no effect%2")
                    .arg(control.name, control.id == V4L2_CID_EXPOSURE_ABSOLUTE
                                           ? QStringLiteral(" while automatic exposure is on")
                                           : QString());
    return line;
}
}  // namespace

void sendAndReadBack(CameraInterface *camera, const QString &node,
                     const QVector<ParameterRequest> &requests)
{
    V4l2Device device;
    QString error;
    const bool readable = device.open(node, &error);
    if (!readable)
        printWarning(error + QStringLiteral("; nothing can be read back"));

    // Collected rather than printed in the loop, so the line with all requests comes before the
    // results.
    QStringList sent;
    QStringList readBackLines;
    for (const ParameterRequest &request : requests) {
        const QVector<SentValue> values = valuesOf(request);
        if (readable) {
            // Only warns: the value is sent unchanged, and the read-back shows what the camera
            // made of it.
            for (const SentValue &value : values)
                warnOutsideRange(device, value);
        }
        if (request.parameter) {
            request.parameter->set(camera, request.value);
            sent << values.first().shown;
        } else {
            camera->InitSetting(request.settings);
            sent << QStringLiteral("settings=") + request.file;
        }
        // Read at once: a later request may set the same control again.
        if (readable) {
            for (const SentValue &value : values)
                readBackLines << readBack(device, value);
        }
    }
    printLine(QStringLiteral("requested ") + sent.join(QLatin1Char(' ')));
    for (const QString &line : readBackLines)
        printLine(line);
    if (readable)
        printStatus(QStringLiteral("note: the driver reads nothing back; camprobe read each value "
                                   "from %1 after the plug-in sent it")
                        .arg(node));
}
