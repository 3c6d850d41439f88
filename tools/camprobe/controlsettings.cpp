// SPDX-License-Identifier: Apache-2.0
#include "controlsettings.h"

#include "camerahost.h"
#include <QJsonArray>

#include <linux/videodev2.h>

#include <cmath>
#include <limits>

namespace {
// The automatic modes, each written before the values it locks (exposure
// time and iris, white balance, focus, gain, hue, brightness): uvcvideo
// refuses a locked value while its mode is automatic.
const uint32_t kAutomaticModes[] = {
    V4L2_CID_EXPOSURE_AUTO,      V4L2_CID_EXPOSURE_AUTO_PRIORITY,
    V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_FOCUS_AUTO,
    V4L2_CID_AUTOGAIN,           V4L2_CID_HUE_AUTO,
    V4L2_CID_AUTOBRIGHTNESS,
};

// A linear search is enough for the short table. restoreControls() uses it to decide which saved
// values go in the first pass, so a mode missing from the table would be written among the plain
// values, possibly after one it locks.
bool isAutomaticMode(uint32_t id)
{
    return std::find(std::begin(kAutomaticModes), std::end(kAutomaticModes), id)
        != std::end(kAutomaticModes);
}

// Both menu types hold an entry's number as their value, so names are looked up and matched the
// same way for either.
bool isMenu(const DeviceControl &control)
{
    return control.type == QLatin1String("menu") || control.type == QLatin1String("intmenu");
}

// Compares the entry's own value and not its position, since a menu may have gaps, as "1 Manual
// Mode, 3 Aperture Priority Mode" has. For a value no entry carries the name is null, and text()
// then leaves out the parentheses while json() writes null.
QString itemName(const DeviceControl &control, int64_t value)
{
    for (const MenuItem &item : control.menu) {
        if (item.value == value)
            return item.name;
    }
    return QString();
}

QString controlNames(const QVector<DeviceControl> &controls)
{
    QStringList names;
    for (const DeviceControl &control : controls)
        names << control.name;
    return names.join(QStringLiteral(", "));
}

// The name must match exactly, case included. The pointer goes into the caller's vector, so that
// vector must outlive it and stay unchanged while it is in use.
const DeviceControl *findControl(const QVector<DeviceControl> &controls, const QString &name)
{
    for (const DeviceControl &control : controls) {
        if (control.name == name)
            return &control;
    }
    return nullptr;
}

// Takes 64 bits so that the comparison comes before any narrowing: 2147483648 is refused here,
// where a cast to int32_t first would have made it a negative number.
bool fitsInt32(qint64 value)
{
    return value >= std::numeric_limits<int32_t>::min()
        && value <= std::numeric_limits<int32_t>::max();
}

// The control as it is now, from the node; control itself when it no longer
// answers.
DeviceControl current(const V4l2Device &device, const DeviceControl &control)
{
    // The answer goes into a local first, so a failed query cannot hand a half-filled control to
    // the caller.
    DeviceControl now;
    return device.control(control.id, &now) ? now : control;
}
}  // namespace

QString menuText(const DeviceControl &control)
{
    QStringList items;
    for (const MenuItem &item : control.menu)
        items << QStringLiteral("%1 %2").arg(item.value).arg(item.name);
    return items.join(QStringLiteral(", "));
}

bool parseControlAssignment(const QString &text, ControlAssignment *assignment, QString *error)
{
    const int equals = text.indexOf(QLatin1Char('='));
    // No '=' gives -1, an empty name gives 0, and an '=' in the last place means an empty value.
    // Only the first '=' splits, so later ones stay part of the value.
    if (equals <= 0 || equals == text.size() - 1) {
        *error = QStringLiteral("--control: '%1' is not NAME=VALUE (names as 'camprobe "
                                "controls' prints them)")
                     .arg(text);
        return false;
    }
    assignment->name = text.left(equals).trimmed();
    assignment->value = text.mid(equals + 1).trimmed();
    return true;
}

