// SPDX-License-Identifier: Apache-2.0
#include "parameterreadback.h"

#include "camerainterface.h"
#include "exitcodes.h"
#include "imageparameters.h"
#include "probeoutput.h"
#include "v4l2device.h"

#include <QJsonObject>
#include <QPair>
#include <QStringList>

#include <algorithm>

#include <linux/videodev2.h>

namespace {
// One value as it goes to the camera: the parameter, the value and how the
// request names it.
struct SentValue {
    // Never null for a settings value, because valuesOf drops keys without a parameter; the code
    // below reads its control unchecked.
    const ImageParameter *parameter;
    int value;
    QString shown;  // "gain=100", "settings gain=12"
};

// The values a request sends: its own, or those of the settings keys that
// reach a control, in the order InitSetting applies them.
QVector<SentValue> valuesOf(const ParameterRequest &request)
{
    // Gives exactly one value, which sendAndReadBack counts on when it takes the first.
    if (request.kind == ParameterRequest::Parameter)
        return {{request.parameter, request.value,
                 QStringLiteral("%1=%2")
                     .arg(QLatin1String(request.parameter->name))
                     .arg(request.value)}};
    QVector<SentValue> values;
    // Walks the key table and not the request's object, so the order is the table's and keys the
    // table does not know are left out.
    for (const SettingsKeyEntry &entry : kSettingsKeys) {
        const QLatin1String key(entry.name);
        const ImageParameter *parameter = parameterOfSettingsKey(entry.key);
        if (!parameter || !request.settings.contains(key))
            continue;
        // A value that cannot be read as an integer counts as 0 here.
        const int value = request.settings.value(key).toInt(0);
        values.append({parameter, value, QStringLiteral("settings %1=%2").arg(key).arg(value)});
    }
    return values;
}

// Only warns; the value is sent all the same. It stays silent when the device lacks the control,
// since readBack reports that after the send.
void warnOutsideRange(const V4l2Device &device, const SentValue &sent)
{
    DeviceControl control;
    if (!device.control(sent.parameter->control, &control))
        return;
    // Both ends belong to the range: with 0..255, a value of 255 passes and 256 warns.
    if (sent.value < control.minimum || sent.value > control.maximum)
        printWarning(QStringLiteral("%1 is outside the camera's range %2..%3 (%4); it may clamp "
                                    "or refuse it")
                         .arg(sent.shown)
                         .arg(control.minimum)
                         .arg(control.maximum)
                         .arg(control.name));
}

// One result in both output forms: the text is for the printed lines, the object for the report's
// values.
struct ReadBackLine {
    QString text;
    QJsonObject json;
};

// Asks the device for the control again after the send and compares its value with the one sent. A
// difference is described in the result and does not count as a failure.
ReadBackLine readBack(const V4l2Device &device, const SentValue &sent)
{
    // These defaults are what the early returns hand back: without a control the value stays null
    // and there is no "control" key.
    QJsonObject json{
        {QStringLiteral("asked"), sent.shown}, {QStringLiteral("via"), QStringLiteral("driver")},
        {QStringLiteral("sent"), sent.value},  {QStringLiteral("value"), QJsonValue()},
        {QStringLiteral("clamped"), false},    {QStringLiteral("inactive"), false}};
    DeviceControl control;
    if (!device.control(sent.parameter->control, &control))
        return {QStringLiteral("%1: the camera has no such control").arg(sent.shown), json};
    json.insert(QStringLiteral("control"), control.name);
    if (!control.hasValue)
        return {QStringLiteral("%1: the camera does not tell its %2").arg(sent.shown, control.name),
                json};
    json.insert(QStringLiteral("value"), qint64(control.value));
    json.insert(QStringLiteral("inactive"), control.inactive);
    QString line = QStringLiteral("%1: the camera has %2").arg(sent.shown).arg(control.value);
    if (control.value != sent.value) {
        // Clamping is judged by the value sent. With a range of 0..255, sending 300 and finding
        // 255 is reported as clamped; sending 100 and finding 90 is not, as 100 was allowed.
        if (sent.value < control.minimum || sent.value > control.maximum) {
            line += QStringLiteral(", clamped to its range %1..%2")
                        .arg(control.minimum)
                        .arg(control.maximum);
            json.insert(QStringLiteral("clamped"), true);
        } else {
            line += QStringLiteral(", not the value sent (refused or changed by the camera)");
        }
    }
    // Added even when the value matches, because a control can store a value that has no effect
    // for now.
    if (control.inactive)
        line += QStringLiteral("; %1 is inactive: no effect%2")
                    .arg(control.name, control.id == V4L2_CID_EXPOSURE_ABSOLUTE
                                           ? QStringLiteral(" while automatic exposure is on")
                                           : QString());
    return {line, json};
}

// The controls named by --control, each with its value, before anything is
// sent; false after printing why when one is not the camera's.
bool resolveControls(const V4l2Device &device, const QVector<ParameterRequest> &requests,
                     QVector<QPair<const DeviceControl *, int32_t>> *resolved,
                     QVector<DeviceControl> *controls)
{
    // resolved points into controls, which the caller keeps.
    *controls = device.controls();
    // Only Control requests add an entry, in request order. sendAndReadBack steps through the
    // result in that same order, so skipping or sorting here would pair a request with the wrong
    // control.
    for (const ParameterRequest &request : requests) {
        if (request.kind != ParameterRequest::Control)
            continue;
        const DeviceControl *control = nullptr;
        int32_t value = 0;
        QString error;
        // The first name or value that does not resolve ends the whole run, before any earlier
        // request has reached the camera.
        if (!resolveControl(*controls, request.control, &control, &value, &error)) {
            printError(error);
            return false;
        }
        resolved->append({control, value});
    }
    return true;
}
}  // namespace

