// SPDX-License-Identifier: Apache-2.0
#include "listcommand.h"

#include "camerahost.h"
#include "exitcodes.h"
#include "pickedcamera.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "udevrecords.h"

#include <QJsonArray>
#include <QJsonObject>

// Prints the cameras the plug-in session reports, either as a JSON array or as a table, each
// joined with the USB details looked up by its serial and device node. runList loads the plug-in,
// asks it for cameras once, prints them in the chosen form, then ends in failNoCamera or in the
// notes on passed-over records. Both forms draw on the same lookups, but an unknown port or speed
// is null in JSON and a dash or a substitute in the table.
const CommandEntry kListCommand = {
    Command::List, "list", "", "List the cameras the plug-in finds (--json for JSON).",
    "Lists the cameras the plug-in finds: index, serial, device node, the\n"
    "face-recognition mark and the model name from the udev record. The\n"
    "plug-in lists only USB devices whose model names \"camera\" or \"webcam\"\n"
    "and that have a video node; a line after the table names each record it\n"
    "passed over and why. When none is found it says why: no udev database, or\n"
    "which USB device records were skipped and for what."};

namespace {
// "vendor:product" as lsusb writes it; empty when the record has neither.
QString usbIdOf(const UsbDeviceDetails &usb)
{
    // One missing half still gives an ID: vendor "1234" without a product comes out as "1234:".
    if (usb.vendorId.isEmpty() && usb.productId.isEmpty())
        return QString();
    return usb.vendorId + QLatin1Char(':') + usb.productId;
}
}  // namespace

int runList(const ProbeOptions &options)
{
    PluginSession session;
    QString error;
    if (!session.load(options.pluginPath, &error))
        return fail(ExitCode::PluginProblem, error);
    // Both output forms and the check for an empty list work from this one answer, so they cannot
    // disagree.
    const QVector<_cameraInfo> cameras = session.findCameras();

    if (options.json) {
        QJsonArray array;
        for (const _cameraInfo &info : cameras) {
            const UsbDeviceDetails usb = usbDeviceOf(serialOf(info), deviceNodeOf(info));
            // Each object carries the same keys whatever the record lacks. Port and speed turn
            // into null when unknown, while a missing model or USB ID stays an empty string.
            array.append(QJsonObject{
                {QStringLiteral("index"), info.index},
                {QStringLiteral("serial"), serialOf(info)},
                {QLatin1String(kDeviceNodeProperty), deviceNodeOf(info)},
                {QLatin1String(kFaceCameraProperty), isFaceCamera(info)},
                {QStringLiteral("model"), usb.model},
                {QStringLiteral("usb_id"), usbIdOf(usb)},
                {QStringLiteral("usb_path"), usb.path},
                {QStringLiteral("usb_port"), usb.port.isEmpty() ? QJsonValue() : usb.port},
                {QStringLiteral("usb_speed_mbps"),
                 usb.speedMbps > 0 ? QJsonValue(usb.speedMbps) : QJsonValue()}});
        }
        // Qt writes an empty array over two lines; "[]" is what scripts expect.
        if (array.isEmpty())
            printLine(QStringLiteral("[]"));
        else
            printJson(array);
    } else if (!cameras.isEmpty()) {
        // The model comes last: it is the one cell that may hold spaces.
        const QStringList header = {QStringLiteral("INDEX"),       QStringLiteral("SERIAL"),
                                    QStringLiteral("DEVICE NODE"), QStringLiteral("FACE"),
                                    QStringLiteral("USB ID"),      QStringLiteral("PORT"),
                                    QStringLiteral("SPEED"),       QStringLiteral("MODEL")};
        // An empty cell would vanish for a reader that splits rows on spaces, and the cells after
        // it would seem to move one column left.
        const auto orDash = [](const QString &text) {
            return text.isEmpty() ? QStringLiteral("-") : text;
        };
        QVector<QStringList> rows = {header};
        for (const _cameraInfo &info : cameras) {
            const QString serial = serialOf(info);
            const UsbDeviceDetails usb = usbDeviceOf(serial, deviceNodeOf(info));
            // PORT falls back to the USB path when no port is known; JSON keeps the two apart. A
            // speed of 480 shows as "480M", and 0 as "-".
            rows.append(
                {QString::number(info.index), orDash(serial), deviceNodeOf(info),
                 isFaceCamera(info) ? QStringLiteral("yes") : QStringLiteral("no"),
                 orDash(usbIdOf(usb)), orDash(usb.port.isEmpty() ? usb.path : usb.port),
                 usb.speedMbps > 0 ? QStringLiteral("%1M").arg(usb.speedMbps) : QStringLiteral("-"),
                 orDash(usb.model)});
        }
        printTable(rows);
    }
    // This comes after the output on purpose: with --json the empty array is already printed, so a
    // script has something to parse besides the exit code.
    if (cameras.isEmpty())
        return failNoCamera();
    // A camera that is missing is often a record the plug-in's rule passes
    // over; say so even while others are listed. Notes, so the table and the
    // array stay what scripts read.
    for (const QString &record : passedOverRecords())
        printStatus(QStringLiteral("passed over: ") + record);
    return ExitCode::Ok;
}