// Finds the control, then tries the value as a number, as a menu entry's name and as a boolean
// word, in that order. *control and *value are set only on success, and *control points into
// controls, which the caller must keep alive.
bool resolveControl(const QVector<DeviceControl> &controls, const ControlAssignment &assignment,
                    const DeviceControl **control, int32_t *value, QString *error)
{
    const DeviceControl *found = findControl(controls, assignment.name);
    if (!found) {
        *error = QStringLiteral("--control %1: the camera has no control of that name (it has "
                                "%2)")
                     .arg(assignment.name, controlNames(controls));
        return false;
    }
    bool ok = false;
    const qint64 number = assignment.value.toLongLong(&ok);
    // The number is not held against the control's range or its menu. The write goes out as asked,
    // and writeControl() reports what the camera made of it. For a menu the number is the entry's
    // value, even if some entry's name is also a number.
    if (ok && fitsInt32(number)) {
        *control = found;
        *value = int32_t(number);
        return true;
    }
    if (isMenu(*found)) {
        // The whole name, else the one entry it begins ("manual" for
        // "Manual Mode"), in any case.
        const MenuItem *chosen = nullptr;
        // Counts the entries the text begins, because chosen alone holds just the last of them.
        // With entries "Auto Mode" and "Aperture Priority Mode", "au" counts 1 and is taken, while
        // "a" counts 2 and is refused as ambiguous.
        int beginning = 0;
        for (const MenuItem &item : found->menu) {
            // A whole name wins over any prefix matches counted so far, hence the reset to 1 and
            // the break. Otherwise an entry "Manual" could not be chosen beside an entry "Manual
            // Mode".
            if (item.name.compare(assignment.value, Qt::CaseInsensitive) == 0) {
                chosen = &item;
                beginning = 1;
                break;
            }
            if (item.name.startsWith(assignment.value, Qt::CaseInsensitive)) {
                chosen = &item;
                ++beginning;
            }
        }
        if (chosen && beginning == 1) {
            *control = found;
            *value = int32_t(chosen->value);
            return true;
        }
        *error = QStringLiteral("--control %1=%2: no such entry (the menu has %3)")
                     .arg(assignment.name, assignment.value, menuText(*found));
        return false;
    }
    if (found->type == QLatin1String("bool")) {
        // 1 and 0 have already been accepted as numbers above, so just the two words are left to
        // check, in any case.
        const QString word = assignment.value.toLower();
        if (word == QLatin1String("true") || word == QLatin1String("false")) {
            *control = found;
            *value = word == QLatin1String("true") ? 1 : 0;
            return true;
        }
    }
    *error = QStringLiteral("--control %1=%2: not a whole number%3")
                 .arg(assignment.name, assignment.value,
                      found->type == QLatin1String("bool") ? QStringLiteral(", true or false")
                                                           : QString());
    return false;
}

QString ControlWrite::text() const
{
    QString line = shown + QStringLiteral(": ");
    if (!refusal.isEmpty())
        line += QStringLiteral("refused by the camera (%1); ").arg(refusal);
    // Without a value from the camera the comparisons below would work on the default 0, so the
    // sentence ends here.
    if (!hasValue)
        return line + QStringLiteral("the camera does not tell its %1").arg(name);
    line += QStringLiteral("the camera has %1").arg(value);
    if (!item.isEmpty())
        line += QStringLiteral(" (%1)").arg(item);
    // After a refusal a differing value is no surprise and the reason already stands in the line,
    // so the difference is explained just for writes the camera accepted.
    if (refusal.isEmpty() && value != sent)
        line += clamped ? QStringLiteral(", clamped to its range")
                        : QStringLiteral(", not the value sent (changed by the camera)");
    if (inactive)
        line +=
            QStringLiteral("; %1 is inactive: no effect while its automatic mode is on").arg(name);
    return line;
}

// Every key is present in every object, with null for what is unknown or does not apply, so a
// script need not test for missing keys. The cast to qint64 is needed because int64_t is long on
// 64-bit Linux, which is ambiguous among QJsonValue's constructors.
QJsonObject ControlWrite::json() const
{
    return QJsonObject{
        {QStringLiteral("asked"), shown},
        {QStringLiteral("via"), QStringLiteral("node")},
        {QStringLiteral("control"), name},
        {QStringLiteral("sent"), sent},
        {QStringLiteral("value"), hasValue ? QJsonValue(qint64(value)) : QJsonValue()},
        {QStringLiteral("item"), item.isEmpty() ? QJsonValue() : item},
        {QStringLiteral("clamped"), clamped},
        {QStringLiteral("inactive"), inactive},
        {QStringLiteral("refused"), refusal.isEmpty() ? QJsonValue() : refusal},
        {QStringLiteral("taken"), taken()}};
}