// Makes the checks that can stop the run first, then handles the requests in order, reading each
// back before the next is sent. An early return therefore means nothing was sent. Values refused
// later only raise notTaken and leave exitCode as it was.
ReadBackReport sendAndReadBack(CameraInterface *camera, const QString &node,
                               const QVector<ParameterRequest> &requests, bool json)
{
    ReadBackReport report;
    V4l2Device device;
    QString error;
    const bool readable = device.open(node, &error);
    // These two kinds are written to the node by camprobe itself, so they cannot go ahead without
    // it. Parameters and settings travel through the camera object and lose only their read-back.
    const bool onNode = std::any_of(requests.begin(), requests.end(), [](const auto &request) {
        return request.kind == ParameterRequest::Control
            || request.kind == ParameterRequest::Restore;
    });
    if (!readable && onNode) {
        printError(error);
        report.exitCode = ExitCode::OpenFailed;
        return report;
    }
    if (!readable)
        printWarning(error + QStringLiteral("; nothing can be read back"));
    QVector<QPair<const DeviceControl *, int32_t>> resolved;
    // Must stay unchanged until the loop below is done, as resolved holds pointers to its
    // elements.
    QVector<DeviceControl> controls;
    if (onNode && !resolveControls(device, requests, &resolved, &controls)) {
        report.exitCode = ExitCode::Usage;
        return report;
    }

    QStringList sent;
    QStringList readBackLines;
    // Moves on only at Control requests: for a parameter, a control, a restore and another
    // control, the two controls take entries 0 and 1.
    int nextControl = 0;
    for (const ParameterRequest &request : requests) {
        if (request.kind == ParameterRequest::Control) {
            const auto &[control, value] = resolved.at(nextControl++);
            const ControlWrite write = writeControl(
                device, *control, value,
                QStringLiteral("control %1=%2").arg(control->name, request.control.value));
            sent << write.shown;
            if (!write.refusal.isEmpty())
                ++report.notTaken;
            readBackLines << write.text();
            report.values.append(write.json());
            continue;
        }
        if (request.kind == ParameterRequest::Restore) {
            sent << QStringLiteral("restore=") + request.file;
            const RestoreResult restored = restoreControls(device, request.settings);
            for (const ControlWrite &write : restored.writes)
                readBackLines << QStringLiteral("restore ") + write.text();
            // JSON also lists the skipped controls, which the text lines above leave out.
            for (const ControlWrite &write : restored.writes + restored.skipped) {
                QJsonObject entry = write.json();
                // Replaces the "asked" text so that a restored value can be told from one given
                // with --control.
                entry.insert(QStringLiteral("asked"), QStringLiteral("restore ") + write.shown);
                report.values.append(entry);
            }
            report.notTaken += restored.notTaken.size();
            // Locked values are taken off the count but are not added to notTaken. With 10 saved,
            // 1 not taken and 2 locked, the line says 7 of 10.
            QString summary =
                QStringLiteral("restore %1: %2 of %3 saved values taken")
                    .arg(request.file)
                    .arg(restored.saved - restored.notTaken.size() - restored.locked.size())
                    .arg(restored.saved);
            if (!restored.locked.isEmpty())
                summary += QStringLiteral("; kept by an automatic mode: ")
                         + restored.locked.join(QStringLiteral(", "));
            if (!restored.notTaken.isEmpty())
                summary += QStringLiteral("; did not take: ")
                         + restored.notTaken.join(QStringLiteral(", "));
            readBackLines << summary;
            continue;
        }
        const QVector<SentValue> values = valuesOf(request);
        if (readable) {
            // Has to run before the send, so that the warning comes ahead of any change to the
            // camera.
            for (const SentValue &value : values)
                warnOutsideRange(device, value);
        }
        if (request.kind == ParameterRequest::Parameter) {
            request.parameter->set(camera, request.value);
            sent << values.first().shown;
        } else {
            // The object goes over in one call, so its values are read back only after all of it
            // has been applied.
            camera->InitSetting(request.settings);
            sent << QStringLiteral("settings=") + request.file;
        }
        // Read at once: a later request may set the same control again.
        if (readable) {
            for (const SentValue &value : values) {
                const ReadBackLine line = readBack(device, value);
                readBackLines << line.text;
                report.values.append(line.json);
            }
        }
    }
    // With json set, the lines are dropped and the caller has report.values to print; warnings and
    // notes still appear.
    if (!json) {
        printLine(QStringLiteral("requested ") + sent.join(QLatin1Char(' ')));
        for (const QString &line : readBackLines)
            printLine(line);
    }
    const bool throughDriver =
        std::any_of(requests.begin(), requests.end(), [](const auto &request) {
            return request.kind == ParameterRequest::Parameter
                || request.kind == ParameterRequest::Settings;
        });
    if (readable && throughDriver)
        printStatus(QStringLiteral("note: the driver reads nothing back; camprobe read each value "
                                   "from %1 after the plug-in sent it")
                        .arg(node));
    // Reaching this with onNode set means the node did open, since the other case returned early.
    if (onNode)
        printStatus(QStringLiteral("note: --control and --restore bypass the driver: camprobe "
                                   "wrote those values on %1 itself, as no host can through "
                                   "the driver")
                        .arg(node));
    return report;
}
