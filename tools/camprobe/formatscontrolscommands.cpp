// SPDX-License-Identifier: Apache-2.0
#include "formatscontrolscommands.h"

#include "camerahost.h"
#include "controlsettings.h"
#include "exitcodes.h"
#include "imageparameters.h"
#include "outputpath.h"
#include "pickedcamera.h"
#include "pluginsession.h"
#include "probeoptions.h"
#include "probeoutput.h"
#include "v4l2device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <linux/videodev2.h>

#include <cmath>

// Runs the two commands that only question cameras over V4L2: one reports pixel formats, sizes and
// rates, the other the controls, which it can also save to a file. Both hand a report function to
// forEachDevice(), which picks the cameras, opens each node and calls the function once per opened
// camera. In JSON mode the reports add to one array that is printed after the last camera, so the
// output is a single document; in text mode each report prints directly. driverChoice() predicts
// from the listed formats what the driver will get, without setting anything on the device.
const CommandEntry kFormatsCommand = {
    Command::Formats, "formats", "", "List each camera's pixel formats, sizes and rates.",
    "Asks each camera (or the one named) straight through V4L2 for the pixel\n"
    "formats, frame sizes and frame rates it offers, the format and rate it\n"
    "is set to now, and the one the driver will ask for: Motion-JPEG, the\n"
    "largest size, the rate nearest 20 fps. Only asks: a camera a host is\n"
    "streaming from answers as well, and its stream is not touched."};

// The initialisers follow the order of CommandEntry's fields. Four of these are plain strings in a
// row, so two swapped by mistake would still compile and show up just in the help.
const CommandEntry kControlsCommand = {
    Command::Controls, "controls", "", "List each camera's controls with ranges and values.",
    "Asks each camera (or the one named) straight through V4L2 for its\n"
    "controls: name, type, range, step, default, current value and flags\n"
    "such as inactive (the exposure time while automatic exposure is on),\n"
    "and which set option reaches each. Only asks, as formats does; with\n"
    "--save FILE.json it also writes every writable control's value, for\n"
    "'set --restore'."};

