/*
 * Reads udev's records of USB devices as text files to find a camera's model by its serial and to
 * explain an empty scan. Both entry points list the record files, turn each into a key and value
 * table and take the model from it. The explanation goes from the broad causes to the narrow ones:
 * no database, no access, no USB record, then a reason for each device. Nothing is cached, so each
 * call sees the files as they are at that moment.
 */
#include "udevrecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// Where udev keeps its database and its stable video links.
const char kUdevDataDir[] = "/run/udev/data";
const char kByIdDir[] = "/dev/v4l/by-id";
// The records of USB devices (character major 189), as the plug-in reads them.
const char kUsbRecordPattern[] = "c189:*";
// A record's first video node, in the name of its by-id link.
const char kFirstNodeMark[] = "index0";

using Properties = QHash<QString, QString>;

// The "E:KEY=VALUE" lines of a record.
Properties readRecord(const QString &path)
{
    // A record that cannot be opened yields an empty table, so its properties read as empty
    // strings.
    Properties properties;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return properties;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("E:"))
            continue;
        const int equals = line.indexOf('=');
        // Skips lines without '=' and those with an empty key. In "E:ID_MODEL=Cam=1" the first '='
        // is at 10, giving the key ID_MODEL and the value "Cam=1".
        if (equals > 2)
            properties.insert(QString::fromUtf8(line.mid(2, equals - 2)),
                              QString::fromUtf8(line.mid(equals + 1)));
    }
    return properties;
}

// udev writes unsafe bytes of a name as \xNN in its _ENC properties.
QString decodeUdevText(const QString &encoded)
{
    // Collected as bytes and decoded at the end, because one character may span several escapes:
    // "\xc3\xa9" is a single é.
    QByteArray bytes;
    const QByteArray raw = encoded.toUtf8();
    for (int i = 0; i < raw.size(); ++i) {
        bool ok = false;
        // The length test makes sure both hex digits are there. An escape that does not parse is
        // copied as it stands.
        if (raw.at(i) == '\\' && i + 3 < raw.size() && raw.at(i + 1) == 'x') {
            const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                // With the loop's own step this skips the four characters of the escape.
                i += 3;
                continue;
            }
        }
        bytes.append(raw.at(i));
    }
    return QString::fromUtf8(bytes);
}

// Prefers the encoded name, which keeps the spaces that ID_MODEL replaces, and trims padding from
// its ends.
QString modelOf(const Properties &properties)
{
    const QString encoded = properties.value(QStringLiteral("ID_MODEL_ENC"));
    if (!encoded.isEmpty())
        return decodeUdevText(encoded).trimmed();
    return properties.value(QStringLiteral("ID_MODEL"));
}

QFileInfoList usbRecords()
{
    return QDir(QString::fromLatin1(kUdevDataDir))
        .entryInfoList({QString::fromLatin1(kUsbRecordPattern)}, QDir::Files, QDir::Name);
}

bool namesCamera(const QString &model)
{
    return model.contains(QLatin1String("camera"), Qt::CaseInsensitive)
        || model.contains(QLatin1String("webcam"), Qt::CaseInsensitive);
}

bool hasVideoLink(const QString &serial)
{
    const QFileInfoList links = QDir(QString::fromLatin1(kByIdDir)).entryInfoList(QDir::Files);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && link.fileName().contains(serial)
            && link.fileName().contains(QLatin1String(kFirstNodeMark)))
            return true;
    }
    return false;
}
}  // namespace

QString modelOfSerial(const QString &serial)
{
    // A record without ID_SERIAL reads as empty and would otherwise match an empty serial.
    if (serial.isEmpty())
        return QString();
    for (const QFileInfo &record : usbRecords()) {
        const Properties properties = readRecord(record.absoluteFilePath());
        // The descriptor holds at most 255 bytes of the serial.
        const QString full = properties.value(QStringLiteral("ID_SERIAL"));
        // A prefix counts only when the record's serial exceeds 255 bytes; otherwise "Cam_1" must
        // not match "Cam_12".
        if (full == serial || (full.toUtf8().size() > 255 && full.startsWith(serial)))
            return modelOf(properties);
    }
    return QString();
}

QStringList whyNoCamera()
{
    const QString dataDir = QString::fromLatin1(kUdevDataDir);
    const QByteArray dataPath = QFile::encodeName(dataDir);
    if (!QFileInfo(dataDir).isDir())
        return {QStringLiteral("no udev database: %1 does not exist (is systemd-udevd running?)")
                    .arg(dataDir)};
    // Listing needs read permission and reaching the files needs search permission. Without this
    // test an unreadable directory would look empty and be reported as having no USB device.
    if (::access(dataPath.constData(), R_OK | X_OK) != 0)
        return {QStringLiteral("the udev database %1 cannot be read: %2")
                    .arg(dataDir, QString::fromLocal8Bit(std::strerror(errno)))};
    const QFileInfoList records = usbRecords();
    if (records.isEmpty())
        return {QStringLiteral("no USB device in the udev database (no %1 record in %2)")
                    .arg(QLatin1String(kUsbRecordPattern), dataDir)};

    QStringList lines = {
        QStringLiteral("no camera with a video node among the USB device records in %1 (%2 "
                       "looked at):")
            .arg(dataDir)
            .arg(records.size())};
    for (const QFileInfo &record : records) {
        const Properties properties = readRecord(record.absoluteFilePath());
        const QString model = modelOf(properties);
        const QString serial = properties.value(QStringLiteral("ID_SERIAL"));
        QString reason;
        // Tests the raw ID_MODEL, while the line shows the decoded model, so the two texts may
        // differ. Only the first reason that applies is given.
        if (!namesCamera(properties.value(QStringLiteral("ID_MODEL"))))
            reason =
                QStringLiteral("skipped: the model name has neither \"camera\" nor \"webcam\"");
        else if (!hasVideoLink(serial))
            reason = QStringLiteral("skipped: no link in %1 names its serial and %2")
                         .arg(QLatin1String(kByIdDir), QLatin1String(kFirstNodeMark));
        else
            reason = QStringLiteral("looks like a camera, but the plug-in did not list it");
        lines << QStringLiteral("  %1 model \"%2\" serial \"%3\": %4")
                     .arg(record.fileName(), model, serial, reason);
    }
    return lines;
}
