// SPDX-License-Identifier: Apache-2.0
// Fuzzes the udev scan on a tree built from the input, and checks its answer
// against a plain QDir/QFile reading of the same tree: the scan reads with
// system calls into reused buffers for speed, and must not drift from what
// the straightforward reading gives.
//
// Input: sections separated by a line "==". The first line of a section says
// what it makes; the rest of the section is the content of a file.
//   R <name> [<mtime>]      record "c189:<name>" with the content
//   A <name> <target>       record "c189:<name>", a link to record <target>
//   L <name> <target> [<mtime>]  by-id link <name> -> <target>
//   F <name> [<mtime>]      by-id regular file <name> with the content
//   N <name> [<mtime>]      node placeholder <name> under the tree's dev dir
// A target starting with '/' is taken under the tree's dev dir; <mtime> is
// milliseconds past the first second (a small number, so equal times are common), optionally
// ".<nanoseconds>".
#include "camerahost.h"
#include "ownedhandles.h"
#include "udevscan.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNotLinkLine[] = "The provided path is not a symbolic link.";
constexpr int kMaxNameBytes = 250;
constexpr int kMaxSections = 64;

QByteArray gRoot;       // the tree, rebuilt per input
int gNotLinkLines = 0;  // debug lines seen since the last reset

void countMessages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg && text == QLatin1String(kNotLinkLine))
        ++gNotLinkLines;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void removeTree(const QByteArray &path)
{
    ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// File names from the input: printable ASCII without '/', so that the
// reference and the scan decode them alike whatever the locale.
QByteArray safeName(const QByteArray &raw)
{
    QByteArray name;
    for (const char c : raw.left(kMaxNameBytes))
        name.append((c > ' ' && c < 0x7f && c != '/') ? c : '_');
    return name.isEmpty() ? QByteArray("x") : name;
}

void setTime(const QByteArray &path, const QByteArray &field, bool followLink)
{
    if (field.isEmpty())
        return;
    const QList<QByteArray> parts = field.split('.');
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Never the epoch itself: QFileInfo gives an invalid time for it, which
    // QDir's sort holds equal to every other time; udev never writes it.
    const qint64 ms = 1000 + qAbs(parts.value(0).toLongLong()) % 100000;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long(ms % 1000) * 1000000 + qAbs(parts.value(1).toLong()) % 1000000;
    ::utimensat(AT_FDCWD, path.constData(), times, followLink ? 0 : AT_SYMLINK_NOFOLLOW);
}

void writeFile(const QByteArray &path, const QByteArray &content)
{
    const UniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        return;
    if (::write(fd.get(), content.constData(), size_t(content.size())) < 0) {
        // A short tree is still a tree to scan.
    }
}

void buildTree(const QByteArray &input, const QByteArray &udev, const QByteArray &byId,
               const QByteArray &dev)
{
    const QByteArray separator("\n==\n");
    int from = 0;
    for (int made = 0; made < kMaxSections && from <= input.size(); ++made) {
        int end = input.indexOf(separator, from);
        if (end < 0)
            end = input.size();
        const QByteArray section = input.mid(from, end - from);
        from = end + separator.size();
        const int eol = section.indexOf('\n');
        const QByteArray header = eol < 0 ? section : section.left(eol);
        const QByteArray content = eol < 0 ? QByteArray() : section.mid(eol + 1);
        const QList<QByteArray> fields = header.split(' ');
        if (fields.size() < 2 || fields[0].size() != 1)
            continue;
        const QByteArray name = safeName(fields[1]);
        const QByteArray third = fields.value(2);
        switch (fields[0][0]) {
        case 'R': {
            const QByteArray path = udev + "/c189:" + name;
            writeFile(path, content);
            setTime(path, third, true);
            break;
        }
        case 'A': {
            // Records link only to siblings: a link out of the tree could
            // reach a device or a FIFO that the reference would read forever.
            const QByteArray path = udev + "/c189:" + name;
            ::symlink(safeName(third).constData(), path.constData());
            break;
        }
        case 'L': {
            const QByteArray path = byId + '/' + name;
            QByteArray target = third.isEmpty() ? QByteArray("x") : third.left(200);
            if (target.startsWith('/'))
                target.prepend(dev);
            ::symlink(target.constData(), path.constData());
            setTime(path, fields.value(3), true);
            break;
        }
        case 'F': {
            const QByteArray path = byId + '/' + name;
            writeFile(path, content);
            setTime(path, third, true);
            break;
        }
        case 'N': {
            const QByteArray path = dev + '/' + name;
            writeFile(path, QByteArray());
            setTime(path, third, true);
            break;
        }
        default:
            break;
        }
    }
}

// The value of the first line that contains key, after its last '='.
bool referenceLookUp(const QString &text, const QString &key, QString &value)
{
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
        if (line.contains(key, Qt::CaseSensitive)) {
            value = line.split(QLatin1Char('='), Qt::KeepEmptyParts).last();
            return true;
        }
    }
    return false;
}

struct Found {
    int index;
    QByteArray serial;
    QString node;
    bool face;
};

