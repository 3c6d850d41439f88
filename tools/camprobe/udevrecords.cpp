// SPDX-License-Identifier: Apache-2.0
#include "udevrecords.h"

#include "driverpaths.h"
#include "udevscan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// A record's first video node, in the name of its by-id link.
const char kFirstNodeMark[] = "index0";
const char kUsbRecordPattern[] = "c189:*";
// The descriptor holds at most this many bytes of a serial.
constexpr int kDescriptorSerialBytes = 255;

QString withoutSlash(const char *dir)
{
    return QDir::cleanPath(QString::fromLatin1(dir));
}

// A property as udev writes it, "E:KEY=VALUE" on a line of its own; for
// showing, not for deciding what the scan takes.
QString recordProperty(const QString &text, const QString &key)
{
    const QString start = QStringLiteral("E:") + key + QLatin1Char('=');
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (const QStringRef &line : lines) {
        if (line.startsWith(start))
            return line.mid(start.size()).toString();
    }
    return QString();
}

// udev writes unsafe bytes of a name as \xNN in its _ENC properties.
QString decodeUdevText(const QString &encoded)
{
    QByteArray bytes;
    const QByteArray raw = encoded.toUtf8();
    for (int i = 0; i < raw.size(); ++i) {
        bool ok = false;
        if (raw.at(i) == '\\' && i + 3 < raw.size() && raw.at(i + 1) == 'x') {
            const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(raw.at(i));
    }
    return QString::fromUtf8(bytes);
}

QString modelOf(const QString &text)
{
    const QString encoded = recordProperty(text, QStringLiteral("ID_MODEL_ENC"));
    if (!encoded.isEmpty())
        return decodeUdevText(encoded).trimmed();
    return recordProperty(text, QStringLiteral("ID_MODEL"));
}

QString sysfsValue(const QString &dir, const char *name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// The kernel's view of the record's device: a record "c189:N" is the
// character device 189:N. The udev database holds no bus or device number
// (those are the kernel's event properties, which udev does not store), so
// the sysfs device is taken as the record's when its vendor and product ids
// are the record's: a stale record or one written by hand for a number the
// machine gave another device shows no port.
void readSysfs(const QString &recordName, const QString &text, UsbDeviceDetails *details)
{
    const QString dir = QStringLiteral("/sys/dev/char/") + QString(recordName).remove(0, 1);
    const QString vendor = recordProperty(text, QStringLiteral("ID_VENDOR_ID"));
    const QString product = recordProperty(text, QStringLiteral("ID_MODEL_ID"));
    if (vendor.isEmpty() || product.isEmpty()
        || sysfsValue(dir, "idVendor").compare(vendor, Qt::CaseInsensitive) != 0
        || sysfsValue(dir, "idProduct").compare(product, Qt::CaseInsensitive) != 0)
        return;
    details->port = QFileInfo(dir).canonicalFilePath().section(QLatin1Char('/'), -1);
    details->speedMbps = int(sysfsValue(dir, "speed").toDouble());
}

bool sameDescriptorSerial(const QString &full, const QString &serial)
{
    return full.toUtf8().left(kDescriptorSerialBytes) == serial.toUtf8();
}

QString reasonFor(const UsbRecordVisit &seen, const QString &shownModel)
{
    const QString byId = withoutSlash(kV4lByIdDir);
    switch (seen.outcome) {
    case UsbRecordVisit::NotRegular:
        return QStringLiteral("skipped: not a regular file");
    case UsbRecordVisit::Unreadable:
        return QStringLiteral("skipped: cannot be read");
    case UsbRecordVisit::NoModel:
        return QStringLiteral("skipped: no line holds ID_MODEL");
    case UsbRecordVisit::NotCamera: {
        QString reason =
            QStringLiteral("skipped: the model name has neither \"camera\" nor \"webcam\"");
        // The scan takes the first line holding ID_MODEL, which may be another key's.
        if (seen.model != shownModel)
            reason += QStringLiteral(" (the scan reads \"%1\" from the first line holding "
                                     "ID_MODEL)")
                          .arg(seen.model.toString());
        return reason
             + QStringLiteral("; with %1=1 a device with a video-class interface is listed too")
                   .arg(QLatin1String(kListVideoClassVariable));
    }
    case UsbRecordVisit::NoSerial:
        return QStringLiteral("skipped: no line holds ID_SERIAL");
    case UsbRecordVisit::NoLink: {
        QString reason = QStringLiteral("skipped: no link in %1 names its serial and %2")
                             .arg(byId, QLatin1String(kFirstNodeMark));
        if (seen.notLinks > 0)
            reason +=
                QStringLiteral(" (%1 matching entries are no symbolic links)").arg(seen.notLinks);
        return reason;
    }
    case UsbRecordVisit::Camera:
        break;
    }
    return QStringLiteral("a camera by the scan's rules (%1), listed by a later scan than "
                          "the plug-in's")
        .arg(seen.deviceNode);
}
}  // namespace

namespace {
// One line per USB device record the scan walks, newest first: the record,
// its model and serial, and what the scan made of it; only those it passed
// over when passedOverOnly.
QStringList recordLines(bool passedOverOnly)
{
    QStringList records;
    walkUsbRecords(
        QString::fromLatin1(kUdevDataDir), QString::fromLatin1(kV4lByIdDir),
        QString::fromLatin1(kV4lByPathDir), [&](const UsbRecordVisit &seen) {
            if (passedOverOnly && seen.outcome == UsbRecordVisit::Camera)
                return;
            const QString model = modelOf(seen.text);
            const QString serial = seen.serial.isNull()
                                     ? recordProperty(seen.text, QStringLiteral("ID_SERIAL"))
                                     : seen.serial;
            records << QStringLiteral("  %1 model \"%2\" serial \"%3\": %4")
                           .arg(seen.record->name, model, serial, reasonFor(seen, model));
        });
    return records;
}
}  // namespace

UsbDeviceDetails usbDeviceOf(const QString &serial, const QString &deviceNode)
{
    UsbDeviceDetails details;
    bool found = false;
    bool sameNode = false;
    walkUsbRecords(QString::fromLatin1(kUdevDataDir), QString::fromLatin1(kV4lByIdDir),
                   QString::fromLatin1(kV4lByPathDir), [&](const UsbRecordVisit &seen) {
                       if (sameNode || seen.outcome != UsbRecordVisit::Camera
                           || !sameDescriptorSerial(seen.serial, serial))
                           return;
                       sameNode = seen.deviceNode == deviceNode;
                       if (found && !sameNode)
                           return;
                       found = true;
                       details = UsbDeviceDetails();
                       details.model = modelOf(seen.text);
                       details.vendorId = recordProperty(seen.text, QStringLiteral("ID_VENDOR_ID"));
                       details.productId = recordProperty(seen.text, QStringLiteral("ID_MODEL_ID"));
                       details.path = recordProperty(seen.text, QStringLiteral("ID_PATH"));
                       readSysfs(seen.record->name, seen.text, &details);
                   });
    return details;
}

QStringList whyNoCamera()
{
    const QString dataDir = withoutSlash(kUdevDataDir);
    const QByteArray dataPath = QFile::encodeName(dataDir);
    if (!QFileInfo(dataDir).isDir())
        return {QStringLiteral("no udev database: %1 does not exist (is systemd-udevd running?)")
                    .arg(dataDir)};
    if (::access(dataPath.constData(), R_OK | X_OK) != 0)
        return {QStringLiteral("the udev database %1 cannot be read: %2")
                    .arg(dataDir, QString::fromLocal8Bit(std::strerror(errno)))};

    const QStringList records = recordLines(false);
    if (records.isEmpty())
        return {QStringLiteral("no USB device in the udev database (no %1 record in %2)")
                    .arg(QLatin1String(kUsbRecordPattern), dataDir)};
    return QStringList{QStringLiteral("no camera with a video node among the USB device "
                                      "records in %1 (%2 looked at, newest first):")
                           .arg(dataDir)
                           .arg(records.size())}
         + records;
}

QStringList passedOverRecords()
{
    QStringList lines = recordLines(true);
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}