ControlWrite writeControl(const V4l2Device &device, const DeviceControl &control, int32_t value,
                          const QString &shown)
{
    ControlWrite write;
    write.shown = shown;
    write.name = control.name;
    write.sent = value;
    // A refusal does not end the function: its reason is kept in the result and the control is
    // still read back, so the report can say what the camera holds instead.
    device.setControl(control.id, value, &write.refusal);
    const DeviceControl after = current(device, control);
    write.hasValue = after.hasValue;
    write.value = after.value;
    write.inactive = after.inactive;
    // Tells whether the request lay outside the range, whatever the camera then did with it. With
    // a range of 0 to 255, a request for 300 sets the flag, and if the camera then holds 255,
    // text() says "clamped to its range".
    write.clamped = value < after.minimum || value > after.maximum;
    if (isMenu(after))
        write.item = itemName(after, after.value);
    return write;
}

// Inactive controls are not excluded: an exposure time is saved even while automatic exposure
// locks it, and restoreControls() deals with the lock. The same test is applied again on restore,
// to the controls of the camera then present.
bool isSavable(const DeviceControl &control)
{
    static const QStringList kWritableTypes = {QStringLiteral("int"), QStringLiteral("bool"),
                                               QStringLiteral("menu"), QStringLiteral("intmenu")};
    return control.hasValue && kWritableTypes.contains(control.type)
        && !control.flags.contains(QStringLiteral("read-only"))
        && !control.flags.contains(QStringLiteral("disabled"));
}

// The names and numbers written here are what checkSavedControls() demands and restoreControls()
// reads. The serial and the node are a record for people; the restore does not compare them with
// the camera.
QJsonObject savedControls(const QString &serial, const QString &node,
                          const QVector<DeviceControl> &controls)
{
    QJsonArray list;
    for (const DeviceControl &control : controls) {
        if (!isSavable(control))
            continue;
        QJsonObject entry{{QStringLiteral("name"), control.name},
                          {QStringLiteral("value"), qint64(control.value)}};
        // For the reader; restore goes by the number.
        if (isMenu(control))
            entry.insert(QStringLiteral("item"), itemName(control, control.value));
        list.append(entry);
    }
    return QJsonObject{{QStringLiteral("serial"), serial},
                       {QLatin1String(kDeviceNodeProperty), node},
                       {QStringLiteral("controls"), list}};
}

// Must pass before restoreControls() runs, which does no checks of its own and would read a
// missing value as 0. Checking the whole list first means one bad entry stops the restore before
// anything is written.
bool checkSavedControls(const QString &path, const QJsonObject &saved, QString *error)
{
    const QJsonValue controls = saved.value(QStringLiteral("controls"));
    if (!controls.isArray()) {
        *error = QStringLiteral("restore %1: no \"controls\" array (a file of 'camprobe controls "
                                "--save')")
                     .arg(path);
        return false;
    }
    const QJsonArray list = controls.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject entry = list.at(i).toObject();
        const QJsonValue name = entry.value(QStringLiteral("name"));
        const QJsonValue value = entry.value(QStringLiteral("value"));
        // JSON numbers arrive as doubles, so a whole number is one that truncation leaves alone:
        // 64.0 passes and 64.5 does not. An entry that is no object became an empty one above and
        // fails on its name.
        if (!name.isString() || name.toString().isEmpty() || !value.isDouble()
            || std::trunc(value.toDouble()) != value.toDouble()
            || !fitsInt32(qint64(value.toDouble()))) {
            *error = QStringLiteral("restore %1: control %2 needs a \"name\" and a whole-number "
                                    "\"value\"")
                         .arg(path)
                         .arg(i + 1);
            return false;
        }
    }
    return true;
}