// The scan in the plainest terms Qt offers.
QVector<Found> referenceScan(const QString &udevDir, const QString &byIdDir)
{
    QVector<Found> result;
    int candidates = 0;
    bool faceMarked = false;
    const QFileInfoList records =
        QDir(udevDir).entryInfoList({QStringLiteral("c189:*")}, QDir::Files, QDir::Time);
    for (const QFileInfo &record : records) {
        QFile file(record.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        const QString text = QString::fromUtf8(
            bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
        QString model;
        if (!referenceLookUp(text, QStringLiteral("ID_MODEL"), model)
            || !(model.contains(QLatin1String("Camera"), Qt::CaseInsensitive)
                 || model.contains(QLatin1String("WebCam"), Qt::CaseInsensitive)))
            continue;
        const int index = candidates++;
        const bool face = !faceMarked;
        faceMarked = true;
        QString serial;
        if (!referenceLookUp(text, QStringLiteral("ID_SERIAL"), serial))
            continue;
        QString node;
        const QFileInfoList links = QDir(byIdDir).entryInfoList(QDir::Files, QDir::Time);
        for (const QFileInfo &link : links) {
            if (!link.fileName().contains(serial)
                || !link.fileName().contains(QLatin1String("index0")))
                continue;
            if (!link.isSymLink()) {
                ++gNotLinkLines;
                continue;
            }
            node = QStringLiteral("/dev/") + link.symLinkTarget().split(QLatin1Char('/')).last();
        }
        if (node.isNull())
            continue;
        result.append({index, serial.toUtf8().left(255), node, face});
    }
    return result;
}

[[noreturn]] void fail(const char *what, const QByteArray &detail = QByteArray())
{
    std::fprintf(stderr, "fuzz_usbcamerascan: %s %s\n", what, detail.constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // QDir's time sort builds local times; UTC spares it the zone lookups.
    ::setenv("TZ", "UTC", 1);
    qInstallMessageHandler(countMessages);
    const char *base = std::getenv("FUZZ_TREE_DIR");
    gRoot = QByteArray(base ? base : "/dev/shm") + "/fuzz-udev-" + QByteArray::number(::getpid());
    ::atexit([] { removeTree(gRoot); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray udev = gRoot + "/udev";
    // As on a machine: udev's relative links "../../videoN" lead from the
    // by-id directory to the nodes.
    const QByteArray dev = gRoot + "/dev";
    const QByteArray byId = dev + "/v4l/by-id";
    removeTree(gRoot);
    ::mkdir(gRoot.constData(), 0755);
    ::mkdir(udev.constData(), 0755);
    ::mkdir(dev.constData(), 0755);
    ::mkdir((dev + "/v4l").constData(), 0755);
    ::mkdir(byId.constData(), 0755);
    buildTree(QByteArray(reinterpret_cast<const char *>(data), int(size)), udev, byId, dev);

    gNotLinkLines = 0;
    // No by-path links: twins keep the by-id rule, which the reference follows.
    const QVector<_cameraInfo> cameras =
        scanUsbCameras(QString::fromLocal8Bit(udev), QString::fromLocal8Bit(byId),
                       QString::fromLocal8Bit(dev + "/v4l/by-path"));
    const int scanLines = gNotLinkLines;
    gNotLinkLines = 0;
    const QVector<Found> expected =
        referenceScan(QString::fromLocal8Bit(udev), QString::fromLocal8Bit(byId));

    if (std::getenv("FUZZ_SHOW")) {
        for (const _cameraInfo &info : cameras)
            std::fprintf(
                stderr, "%d %s %s%s\n", info.index, info.serial,
                qPrintable(info.properties.value(QLatin1String(kDeviceNodeProperty)).toString()),
                info.properties.contains(QLatin1String(kFaceCameraProperty)) ? " face" : "");
        std::fprintf(stderr, "-- %d descriptors, %d not-a-link lines\n", int(cameras.size()),
                     scanLines);
    }
    if (cameras.size() != expected.size())
        fail("descriptor count",
             QByteArray::number(cameras.size()) + " != " + QByteArray::number(expected.size()));
    if (scanLines != gNotLinkLines)
        fail("not-a-link lines",
             QByteArray::number(scanLines) + " != " + QByteArray::number(gNotLinkLines));
    for (int i = 0; i < cameras.size(); ++i) {
        const _cameraInfo &info = cameras[i];
        const Found &want = expected[i];
        const size_t serialLength = qstrnlen(info.serial, sizeof(info.serial));
        if (serialLength >= sizeof(info.serial))
            fail("serial without NUL");
        for (size_t b = serialLength; b < sizeof(info.serial); ++b) {
            if (info.serial[b] != 0)
                fail("serial tail not zero");
        }
        // The 255-byte cut may split a UTF-8 sequence; compare bytes.
        if (QByteArray(info.serial, int(serialLength)) != want.serial)
            fail("serial", QByteArray(info.serial, int(serialLength)) + " != " + want.serial);
        if (info.index != want.index)
            fail("index", QByteArray::number(info.index) + " != " + QByteArray::number(want.index));
        const QJsonValue node = info.properties.value(QLatin1String(kDeviceNodeProperty));
        if (!node.isString() || node.toString() != want.node)
            fail("device_node", node.toString().toUtf8() + " != " + want.node.toUtf8());
        const QJsonValue face = info.properties.value(QLatin1String(kFaceCameraProperty));
        if (want.face ? face != QJsonValue(true) : !face.isUndefined())
            fail("face flag", QByteArray::number(i));
        if (info.properties.size() != (want.face ? 2 : 1))
            fail("extra properties");
        if (info.reservedId != -1 || !info.reservedText.isEmpty())
            fail("untouched members changed");
    }
    return 0;
}