namespace {
// What the driver asks for at every open.
const uint32_t kDriverFourcc = V4L2_PIX_FMT_MJPEG;
// In frames per second. The figure also stands as plain text in the help of the formats command
// and in the note runFormats() prints, so a change here needs both texts changed too.
constexpr double kDriverRate = 20.0;

// Two decimals keep rates such as 29.97 and 30.00 apart. This is for the text output; JSON carries
// the unrounded number.
QString rateText(double rate)
{
    return QString::number(rate, 'f', 2);
}

// The format, size and rate the device settles on for the driver's
// request: Motion-JPEG (or, without it, the device's first format, which
// OpenCV then converts), the largest size, the rate whose frame interval
// lies nearest 1/20 s, as uvcvideo picks it.
bool driverChoice(const QVector<PixelFormat> &formats, CurrentFormat *choice)
{
    // Points into the caller's list, and the result is copied out of it field by field. When the
    // function returns false, choice is left untouched, so callers must look at the return value
    // before using it.
    const PixelFormat *format = nullptr;
    for (const PixelFormat &candidate : formats) {
        if (candidate.fourcc == kDriverFourcc)
            format = &candidate;
    }
    if (!format && !formats.isEmpty())
        format = &formats.first();
    if (!format || format->sizes.isEmpty())
        return false;
    const FrameSize *largest = &format->sizes.first();
    for (const FrameSize &size : format->sizes) {
        // Largest means the most pixels, not the widest: 1280x720 has 921600 and beats 1024x768
        // with 786432. The cast comes before the multiplication so that the product is made in 64
        // bits. Of two equal areas the one listed first stays.
        if (qint64(size.width) * size.height > qint64(largest->width) * largest->height)
            largest = &size;
    }
    choice->fourcc = format->fourcc;
    choice->width = largest->width;
    choice->height = largest->height;
    // 0 stands for no rate chosen yet, and it remains if the size lists no usable rate.
    // formatText() then leaves the rate out and formatJson() writes null.
    choice->rate = 0;
    // Compares intervals, not rates, and the two can disagree. Between 16 and 25 fps, 16 is nearer
    // to 20 as a rate, but its interval of 0.0625 s is 0.0125 s off the wanted 0.05 s, while the
    // 0.04 s of 25 fps is 0.01 s off, so 25 is chosen. Rates of 0 are passed over, which also
    // keeps them out of the division. On a tie the earlier rate stays.
    for (const double rate : largest->rates) {
        if (rate > 0
            && (choice->rate == 0
                || std::abs(1 / rate - 1 / kDriverRate)
                       < std::abs(1 / choice->rate - 1 / kDriverRate)))
            choice->rate = rate;
    }
    return true;
}

QString formatText(const CurrentFormat &format)
{
    QString text = QStringLiteral("%1 %2x%3")
                       .arg(fourccText(format.fourcc))
                       .arg(format.width)
                       .arg(format.height);
    if (format.rate > 0)
        text += QStringLiteral(" at %1 fps").arg(rateText(format.rate));
    return text;
}

// The known flag is the result of the call that filled format. When it is false the whole object
// becomes null, so the unfilled fields do not appear as if they were a real format.
QJsonValue formatJson(const CurrentFormat &format, bool known)
{
    if (!known)
        return QJsonValue();
    return QJsonObject{
        {QStringLiteral("fourcc"), fourccText(format.fourcc)},
        {QStringLiteral("width"), format.width},
        {QStringLiteral("height"), format.height},
        {QStringLiteral("fps"), format.rate > 0 ? QJsonValue(format.rate) : QJsonValue()}};
}

// Opens each camera's node in turn (all, or the one named or the first);
// false when one does not open.
template <typename Report>
int forEachDevice(const ProbeOptions &options, bool all, Report report)
{
    // Declared ahead of the camera list and the loop, so the session lasts until the last report
    // has returned.
    PluginSession session;
    int exitCode = ExitCode::Ok;
    // pickCameras() sets the exit code itself. An empty list therefore returns its code, and the
    // report function is not called at all.
    const QVector<_cameraInfo> cameras = pickCameras(session, options, all, &exitCode);
    if (cameras.isEmpty())
        return exitCode;
    for (const _cameraInfo &info : cameras) {
        V4l2Device device;
        QString error;
        // A node that does not open costs just that camera its report. The others are still asked,
        // but the run ends with OpenFailed even if all later ones succeed.
        if (!device.open(deviceNodeOf(info), &error)) {
            printError(error);
            exitCode = ExitCode::OpenFailed;
            continue;
        }
        report(info, device);
    }
    return exitCode;
}

// The set option and settings key that land in a control, as "--gain,
// settings gain"; empty for the controls camprobe cannot reach.
const ImageParameter *parameterOfControl(uint32_t id)
{
    // Goes from the control's id back to the image parameter that sets it, the reverse of how a
    // set option is used. Null means no option reaches the control; callers show that as "-" or as
    // null.
    for (const ImageParameter &parameter : imageParameters()) {
        if (parameter.control == id)
            return &parameter;
    }
    return nullptr;
}

QString settingsKeyName(const ImageParameter &parameter)
{
    // The parameter holds its key as a value, and kSettingsKeys gives the text for it. The key
    // counts only if inSettings is set; otherwise the name stays empty and the output shows the
    // option alone.
    for (const SettingsKeyEntry &entry : kSettingsKeys) {
        if (parameter.inSettings && entry.key == parameter.settingsKey)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

}  // namespace

int runFormats(const ProbeOptions &options)
{
    QJsonArray array;
    const int exitCode =
        forEachDevice(options, true, [&](const _cameraInfo &info, V4l2Device &device) {
            const QVector<PixelFormat> formats = device.formats();
            CurrentFormat now;
            // Both answers may be missing independently: the device may not tell its current
            // format, or may list none to choose from. The flags go along with the values so that
            // each is printed or set to null by itself.
            const bool nowKnown = device.currentFormat(&now);
            CurrentFormat choice;
            const bool chosen = driverChoice(formats, &choice);
            if (options.json) {
                QJsonArray formatArray;
                for (const PixelFormat &format : formats) {
                    QJsonArray sizes;
                    for (const FrameSize &size : format.sizes) {
                        QJsonArray rates;
                        for (const double rate : size.rates)
                            rates.append(rate);
                        sizes.append(QJsonObject{{QStringLiteral("width"), size.width},
                                                 {QStringLiteral("height"), size.height},
                                                 {QStringLiteral("fps"), rates}});
                    }
                    formatArray.append(
                        QJsonObject{{QStringLiteral("fourcc"), fourccText(format.fourcc)},
                                    {QStringLiteral("description"), format.description},
                                    {QStringLiteral("compressed"), format.compressed},
                                    {QStringLiteral("sizes"), sizes}});
                }
                array.append(
                    QJsonObject{{QStringLiteral("serial"), serialOf(info)},
                                {QLatin1String(kDeviceNodeProperty), deviceNodeOf(info)},
                                {QStringLiteral("formats"), formatArray},
                                {QStringLiteral("current"), formatJson(now, nowKnown)},
                                {QStringLiteral("driver_choice"), formatJson(choice, chosen)}});
                // Leaves just this camera's report; forEachDevice() goes on to the next one, and
                // the collected array is printed after the loop.
                return;
            }
            printLine(cameraLabel(info));
            for (const PixelFormat &format : formats) {
                printLine(QStringLiteral("  %1  %2%3")
                              .arg(fourccText(format.fourcc), format.description,
                                   format.compressed ? QStringLiteral(", compressed") : QString()));
                // The first column holds the star that marks the size the driver gets. The other
                // rows carry a blank there, so that every row has the same three columns.
                QVector<QStringList> rows;
                for (const FrameSize &size : format.sizes) {
                    QStringList rates;
                    for (const double rate : size.rates)
                        rates << rateText(rate);
                    // The format has to match as well as the size, because the same size is often
                    // offered in several formats and just one of them is the driver's choice.
                    const bool driverSize = chosen && format.fourcc == choice.fourcc
                                         && size.width == choice.width
                                         && size.height == choice.height;
                    rows.append({driverSize ? QStringLiteral("*") : QStringLiteral(" "),
                                 QStringLiteral("%1x%2").arg(size.width).arg(size.height),
                                 rates.join(QLatin1Char(' ')) + QStringLiteral(" fps")});
                }
                printTable(rows, QStringLiteral("    "));
            }
            if (nowKnown)
                printLine(QStringLiteral("  now: %1").arg(formatText(now)));
            if (chosen)
                printLine(
                    QStringLiteral("  * the driver gets %1 (%2)")
                        .arg(formatText(choice),
                             choice.fourcc == kDriverFourcc
                                 ? QStringLiteral("it asks for Motion-JPEG, the largest size and "
                                                  "20 fps; the device gives the nearest it offers")
                                 : QStringLiteral("it asks for Motion-JPEG; this device has none "
                                                  "and gives its own format, which OpenCV "
                                                  "converts")));
        });
    // Printed also when a camera failed to open or none was found, so a script gets valid JSON, if
    // need be an empty array, next to the exit code.
    if (options.json)
        printJson(array);
    return exitCode;
}

int runControls(const ProbeOptions &options)
{
    const bool saving = !options.saveControls.isEmpty();
    QString error;
    // The path is checked before any camera is opened, so an unusable name ends the command
    // without touching a device.
    if (saving
        && !checkOutputPath(QStringLiteral("controls"), options.saveControls,
                            {QStringLiteral(".json")}, &error)) {
        printError(error);
        return ExitCode::OutputFile;
    }
    QJsonArray array;
    bool saveFailed = false;
    // Captures by reference, since it adds to array and saveFailed, which are read after the loop.
    // Saving and printing are independent: with a save file the listing still follows, as text or
    // as JSON.
    const auto report = [&](const _cameraInfo &info, V4l2Device &device) {
        const QVector<DeviceControl> controls = device.controls();
        if (saving) {
            const QJsonObject saved = savedControls(serialOf(info), deviceNodeOf(info), controls);
            // QSaveFile writes to a temporary file and puts it in place at commit(). If any step
            // fails, a file already there under that name keeps its old content.
            QSaveFile file(options.saveControls);
            const QByteArray bytes = QJsonDocument(saved).toJson(QJsonDocument::Indented);
            // The order matters: each step runs only if the one before it succeeded, and a short
            // write counts as a failure, so incomplete JSON is not committed.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
                || !file.commit()) {
                printError(QStringLiteral("controls %1: cannot be written: %2")
                               .arg(options.saveControls, file.errorString()));
                // Remembered instead of returned, because the report function has no result. The
                // listing below is still printed, and the exit code is settled at the end.
                saveFailed = true;
            } else {
                printStatus(QStringLiteral("saved %1 writable controls of %2 to %3")
                                .arg(saved.value(QStringLiteral("controls")).toArray().size())
                                .arg(cameraLabel(info), options.saveControls));
            }
        }
        if (options.json) {
            QJsonArray list;
            for (const DeviceControl &control : controls) {
                QJsonArray menu;
                for (const MenuItem &item : control.menu)
                    menu.append(QJsonObject{{QStringLiteral("value"), qint64(item.value)},
                                            {QStringLiteral("name"), item.name}});
                // Null for a control that no set option reaches. The key is looked up only when
                // there is a parameter, and its empty string then becomes null in the object.
                const ImageParameter *parameter = parameterOfControl(control.id);
                const QString key = parameter ? settingsKeyName(*parameter) : QString();
                list.append(QJsonObject{
                    {QStringLiteral("id"), qint64(control.id)},
                    {QStringLiteral("name"), control.name},
                    {QStringLiteral("label"), control.label},
                    {QStringLiteral("type"), control.type},
                    {QStringLiteral("minimum"), qint64(control.minimum)},
                    {QStringLiteral("maximum"), qint64(control.maximum)},
                    {QStringLiteral("step"), qint64(control.step)},
                    {QStringLiteral("default"), qint64(control.defaultValue)},
                    {QStringLiteral("value"),
                     control.hasValue ? QJsonValue(qint64(control.value)) : QJsonValue()},
                    {QStringLiteral("flags"), QJsonArray::fromStringList(control.flags)},
                    {QStringLiteral("menu"), menu},
                    {QStringLiteral("option"),
                     parameter ? QJsonValue(QStringLiteral("--") + QLatin1String(parameter->name))
                               : QJsonValue()},
                    {QStringLiteral("settings_key"), key.isEmpty() ? QJsonValue() : key}});
            }
            array.append(QJsonObject{{QStringLiteral("serial"), serialOf(info)},
                                     {QLatin1String(kDeviceNodeProperty), deviceNodeOf(info)},
                                     {QStringLiteral("controls"), list}});
            return;
        }
        printLine(cameraLabel(info));
        QVector<QStringList> rows = {
            {QStringLiteral("NAME"), QStringLiteral("TYPE"), QStringLiteral("MIN"),
             QStringLiteral("MAX"), QStringLiteral("STEP"), QStringLiteral("DEFAULT"),
             QStringLiteral("VALUE"), QStringLiteral("FLAGS"), QStringLiteral("SET WITH")}};
        // Menus and remarks on inactive controls are gathered here while the rows are built and
        // printed below the table, because they are too long for a column and would break up the
        // rows.
        QStringList notes;
        for (const DeviceControl &control : controls) {
            const ImageParameter *parameter = parameterOfControl(control.id);
            // The column shows "-" when no option reaches the control, the option alone when there
            // is no settings key, and otherwise both, the key in quotes.
            QString setWith = QStringLiteral("-");
            if (parameter) {
                setWith = QStringLiteral("--") + QLatin1String(parameter->name);
                const QString key = settingsKeyName(*parameter);
                if (!key.isEmpty())
                    setWith += QStringLiteral(", \"%1\"").arg(key);
            }
            rows.append({control.name, control.type, QString::number(control.minimum),
                         QString::number(control.maximum), QString::number(control.step),
                         QString::number(control.defaultValue),
                         control.hasValue ? QString::number(control.value) : QStringLiteral("-"),
                         control.flags.isEmpty() ? QStringLiteral("-")
                                                 : control.flags.join(QLatin1Char(',')),
                         setWith});
            if (!control.menu.isEmpty())
                notes << QStringLiteral("  %1: %2").arg(control.name, menuText(control));
            // The extra words about automatic exposure are given for the exposure time alone, the
            // one control here whose mode the note names. Others are just called inactive.
            if (control.inactive)
                notes << QStringLiteral("  %1 is inactive now: it has no effect%2, and uvcvideo "
                                        "refuses a value set meanwhile")
                             .arg(control.name,
                                  control.id == V4L2_CID_EXPOSURE_ABSOLUTE
                                      ? QStringLiteral(" while automatic exposure is on")
                                      : QString());
        }
        printTable(rows, QStringLiteral("  "));
        for (const QString &note : notes)
            printLine(note);
    };
    // A saved file holds one camera's controls.
    const int exitCode = forEachDevice(options, !saving, report);
    if (options.json)
        printJson(array);
    // An exit code from picking or opening the camera takes precedence. OutputFile is returned
    // only when everything else went well and the saving alone failed.
    return saveFailed && exitCode == ExitCode::Ok ? ExitCode::OutputFile : exitCode;
}