// Works in three steps: sort the saved entries into modes, values and those that cannot be
// written; write modes and then values; read everything back and judge it. A value that fails does
// not stop the rest.
RestoreResult restoreControls(const V4l2Device &device, const QJsonObject &saved)
{
    struct Pending {
        QString name;
        int32_t value;
    };
    QVector<Pending> modes;
    QVector<Pending> values;
    // This one listing serves to look up names and ids, and the pointers from findControl() go
    // into it. Its values and flags age as soon as a mode is written, so the loops below ask
    // current() for the live state.
    const QVector<DeviceControl> controls = device.controls();
    RestoreResult result;
    const QJsonArray list = saved.value(QStringLiteral("controls")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        const Pending pending{entry.value(QStringLiteral("name")).toString(),
                              int32_t(entry.value(QStringLiteral("value")).toDouble())};
        ++result.saved;
        const DeviceControl *control = findControl(controls, pending.name);
        // A skipped entry is never sent. It appears both in skipped and in notTaken, so that
        // either list alone shows it, and saved still equals writes plus skipped.
        if (!control || !isSavable(*control)) {
            ControlWrite skipped;
            skipped.name = pending.name;
            skipped.sent = pending.value;
            skipped.shown = QStringLiteral("%1=%2").arg(pending.name).arg(pending.value);
            skipped.refusal = control ? QStringLiteral("not writable on this camera")
                                      : QStringLiteral("the camera has no such control");
            result.skipped.append(skipped);
            result.notTaken << QStringLiteral("%1 (%2)").arg(pending.name, skipped.refusal);
            continue;
        }
        (isAutomaticMode(control->id) ? modes : values).append(pending);
    }
    // Modes in the order of the table, then the values in the file's order.
    std::stable_sort(modes.begin(), modes.end(), [&](const Pending &a, const Pending &b) {
        // The rank is the position in kAutomaticModes: with focus (3) before exposure (0) in the
        // file, exposure is written first. The lookup needs no null check, since entries without a
        // control were skipped above.
        const auto rank = [&](const Pending &p) {
            const uint32_t id = findControl(controls, p.name)->id;
            return std::find(std::begin(kAutomaticModes), std::end(kAutomaticModes), id)
                 - std::begin(kAutomaticModes);
        };
        return rank(a) < rank(b);
    });
    QVector<Pending> order = modes + values;
    // Each pass appends exactly one result, also where nothing is sent, because the read-back loop
    // pairs writes[i] with order[i] by index.
    for (const Pending &pending : order) {
        const DeviceControl *control = findControl(controls, pending.name);
        const QString shown = QStringLiteral("%1=%2").arg(pending.name).arg(pending.value);
        // A value its automatic mode locks is refused (uvcvideo: EACCES) even
        // when the camera already holds it: then there is nothing to write.
        const DeviceControl now = current(device, *control);
        // The control is asked afresh because a mode written earlier in this loop may just have
        // locked or released it. If the exposure time is locked at 157 and 157 was saved, nothing
        // is sent; the empty refusal and the later read-back then make it count as taken.
        if (now.inactive && now.hasValue && now.value == pending.value) {
            ControlWrite held;
            held.shown = shown;
            held.name = control->name;
            held.sent = pending.value;
            result.writes.append(held);
            continue;
        }
        result.writes.append(writeControl(device, *control, pending.value, shown));
    }
    // Read back once all are written: a mode written later in the order may
    // have changed a value written before it.
    for (int i = 0; i < order.size(); ++i) {
        ControlWrite &write = result.writes[i];
        const DeviceControl now = current(device, *findControl(controls, order.at(i).name));
        write.hasValue = now.hasValue;
        write.value = now.value;
        write.inactive = now.inactive;
        // Judged by the value just read, not the one seen right after the write. A refusal
        // recorded at the write stays, so a refused value does not count as taken even if the
        // camera now holds it.
        if (write.taken())
            continue;
        const QString held = now.hasValue ? QStringLiteral("the camera has %1").arg(now.value)
                                          : QStringLiteral("the camera does not tell it");
        // A locked value goes into its own list, refused or not, so that callers can tell a
        // control run by its automatic mode from one that failed to take its value.
        if (now.inactive)
            result.locked << QStringLiteral("%1 (%2: inactive, its automatic mode sets it)")
                                 .arg(write.name, held);
        else
            result.notTaken << QStringLiteral("%1 (%2%3)")
                                   .arg(write.name, held,
                                        write.refusal.isEmpty()
                                            ? QString()
                                            : QStringLiteral(", refused: ") + write.refusal);
    }
    return result;
}
