// SPDX-License-Identifier: Apache-2.0
// The udev scan on fixture trees: what it selects, in which order, and what
// it makes of each record and by-id link.
#include "analogcamera.h"
#include "camerahost.h"
#include "ownedhandles.h"
#include "udevfixture.h"
#include "udevscan.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// Time of the newest record. build() takes one second off for each further record, so index 2 gets
// 1699999998000, and a newest-first listing meets the records in the order a row writes them.
constexpr qint64 kRecordTimeMs = 1700000000000;
// Time of a node whose link gives no "@" part. Links without one are therefore equally old, and
// their names alone decide the order in which the scan meets them.
constexpr qint64 kNodeTimeMs = 1600000000000;
const char kNotSymlinkLine[] = "The provided path is not a symbolic link.";

// A literal with the NULs it holds.
template <int N>
QByteArray bytes(const char (&text)[N])
{
    // N counts the NUL that ends the literal, so one is taken off; the explicit length keeps the
    // NULs inside, where a plain char pointer would stop at the first. For "a\0b" N is 4 and three
    // bytes come back.
    return QByteArray(text, N - 1);
}

// Leaves every field but model and serial at its UdevDevice default and lets the fixture lay out
// the lines. Rows that depend on a particular line order or on damaged bytes write the record by
// hand instead.
QByteArray record(const QString &model, const QString &serial)
{
    UdevDevice device;
    device.model = model;
    device.serial = serial;
    return UdevFixture::recordText(device);
}

// "index serial device_node", then " face" for the marked one.
QStringList describe(const QVector<_cameraInfo> &cameras)
{
    // The serial and the node go through one two-argument arg() call, so a "%3" inside a serial
    // would not be taken for a place marker. An empty serial leaves two spaces in a row, as in "0
    // /dev/video1 face".
    QStringList lines;
    for (const _cameraInfo &info : cameras) {
        QString line =
            QStringLiteral("%1 %2 %3")
                .arg(info.index)
                .arg(QString::fromUtf8(info.serial),
                     info.properties.value(QLatin1String(kDeviceNodeProperty)).toString());
        // Tests only that the key is there, whatever its value; descriptorFields() checks that the
        // value is true.
        if (info.properties.contains(QLatin1String(kFaceCameraProperty)))
            line += QStringLiteral(" face");
        lines << line;
    }
    return lines;
}

// Holds copies, so a test can read a message long after the handler returned. Of file and function
// it keeps only whether they were set, which is all the tests ask.
struct LoggedMessage {
    QtMsgType type;
    QString text;
    QByteArray category;
    bool hasFile;
    int line;
    bool hasFunction;
};

// Collects every message while it lives.
class MessageCapture
{
public:
    // Replaces the handler for the whole process and passes nothing on to the earlier one, so
    // captured messages do not appear in the test's output. Captures must end in the reverse order
    // of their creation, or the wrong handler is put back.
    MessageCapture() { previous = qInstallMessageHandler(&MessageCapture::handle); }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    // Static because Qt's message handler is a plain function without an object. The list outlives
    // the capture, so it can be examined afterwards, and the constructor does not empty it: a test
    // clears it before it starts capturing.
    static QVector<LoggedMessage> messages;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        messages.append({type, text, QByteArray(context.category), context.file != nullptr,
                         context.line, context.function != nullptr});
    }
    QtMessageHandler previous;
};
QVector<LoggedMessage> MessageCapture::messages;

// The model rule written a second time, apart from the scan, so that videoClassOptIn() can work
// out what must be listed without the variable. "HD WebCam" passes, "USB PHY 2.0" does not.
bool namesCameraOrWebCam(const QString &model)
{
    return model.contains(QLatin1String("camera"), Qt::CaseInsensitive)
        || model.contains(QLatin1String("webcam"), Qt::CaseInsensitive);
}

// Leaves a socket entry in the file system. bind() creates the entry and closing the descriptor
// does not remove it, so nothing has to stay open while the directory is scanned.
bool makeSocket(const QString &path)
{
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!fd.valid())
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // Refuses a path that would leave no room for the closing NUL. With Linux's 108-byte sun_path,
    // 107 bytes pass and 108 do not; the zeroed structure then supplies the NUL.
    if (native.size() >= int(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const bool bound =
        ::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    return bound;
}

}  // namespace

// Each test lays out records, nodes and links in a temporary tree, scans it and compares the
// result as short text lines from describe(). Nothing carries over between rows except the process
// itself: its environment, its message handler and its logging rules, which a test that changes
// them has to put back.
class tst_UsbCameraScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test knows these three slots by name: the first runs once before all tests, the other two
    // around each data row. A slot ending in _data fills the rows for the slot of the same name
    // without that ending.
    void initTestCase();
    void init();
    void cleanup();

    void listingMatchesQDir_data();
    void listingMatchesQDir();
    void scan_data();
    void scan();
    void modelFilter_data();
    void modelFilter();
    void videoClassOptIn_data();
    void videoClassOptIn();
    void twins_data();
    void twins();
    void twinsFromTheFixture();
    void videoFunctions_data();
    void videoFunctions();
    void videoFunctionsFromTheFixture();
    void serialCut_data();
    void serialCut();
    void descriptorFields();
    void entryNotSymlinkLogs_data();
    void entryNotSymlinkLogs();
    void discoveryDebugFilteredAlone();
    void missingDirectories_data();
    void missingDirectories();
    void specialEntriesInUdevDir();
    void unplugAndReplug();
    void countCallsFindCamerasVirtually();

private:
    // Records listed in the given order; links as "name>target[@mtimeMs]",
    // target under the device dir, linked absolutely when it starts with '/',
    // in the by-id dir or, named "by-path/name", in the by-path dir; a name
    // without '>' is a regular file there.
    void build(const QByteArrayList &records, const QStringList &links);
    // Reads the tree as it stands at the call, so a test may change the fixture and call this
    // again to see the effect.
    QVector<_cameraInfo> scanFixture() const
    {
        return scanUsbCameras(fixture->udevDataDir(), fixture->byIdDir(), fixture->byPathDir());
    }

    // Declared before the fixture, so that it is destroyed after it: the fixture's directories lie
    // inside this one.
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<UdevFixture> fixture;
};

void tst_UsbCameraScan::initTestCase()
{
    // QDir's time sort, the reference below, is slow without it.
    qputenv("TZ", "UTC");
    // qputenv() changes only the variable; tzset() makes the C library take up the new zone at
    // once.
    tzset();
}

// Gives each row a new tree, so one row's records and links cannot reach the next. Only three
// directories are passed in; the by-path one is asked of the fixture through byPathDir().
void tst_UsbCameraScan::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    fixture = std::make_unique<UdevFixture>(root->filePath(QStringLiteral("run/udev/data")),
                                            root->filePath(QStringLiteral("dev/v4l/by-id")),
                                            root->filePath(QStringLiteral("dev")));
}

void tst_UsbCameraScan::cleanup()
{
    // Done here and not only at the end of the test, because a failed check returns from the test
    // early and would leave the variable set for the next row.
    qunsetenv(kListVideoClassVariable);
    fixture.reset();
    root.reset();
}

// Turns a row's compact texts into files. A failed QVERIFY leaves only this function: the test is
// marked as failed, but its caller still runs on with a partly built tree.
void tst_UsbCameraScan::build(const QByteArrayList &records, const QStringList &links)
{
    // Names count up from c189:1 while times go down, one second a step, so the listing order does
    // not depend on how the names sort. A tenth record would otherwise come before the second as
    // text.
    for (int i = 0; i < records.size(); ++i)
        QVERIFY(fixture->addRecord(QStringLiteral("c189:%1").arg(i + 1), records.at(i),
                                   kRecordTimeMs - i * 1000));
    for (const QString &link : links) {
        // For "usb-S1-video-index0>video0@2000" the name is "usb-S1-video-index0", the target
        // "video0" and the time 2000.
        QString name = link.section(QLatin1Char('>'), 0, 0);
        // The prefix only chooses the directory and is cut off before the entry is made.
        const bool byPath = name.startsWith(QLatin1String("by-path/"));
        if (byPath)
            name.remove(0, int(qstrlen("by-path/")));
        // An entry without a target becomes an empty regular file, for the rows that need a
        // matching name that is no link. Opening creates the file but no directory, so the link
        // directory has to exist by then.
        if (!link.contains(QLatin1Char('>'))) {
            QFile file(QDir(byPath ? fixture->byPathDir() : fixture->byIdDir()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            continue;
        }
        const QString targetPart = link.section(QLatin1Char('>'), 1);
        QString target = targetPart.section(QLatin1Char('@'), 0, 0);
        const qint64 mtime = targetPart.contains(QLatin1Char('@'))
                               ? targetPart.section(QLatin1Char('@'), 1).toLongLong()
                               : kNodeTimeMs;
        // The leading slash only asks for an absolute link. It is removed, so the node still lies
        // in the fixture's device directory: "/video3" makes the node video3 there and a link
        // holding its full path.
        const bool absolute = target.startsWith(QLatin1Char('/'));
        if (absolute)
            target.remove(0, 1);
        // The time is set on the node and not on the link, because the listing dates a link by its
        // target.
        QVERIFY(fixture->addNode(target, mtime));
        const QString targetPath = QDir(fixture->devDir()).filePath(target);
        // Both link dirs lie side by side, so a relative target is the same.
        const QString linked =
            absolute ? targetPath : QDir(fixture->byIdDir()).relativeFilePath(targetPath);
        QVERIFY(byPath ? fixture->addPathLink(name, linked) : fixture->addLink(name, linked));
    }
}

void tst_UsbCameraScan::listingMatchesQDir_data()
{
    // An empty prefix stands for no name filter, as in the by-id directory, where every name has
    // to be considered.
    QTest::addColumn<QString>("prefix");
    QTest::newRow("udev records") << QStringLiteral("c189:");
    QTest::newRow("by-id entries") << QString();
}

// The scan's own listing against QDir::entryList(Files, Time) on one tree of
// every kind of entry, with equal, sub-millisecond and different times.
void tst_UsbCameraScan::listingMatchesQDir()
{
    QFETCH(QString, prefix);
    const QString dir = root->filePath(QStringLiteral("mixed"));
    QVERIFY(QDir().mkpath(dir));
    const auto path = [&](const QString &name) { return QDir(dir).filePath(name); };
    // Closes the file before dating it, so that no later write can move the time. The third
    // argument adds nanoseconds within the millisecond.
    const auto file = [&](const QString &name, qint64 ms, int ns = 0) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(UdevFixture::setModificationTime(path(name), ms, ns));
    };
    // The target is stored as given: a bare name is resolved from the link's own directory, and it
    // need not exist, which the broken link below relies on.
    const auto link = [&](const QString &name, const QString &target) {
        QVERIFY(QFile::link(target, path(name)));
    };

    file(QStringLiteral("c189:1"), 5000);
    file(QStringLiteral("c189:2"), 5000);
    file(QStringLiteral("c189:10"), 5000);  // sorts before c189:2 as text
    file(QStringLiteral("c189:9"), 7000);
    file(QStringLiteral("C189:7"), 5000);              // name filters ignore case
    file(QStringLiteral("c189:sub-a"), 6000, 100000);  // same millisecond:
    file(QStringLiteral("c189:sub-b"), 6000, 900000);  // by name, not by ns
    // Only a tenth of a millisecond newer than sub-b, yet in the next whole millisecond, so it
    // must come before both sub-a and sub-b.
    file(QStringLiteral("c189:sub-c"), 6001, 0);
    // Same time; UTF-16 order differs from UTF-8 byte order for these.
    file(QStringLiteral("c189:") + QString::fromUtf8("\xef\xbc\xa1"), 4000);      // U+FF21
    // In UTF-16 this character starts with the unit D83D, below FF21, so it sorts before U+FF21.
    // In UTF-8 it starts with the byte F0, above EF, so a comparison of bytes would put it after.
    file(QStringLiteral("c189:") + QString::fromUtf8("\xf0\x9f\x98\x80"), 4000);  // U+1F600
    file(QStringLiteral("c189:") + QString::fromUtf8("\xc3\xa9"), 4000);          // U+00E9
    // Newer than most entries but with another prefix, so it may appear only in the row without a
    // filter.
    file(QStringLiteral("b189:1"), 9000);
    file(QStringLiteral("usb-X-video-index0"), 3000);
    // The two hidden names are as new as b189:1, so if the listing let them through they would
    // show up near its top. One of them has the prefix behind its dot.
    file(QStringLiteral(".c189:hidden"), 9000);
    file(QStringLiteral(".hidden"), 9000);
    file(QStringLiteral("target-old"), 1000);
    file(QStringLiteral("target-new"), 8000);
    // A link is listed, and dated, by its target, whatever its own time.
    link(QStringLiteral("c189:link-old"), QStringLiteral("target-old"));
    // Holds an absolute path, where link-old holds a bare name. Dated 8000 by its target, it has
    // to come ahead of c189:9 at 7000.
    link(QStringLiteral("c189:link-new"), path(QStringLiteral("target-new")));
    link(QStringLiteral("c189:broken"), QStringLiteral("nowhere"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("c189:dir"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("realdir"))));
    link(QStringLiteral("c189:dirlink"), QStringLiteral("realdir"));
    // A link to a link takes the time of the file at the end, 8000. That ties it with link-new,
    // and the name decides between the two.
    link(QStringLiteral("c189:linklink"), QStringLiteral("c189:link-new"));
    QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("c189:fifo"))).constData(), 0600) == 0);
    // The FIFO and a link to it are both needed, since QDir::Files treats them differently: it
    // leaves out the first and lists the second.
    link(QStringLiteral("c189:tofifo"), QStringLiteral("c189:fifo"));
    QVERIFY(makeSocket(path(QStringLiteral("c189:sock"))));
    if (QFileInfo::exists(QStringLiteral("/dev/null")))
        link(QStringLiteral("c189:null"), QStringLiteral("/dev/null"));
    // Only root can make a device node; the rest of the tree still counts.
    ::mknod(QFile::encodeName(path(QStringLiteral("c189:chr"))).constData(), S_IFCHR | 0600,
            makedev(1, 3));

    // For "c189:" the pattern is "c189:*". An empty filter list makes QDir accept every name.
    const QStringList filters =
        prefix.isEmpty() ? QStringList() : QStringList{prefix + QLatin1Char('*')};
    const QStringList expected = QDir(dir).entryList(filters, QDir::Files, QDir::Time);

    QVector<ScanDirEntry> entries;
    // The Latin-1 bytes are a temporary that lives until the call has returned, which is long
    // enough for the view passed here.
    listFilesNewestFirst(dir, QLatin1String(prefix.toLatin1()), entries);
    QStringList names;
    for (const ScanDirEntry &entry : qAsConst(entries)) {
        names << entry.name;
        const QFileInfo info(path(entry.name));
        // QFileInfo follows links for the modification time, so this also checks that a link
        // carries its target's time.
        QCOMPARE(entry.mtimeMs, info.lastModified().toMSecsSinceEpoch());
        QCOMPARE(entry.symLink, info.isSymLink());
    }
    QCOMPARE(names, expected);
}

void tst_UsbCameraScan::scan_data()
{
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("expected");

    // Each serial has a node of its own, so the node in an expected line tells which link the scan
    // took.
    const QString s1Link = QStringLiteral("usb-S1-video-index0>video0");
    const QString s2Link = QStringLiteral("usb-S2-video-index0>video1");
    const QString s3Link = QStringLiteral("usb-S3-video-index0>video2");
    UdevDevice hub;
    hub.model = QStringLiteral("USB2.0 Hub");
    hub.serial = QStringLiteral("1a40_0101");
    hub.interfaces = QStringLiteral(":090000:");
    UdevDevice keyboard;
    keyboard.model = QStringLiteral("USB Keyboard");
    keyboard.serial = QStringLiteral("S9");
    keyboard.interfaces = QStringLiteral(":030101:030000:");

    // The keyboard has a matching by-id link too, so only its model can keep it out. The hub is
    // read first and still the WebCam gets index 0: a device that is no candidate uses up no
    // index.
    QTest::newRow("cameras among other devices")
        << QByteArrayList{UdevFixture::recordText(hub),
                          record(QStringLiteral("HD WebCam"), QStringLiteral("S1")),
                          UdevFixture::recordText(keyboard),
                          record(QStringLiteral("USB Camera"), QStringLiteral("S2"))}
        << QStringList{s1Link, s2Link, QStringLiteral("usb-S9-video-index0>video5")}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face"), QStringLiteral("1 S2 /dev/video1")};
    // All three are cameras with links, so the mark depends on position alone.
    QTest::newRow("face mark on the first candidate only")
        << QByteArrayList{record(QStringLiteral("Camera A"), QStringLiteral("S1")),
                          record(QStringLiteral("Camera B"), QStringLiteral("S2")),
                          record(QStringLiteral("Camera C"), QStringLiteral("S3"))}
        << QStringList{s1Link, s2Link, s3Link}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face"), QStringLiteral("1 S2 /dev/video1"),
                       QStringLiteral("2 S3 /dev/video2")};
    // Camera A has no link and is left out, but it was candidate 0 and held the face mark. Camera
    // B therefore keeps index 1 and gets no mark.
    QTest::newRow("dropped candidate keeps its index and the mark")
        << QByteArrayList{record(QStringLiteral("Camera A"), QStringLiteral("S1")),
                          record(QStringLiteral("Camera B"), QStringLiteral("S2"))}
        << QStringList{s2Link} << QStringList{QStringLiteral("1 S2 /dev/video1")};

    // Key lookup: the first line containing the key, the text after its last '='.
    QTest::newRow("ID_MODEL_ID line before ID_MODEL")
        << QByteArrayList{"I:1\nE:ID_MODEL_ID=082d\nE:ID_MODEL=HD WebCam\nE:ID_SERIAL=S1\n",
                          record(QStringLiteral("Camera B"), QStringLiteral("S2"))}
        << QStringList{s1Link, s2Link} << QStringList{QStringLiteral("0 S2 /dev/video1 face")};
    // The first line that contains "ID_SERIAL" is the ID_SERIAL_SHORT one, so the serial is "X1".
    // The link still matches, because "X1" is part of "usb-Acme_X1-video-index0".
    QTest::newRow("ID_SERIAL_SHORT line before ID_SERIAL")
        << QByteArrayList{"E:ID_MODEL=Camera\nE:ID_SERIAL_SHORT=X1\nE:ID_SERIAL=Acme_X1\n"}
        << QStringList{QStringLiteral("usb-Acme_X1-video-index0>video0")}
        << QStringList{QStringLiteral("0 X1 /dev/video0 face")};
    // The value read is "Mouse", not "Camera=Mouse", so the device is no candidate although its
    // line mentions a camera.
    QTest::newRow("model after the last '='")
        << QByteArrayList{"E:ID_MODEL=Camera=Mouse\nE:ID_SERIAL=S1\n"} << QStringList{s1Link}
        << QStringList();
    QTest::newRow("serial after the last '='")
        << QByteArrayList{"E:ID_MODEL=Camera\nE:ID_SERIAL=abc=S1\n"}
        << QStringList{QStringLiteral("usb-abc=S1-video-index0>video0")}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face")};
    // With no '=' to cut at, the whole line "E:ID_MODEL Camera" is taken as the model, and it
    // contains "Camera".
    QTest::newRow("line without '=' is the value")
        << QByteArrayList{"E:ID_MODEL Camera\nE:ID_SERIAL=S1\n"} << QStringList{s1Link}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face")};
    QTest::newRow("key compared case-sensitively")
        << QByteArrayList{"E:id_model=Camera\nE:ID_SERIAL=S1\n"} << QStringList{s1Link}
        << QStringList();
    // Compare with the next row: without a model the device is passed over and Camera B gets index
    // 0 and the mark; without a serial line it counts as a candidate, so Camera B gets index 1 and
    // no mark.
    QTest::newRow("no ID_MODEL line is no candidate")
        << QByteArrayList{"I:1\nE:ID_SERIAL=S1\nV:1\n",
                          record(QStringLiteral("Camera B"), QStringLiteral("S2"))}
        << QStringList{s1Link, s2Link} << QStringList{QStringLiteral("0 S2 /dev/video1 face")};
    QTest::newRow("no ID_SERIAL line is a dropped candidate")
        << QByteArrayList{"I:1\nE:ID_MODEL=Camera\nV:1\n",
                          record(QStringLiteral("Camera B"), QStringLiteral("S2"))}
        << QStringList{s1Link, s2Link} << QStringList{QStringLiteral("1 S2 /dev/video1")};
    // Lines end at the newline only, so the serial is "S1" followed by a carriage return, which
    // the link's name does not contain.
    QTest::newRow("carriage return stays in the serial")
        << QByteArrayList{"E:ID_MODEL=Camera\r\nE:ID_SERIAL=S1\r\n"} << QStringList{s1Link}
        << QStringList();
    QTest::newRow("UTF-8 serial")
        << QByteArrayList{record(QStringLiteral("Camera"),
                                 QString::fromUtf8("K\xc3\xa4mera_\xc3\x9c"))}
        << QStringList{QString::fromUtf8("usb-K\xc3\xa4mera_\xc3\x9c-video-index0>video0")}
        << QStringList{QString::fromUtf8("0 K\xc3\xa4mera_\xc3\x9c /dev/video0 face")};

    // by-id matching: the link's own name, "index0", the last match wins.
    QTest::newRow("link must name index0")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-S1-video-index1>video1")} << QStringList();
    QTest::newRow("serial matched case-sensitively")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-s1-video-index0>video0")} << QStringList();
    // Here the serial and "index0" stand together only in the target's name, and the link's own
    // name lacks the serial.
    QTest::newRow("target name does not count")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-other-video-index0>S1-index0")} << QStringList();
    // All three nodes are equally old, so the links come in name order. The zzz link is last but
    // names index1, which leaves the zz link and its video4.
    QTest::newRow("last matching link wins, equal times by name")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-S1-video-index0>video0"),
                       QStringLiteral("zz-S1-index0>video4"),
                       QStringLiteral("zzz-S1-index1>video6")}
        << QStringList{QStringLiteral("0 S1 /dev/video4 face")};
    // Newest first, the zz link at 3000 comes before the usb link at 2000. The older one is thus
    // the last match, and video0 wins.
    QTest::newRow("last matching link wins, by target time")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-S1-video-index0>video0@2000"),
                       QStringLiteral("zz-S1-index0>video4@3000")}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face")};
    // Every name contains the empty text, so only "index0" still selects: the A and B links
    // qualify and B comes last. An empty value differs from a missing ID_SERIAL line, which drops
    // the device.
    QTest::newRow("empty serial takes the last index0 link")
        << QByteArrayList{"E:ID_MODEL=Camera\nE:ID_SERIAL=\n"}
        << QStringList{QStringLiteral("usb-A-video-index0>video0"),
                       QStringLiteral("usb-B-video-index0>video1"),
                       QStringLiteral("usb-C-video-index1>video2")}
        << QStringList{QStringLiteral("0  /dev/video1 face")};
    // Only the last part of the target's path is kept and put behind "/dev/", so the directories
    // v4l/x disappear.
    QTest::newRow("target in a deeper directory")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-S1-video-index0>v4l/x/video2")}
        << QStringList{QStringLiteral("0 S1 /dev/video2 face")};
    QTest::newRow("absolute target")
        << QByteArrayList{record(QStringLiteral("Camera"), QStringLiteral("S1"))}
        << QStringList{QStringLiteral("usb-S1-video-index0>/video3")}
        << QStringList{QStringLiteral("0 S1 /dev/video3 face")};

    // Junk: none of it may crash or hang the scan.
    QTest::newRow("NUL ends the record")
        << QByteArrayList{bytes("E:ID_MODEL=Camera\nE:ID_SERIAL=S1\0tail\n")} << QStringList{s1Link}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face")};
    // The text ends at the NUL, so the serial line behind it is never seen and the candidate is
    // dropped.
    QTest::newRow("NUL before ID_SERIAL")
        << QByteArrayList{bytes("E:ID_MODEL=Camera\n\0E:ID_SERIAL=S1\n")} << QStringList{s1Link}
        << QStringList();
    // The broken bytes around "WebCam" do not keep the word from being found, and the serial line
    // after them is read as usual.
    QTest::newRow("invalid UTF-8")
        << QByteArrayList{"\xff\xfe\x80\n\xc3(E:ID_MODEL=\xed\xa0\x80WebCam\xc0\nE:ID_SERIAL=S1\n"}
        << QStringList{s1Link} << QStringList{QStringLiteral("0 S1 /dev/video0 face")};
    // A fixed formula gives the same bytes on every run. They range from 1 to 251, so newlines and
    // '=' occur but never a NUL, which would end the record early; the first byte is 13 + 1 = 14.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919 + 13) % 251 + 1);
    QTest::newRow("binary record")
        << QByteArrayList{binary, record(QStringLiteral("Camera"), QStringLiteral("S2"))}
        << QStringList{s2Link} << QStringList{QStringLiteral("0 S2 /dev/video1 face")};
    // One line of three mebibytes, then a value behind a mebibyte of '=' signs. The text after the
    // last of them is still "Camera".
    QTest::newRow("very long lines")
        << QByteArrayList{QByteArray(3 * 1024 * 1024, 'x') + "\nE:ID_MODEL="
                          + QByteArray(1024 * 1024, '=') + "Camera\nE:ID_SERIAL=S1\n"}
        << QStringList{s1Link} << QStringList{QStringLiteral("0 S1 /dev/video0 face")};
    QTest::newRow("empty record") << QByteArrayList{QByteArray()} << QStringList{s1Link}
                                  << QStringList();
}

// Also runs the rows of twins() and videoFunctions(), so their data functions must keep these
// three column names and types.
void tst_UsbCameraScan::scan()
{
    QFETCH(QByteArrayList, records);
    QFETCH(QStringList, links);
    QFETCH(QStringList, expected);
    build(records, links);
    QCOMPARE(describe(scanFixture()), expected);
}

void tst_UsbCameraScan::modelFilter_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("listed");
    QTest::newRow("WebCam") << QStringLiteral("HD WebCam") << true;
    QTest::newRow("WEBCAM") << QStringLiteral("USB WEBCAM") << true;
    QTest::newRow("Webcam in a word") << QStringLiteral("Integrated_Webcam_HD") << true;
    QTest::newRow("Camera") << QStringLiteral("USB Camera") << true;
    QTest::newRow("camera") << QStringLiteral("usb camera") << true;
    QTest::newRow("CaMeRa") << QStringLiteral("CaMeRa") << true;
    // The space breaks up "webcam", and "camera" does not occur either, so neither word is found.
    // The next row shows that "Cam" alone is not enough.
    QTest::newRow("Web Cam") << QStringLiteral("Web Cam") << false;
    QTest::newRow("Cam") << QStringLiteral("USB Cam") << false;
    QTest::newRow("hub") << QStringLiteral("USB2.0 Hub") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_UsbCameraScan::modelFilter()
{
    QFETCH(QString, model);
    QFETCH(bool, listed);
    UdevCamera camera;
    camera.device.model = model;
    camera.device.serial = QStringLiteral("Acme_0001");
    // addCamera() answers an empty value when it fails. Checking it matters for the rows that
    // expect nothing, which would otherwise pass on a tree without a camera.
    QVERIFY(!fixture->addCamera(camera).isEmpty());
    QCOMPARE(scanFixture().size(), listed ? 1 : 0);
}

void tst_UsbCameraScan::videoClassOptIn_data()
{
    QTest::addColumn<QString>("setting");  // null: the variable is unset
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("interfaces");
    QTest::addColumn<bool>("listed");

    // Each entry between colons is class, subclass and protocol in two hex digits each: 0e01 is a
    // video control interface, 0e02 a video streaming one and 01 is audio.
    const QString video = QStringLiteral(":0e0100:0e0200:");
    const QString videoAndAudio = QStringLiteral(":0e0100:0e0200:010100:010200:");
    const QString productName = QStringLiteral("USB PHY 2.0");
    QTest::newRow("unset: product name") << QString() << productName << video << false;
    QTest::newRow("unset: WebCam") << QString() << QStringLiteral("HD WebCam") << video << true;
    // The model text is enough by itself, with or without the variable: a vendor-specific
    // interface does not remove a device that calls itself a WebCam.
    QTest::newRow("unset: WebCam without video class")
        << QString() << QStringLiteral("HD WebCam") << QStringLiteral(":ff0000:") << true;
    QTest::newRow("1: product name") << QStringLiteral("1") << productName << video << true;
    QTest::newRow("1: product name with a microphone")
        << QStringLiteral("1") << productName << videoAndAudio << true;
    QTest::newRow("1: WebCam without video class")
        << QStringLiteral("1") << QStringLiteral("HD WebCam") << QStringLiteral(":ff0000:") << true;
    // Only the control interface makes a video device here; streaming without it does not count.
    QTest::newRow("1: streaming interface alone")
        << QStringLiteral("1") << productName << QStringLiteral(":0e0200:") << false;
    QTest::newRow("1: audio alone")
        << QStringLiteral("1") << productName << QStringLiteral(":010100:010200:") << false;
    // The text ":010e01:" contains "0e01", but not at the start of an entry, so a plain search for
    // these digits would wrongly accept it.
    QTest::newRow("1: 0e01 inside another entry")
        << QStringLiteral("1") << productName << QStringLiteral(":010e01:") << false;
    QTest::newRow("1: keyboard") << QStringLiteral("1") << QStringLiteral("USB Keyboard")
                                 << QStringLiteral(":030101:030000:") << false;
    QTest::newRow("0: product name") << QStringLiteral("0") << productName << video << false;
    // An empty but non-null string, so the variable is set to nothing. A null one, as in the rows
    // named "unset", leaves it unset.
    QTest::newRow("empty: product name")
        << QString(QLatin1String("")) << productName << video << false;
    QTest::newRow("yes: product name") << QStringLiteral("yes") << productName << video << false;
}

// The default rule stays the model text; the variable, read at every scan,
// adds devices that declare a video-class control interface.
void tst_UsbCameraScan::videoClassOptIn()
{
    QFETCH(QString, setting);
    QFETCH(QString, model);
    QFETCH(QString, interfaces);
    QFETCH(bool, listed);
    // The device under test comes first, then a camera by its model text,
    // whose index and face mark show whether the first was a candidate.
    UdevCamera camera;
    camera.device.model = model;
    camera.device.serial = QStringLiteral("Acme_0001");
    camera.device.interfaces = interfaces;
    camera.device.mtimeMs = kRecordTimeMs;
    UdevCamera named;
    named.device.model = QStringLiteral("USB Camera");
    named.device.serial = QStringLiteral("Acme_0002");
    named.device.mtimeMs = kRecordTimeMs - 1000;
    named.node = QStringLiteral("video2");
    QVERIFY(!fixture->addCamera(camera).isEmpty());
    QVERIFY(!fixture->addCamera(named).isEmpty());
    // For "USB PHY 2.0" the second camera moves up to index 0 and takes the mark. For "HD WebCam"
    // both are listed, and the first has the mark.
    const QStringList byModelOnly = namesCameraOrWebCam(model)
                                      ? QStringList{QStringLiteral("0 Acme_0001 /dev/video0 face"),
                                                    QStringLiteral("1 Acme_0002 /dev/video2")}
                                      : QStringList{QStringLiteral("0 Acme_0002 /dev/video2 face")};

    if (!setting.isNull())
        qputenv(kListVideoClassVariable, setting.toUtf8());
    QCOMPARE(describe(scanFixture()),
             listed ? (QStringList{QStringLiteral("0 Acme_0001 /dev/video0 face"),
                                   QStringLiteral("1 Acme_0002 /dev/video2")})
                    : byModelOnly);
    // Read again at every scan.
    qunsetenv(kListVideoClassVariable);
    // Runs in the same process as the scan above, so a value remembered from the first scan would
    // be noticed here.
    QCOMPARE(describe(scanFixture()), byModelOnly);
}

void tst_UsbCameraScan::twins_data()
{
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("expected");

    // Two cameras without a serial number: one ID_SERIAL, so one by-id name,
    // which udev points at whichever came last; their ports differ.
    const auto twin = [](const QString &idPath) {
        // ID_PATH must stand before ID_PATH_TAG: the tag's line contains the shorter key as well,
        // and the first line that contains a key is the one used.
        return QByteArray("E:ID_MODEL=USB_Camera\nE:ID_SERIAL=Generic_USB_Camera\n"
                          "E:ID_USB_INTERFACES=:0e0100:0e0200:\nE:ID_PATH=")
             + idPath.toUtf8() + "\nE:ID_PATH_TAG=x\n";
    };
    const QString port1 = QStringLiteral("pci-0000:00:14.0-usb-0:1");
    const QString port2 = QStringLiteral("pci-0000:00:14.0-usb-0:2");
    // Points at the second twin's node, so a first twin listed with video2 shows that its own port
    // was not used.
    const QString byId = QStringLiteral("usb-Generic_USB_Camera-video-index0>video2");
    // A by-path name is the record's ID_PATH followed by the configuration and interface numbers,
    // here ":1.0", and the node's index.
    const QString path1 =
        QStringLiteral("by-path/") + port1 + QStringLiteral(":1.0-video-index0>video0");
    const QString path2 =
        QStringLiteral("by-path/") + port2 + QStringLiteral(":1.0-video-index0>video2");

    QTest::newRow("each twin its own node")
        << QByteArrayList{twin(port1), twin(port2)} << QStringList{byId, path1, path2}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video2")};
    QTest::newRow("three twins")
        << QByteArrayList{twin(port1), twin(port2),
                          twin(QStringLiteral("pci-0000:00:14.0-usb-0:3"))}
        << QStringList{byId, path1, path2,
                       QStringLiteral("by-path/pci-0000:00:14.0-usb-0:3:1.0-video-index0>video4")}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video2"),
                       QStringLiteral("2 Generic_USB_Camera /dev/video4")};
    // S1 belongs to one candidate only, so the by-id link's video6 stands for it, while the two
    // twins behind it are still told apart by their ports.
    QTest::newRow("a unique serial keeps its by-id node")
        << QByteArrayList{record(QStringLiteral("HD WebCam"), QStringLiteral("S1")), twin(port1),
                          twin(port2)}
        << QStringList{QStringLiteral("usb-S1-video-index0>video6"),
                       QStringLiteral("by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0>video9"),
                       byId, path1, path2}
        << QStringList{QStringLiteral("0 S1 /dev/video6 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video0"),
                       QStringLiteral("2 Generic_USB_Camera /dev/video2")};
    // The second twin finds no link for its port and falls back to the shared by-id link, which
    // here leads to video2.
    QTest::newRow("a twin without a by-path link keeps the by-id node")
        << QByteArrayList{twin(port1), twin(port2)} << QStringList{byId, path1}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video2")};
    // The first record gives no port to look for, so it takes the by-id link's video2; the second
    // is found by its port at video0.
    QTest::newRow("a twin without ID_PATH keeps the by-id node")
        << QByteArrayList{"E:ID_MODEL=USB_Camera\nE:ID_SERIAL=Generic_USB_Camera\n", twin(port1)}
        << QStringList{byId, path1}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video2 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video0")};
    // The first twin is found by its port without any by-id link. The second has neither kind of
    // link and is dropped.
    QTest::newRow("by-path alone lists a twin")
        << QByteArrayList{twin(port1), twin(port2)} << QStringList{path1}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face")};
    // "usb-0:1" begins "usb-0:10" and "usb-0:1.4" (a port of a hub on port 1).
    QTest::newRow("other ports that begin with the port")
        << QByteArrayList{twin(port1), twin(QStringLiteral("pci-0000:00:14.0-usb-0:10"))}
        << QStringList{byId,
                       QStringLiteral("by-path/pci-0000:00:14.0-usb-0:10:1.0-video-index0>video5"),
                       QStringLiteral("by-path/pci-0000:00:14.0-usb-0:1.4:1.0-video-index0>video7"),
                       QStringLiteral("by-path/pci-0000:00:14.0-usb-0:1-video-index0>video8"),
                       path1}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video5")};
    // The index1 links have the right ports, but like the by-id names, by-path names count only
    // with "index0".
    QTest::newRow("metadata nodes are passed over")
        << QByteArrayList{twin(port1), twin(port2)}
        << QStringList{byId, path1, path2,
                       QStringLiteral("by-path/") + port1
                           + QStringLiteral(":1.0-video-index1>video1"),
                       QStringLiteral("by-path/") + port2
                           + QStringLiteral(":1.0-video-index1>video3")}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video2")};
    // Interface numbers are compared as numbers: 2 is below 10, although "1.10" sorts before "1.2"
    // as text. The times make 1.10 the last of the three in a newest-first listing, so taking the
    // last match would give video4. The name with "x" has no number and is passed over.
    QTest::newRow("two video functions: the lower interface")
        << QByteArrayList{twin(port1), twin(port2)}
        << QStringList{byId,
                       QStringLiteral("by-path/") + port1
                           + QStringLiteral(":1.10-video-index0>video4@1"),
                       QStringLiteral("by-path/") + port1
                           + QStringLiteral(":1.2-video-index0>video0@2"),
                       QStringLiteral("by-path/") + port1
                           + QStringLiteral(":1.x-video-index0>video8"),
                       path2}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video2")};
    // The file has the right name for the first port but leads to no node, so that twin falls back
    // to the by-id link. Both entries then show video2.
    QTest::newRow("a by-path file is no link")
        << QByteArrayList{twin(port1), twin(port2)}
        << QStringList{byId, path2,
                       QStringLiteral("by-path/") + port1 + QStringLiteral(":1.0-video-index0")}
        << QStringList{QStringLiteral("0 Generic_USB_Camera /dev/video2 face"),
                       QStringLiteral("1 Generic_USB_Camera /dev/video2")};
}

// The twins' rows read as the scan's.
void tst_UsbCameraScan::twins()
{
    // QFETCH reads the row of the test that is running, so scan() called from here gets this
    // test's rows and not its own.
    scan();
}

// Twins as the fixture writes them, udev's way: records without a serial
// number, one by-id link taken over by the last, by-path links, metadata
// nodes and the records of their microphones' sound cards; unplugged, all
// go, and the twins come back each on its own node.
void tst_UsbCameraScan::twinsFromTheFixture()
{
    UdevCamera first;
    first.device.model = QStringLiteral("USB_Camera");
    first.device.serial = QStringLiteral("Generic_USB_Camera");
    first.device.hasSerialNumber = false;
    first.device.interfaces = QStringLiteral(":0e0100:0e0200:010100:010200:");
    first.device.mtimeMs = kRecordTimeMs;
    first.node = QStringLiteral("video0");
    first.metadataNode = QStringLiteral("video1");
    // A copy, so both share the serial and the model. Only the time and the nodes change; the
    // time, one second older, makes this the second candidate.
    UdevCamera second = first;
    second.device.mtimeMs = kRecordTimeMs - 1000;
    second.node = QStringLiteral("video2");
    second.metadataNode = QStringLiteral("video3");
    QVERIFY(!fixture->addCamera(first).isEmpty());
    QVERIFY(!fixture->addCamera(second).isEmpty());
    // Their sound cards' records name them too; only the USB devices' count.
    QCOMPARE(QDir(fixture->udevDataDir()).entryList({QStringLiteral("+sound:card*")}).size(), 2);
    // Confirms the situation the test is about: the one by-id link leads to the second twin, so it
    // cannot be what gives the first twin video0 below.
    QCOMPARE(
        QFileInfo(QDir(fixture->byIdDir()).filePath(UdevFixture::linkName(first.device.serial)))
            .symLinkTarget(),
        QDir(fixture->devDir()).filePath(QStringLiteral("video2")));
    const QStringList both{QStringLiteral("0 Generic_USB_Camera /dev/video0 face"),
                           QStringLiteral("1 Generic_USB_Camera /dev/video2")};
    QCOMPARE(describe(scanFixture()), both);

    // The twins share a serial, so removing by it takes both away, as the empty scan and
    // directories show.
    QVERIFY(fixture->removeCamera(first.device.serial));
    QVERIFY(scanFixture().isEmpty());
    // QDir::System is needed to count broken links too; without it a link left behind by a removed
    // node would go unnoticed.
    for (const QString &dir : {fixture->udevDataDir(), fixture->byIdDir(), fixture->byPathDir()})
        QVERIFY2(QDir(dir).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 qPrintable(dir));

    QVERIFY(fixture->replugCamera(first.device.serial));
    QCOMPARE(describe(scanFixture()), both);
}

void tst_UsbCameraScan::videoFunctions_data()
{
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("expected");

    // A camera with a second video function on interface 2: both functions'
    // first nodes get the one by-id name, and udev leaves it on the second.
    const QString port = QStringLiteral("pci-0000:00:14.0-usb-0:3");
    // Lists the control interface 0e0100 twice, once for each video function. ID_PATH again stands
    // before ID_PATH_TAG, because the first line containing the key is used.
    const QByteArray dual = "E:ID_MODEL=Dual_Camera\nE:ID_SERIAL=Acme_Dual_Camera_0001\n"
                            "E:ID_USB_INTERFACES=:0e0100:0e0200:0e0100:0e0200:\nE:ID_PATH="
                          + port.toUtf8() + "\nE:ID_PATH_TAG=x\n";
    const QString byId = QStringLiteral("usb-Acme_Dual_Camera_0001-video-index0>video2");
    const QString first =
        QStringLiteral("by-path/") + port + QStringLiteral(":1.0-video-index0>video0");
    const QString second =
        QStringLiteral("by-path/") + port + QStringLiteral(":1.2-video-index0>video2");

    // By-id leads to video2, but two interfaces have index0 links on this port, so the node of the
    // lower one, interface 0, is taken.
    QTest::newRow("two functions: the first's node")
        << QByteArrayList{dual}
        << QStringList{byId, first, second,
                       QStringLiteral("by-path/") + port
                           + QStringLiteral(":1.0-video-index1>video1"),
                       QStringLiteral("by-path/") + port
                           + QStringLiteral(":1.2-video-index1>video3")}
        << QStringList{QStringLiteral("0 Acme_Dual_Camera_0001 /dev/video0 face")};
    QTest::newRow("two functions beside another camera")
        << QByteArrayList{record(QStringLiteral("HD WebCam"), QStringLiteral("S1")), dual}
        << QStringList{QStringLiteral("usb-S1-video-index0>video6"), byId, first, second}
        << QStringList{QStringLiteral("0 S1 /dev/video6 face"),
                       QStringLiteral("1 Acme_Dual_Camera_0001 /dev/video0")};
    // With a single function on the port the by-id link decides, even where the by-path link names
    // another node: video2 is listed, not video0.
    QTest::newRow("one function keeps the by-id node")
        << QByteArrayList{dual} << QStringList{byId, first}
        << QStringList{QStringLiteral("0 Acme_Dual_Camera_0001 /dev/video2 face")};
    // Both functions' links exist, but without ID_PATH nothing connects them to the record.
    QTest::newRow("two functions without ID_PATH keep the by-id node")
        << QByteArrayList{"E:ID_MODEL=Dual_Camera\nE:ID_SERIAL=Acme_Dual_Camera_0001\n"}
        << QStringList{byId, first, second}
        << QStringList{QStringLiteral("0 Acme_Dual_Camera_0001 /dev/video2 face")};
    // The file on interface 0 is no link, so only interface 2 counts as a function and the by-id
    // node stays.
    QTest::newRow("a lower interface's file is no function")
        << QByteArrayList{dual}
        << QStringList{byId, second,
                       QStringLiteral("by-path/") + port + QStringLiteral(":1.0-video-index0")}
        << QStringList{QStringLiteral("0 Acme_Dual_Camera_0001 /dev/video2 face")};
}

// The rows read as the scan's.
void tst_UsbCameraScan::videoFunctions()
{
    scan();
}

// A camera with two video functions as the fixture writes it: the by-id link
// on the second function's node; unplugged and back, it has its first's.
void tst_UsbCameraScan::videoFunctionsFromTheFixture()
{
    UdevCamera camera;
    camera.device.model = QStringLiteral("Dual Camera");
    camera.device.serial = QStringLiteral("Acme_Dual_Camera_0001");
    camera.device.interfaces = QStringLiteral(":0e0100:0e0200:0e0100:0e0200:");
    camera.node = QStringLiteral("video0");
    camera.metadataNode = QStringLiteral("video1");
    camera.secondFunctionNode = QStringLiteral("video2");
    QVERIFY(!fixture->addCamera(camera).isEmpty());
    // The by-id link must lead to the second function here; otherwise the video0 expected below
    // would prove nothing.
    QCOMPARE(
        QFileInfo(QDir(fixture->byIdDir()).filePath(UdevFixture::linkName(camera.device.serial)))
            .symLinkTarget(),
        QDir(fixture->devDir()).filePath(QStringLiteral("video2")));
    const QStringList first{QStringLiteral("0 Acme_Dual_Camera_0001 /dev/video0 face")};
    QCOMPARE(describe(scanFixture()), first);

    QVERIFY(fixture->removeCamera(camera.device.serial));
    QVERIFY(scanFixture().isEmpty());
    QVERIFY(
        QDir(fixture->byPathDir()).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(fixture->replugCamera(camera.device.serial));
    QCOMPARE(describe(scanFixture()), first);
}

void tst_UsbCameraScan::serialCut_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("300 ASCII") << QString(300, QLatin1Char('s'));
    QTest::newRow("255 ASCII") << QString(255, QLatin1Char('s'));
    QTest::newRow("254 ASCII") << QString(254, QLatin1Char('s'));
    // Each character takes two bytes, 300 in all. 255 is odd, so 127 whole characters and the
    // first byte of the next are kept: the cut counts bytes, not characters.
    QTest::newRow("two-byte characters across the cut") << QString(150, QChar(0xe9));
    QTest::newRow("empty") << QString();
}

// A by-id name holds at most 255 bytes, so a serial that needs the cut never
// finds its link: the cut is seen on the descriptor alone.
void tst_UsbCameraScan::serialCut()
{
    QFETCH(QString, serial);
    const QByteArray utf8 = serial.toUtf8();
    const int kept = qMin(utf8.size(), 255);
    _cameraInfo info;
    setDescriptorSerial(info, serial);
    // Compares by length and not as a C string, so a NUL too early in the field is found as well.
    QCOMPARE(QByteArray(info.serial, kept), utf8.left(kept));
    // The rest of the field has to be zero up to its end. That closes the text and shows that no
    // stray bytes remain in the descriptor.
    QCOMPARE(QByteArray(info.serial + kept, int(sizeof(info.serial)) - kept),
             QByteArray(int(sizeof(info.serial)) - kept, '\0'));
}

void tst_UsbCameraScan::descriptorFields()
{
    build({record(QStringLiteral("Camera A"), QStringLiteral("S1")),
           record(QStringLiteral("Camera B"), QStringLiteral("S2"))},
          {QStringLiteral("usb-S1-video-index0>video0"),
           QStringLiteral("usb-S2-video-index0>video1")});
    const QVector<_cameraInfo> cameras = scanFixture();
    QCOMPARE(cameras.size(), 2);
    for (const _cameraInfo &info : cameras) {
        QCOMPARE(info.reservedId, -1);
        QCOMPARE(info.iid, QStringLiteral("com.qel.quorvastel.camerainterface.CameraAnalog"));
        QVERIFY(info.reservedText.isNull());
        QVERIFY(info.properties.value(QLatin1String(kDeviceNodeProperty)).isString());
    }
    // keys() answers in sorted order, and the whole list is compared, so an additional property
    // would fail here too.
    QCOMPARE(cameras.at(0).properties.keys(),
             (QStringList{QLatin1String(kDeviceNodeProperty), QLatin1String(kFaceCameraProperty)}));
    QCOMPARE(cameras.at(0).properties.value(QLatin1String(kFaceCameraProperty)), QJsonValue(true));
    // The second camera lacks the face property altogether; it does not carry the value false.
    QCOMPARE(cameras.at(1).properties.keys(), QStringList{QLatin1String(kDeviceNodeProperty)});
}

void tst_UsbCameraScan::entryNotSymlinkLogs_data()
{
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("lines");

    QTest::newRow("matching regular file alone")
        << QStringList{QStringLiteral("S1")} << QStringList{QStringLiteral("usb-S1-video-index0")}
        << QStringList() << QStringList() << 1;
    // The copy's name contains both the serial and "index0", and at equal times it sorts after the
    // link. It is logged as a match but does not displace the link found before it.
    QTest::newRow("regular file beside the link")
        << QStringList{QStringLiteral("S1")}
        << QStringList{QStringLiteral("usb-S1-video-index0.copy")}
        << QStringList{QStringLiteral("usb-S1-video-index0>video0")}
        << QStringList{QStringLiteral("0 S1 /dev/video0 face")} << 1;
    // Two records with the same serial each go through the by-id entries, so one file gives two
    // lines.
    QTest::newRow("once per candidate") << QStringList{QStringLiteral("S1"), QStringLiteral("S1")}
                                        << QStringList{QStringLiteral("usb-S1-video-index0")}
                                        << QStringList() << QStringList() << 2;
    QTest::newRow("once per matching file")
        << QStringList{QStringLiteral("S1")}
        << QStringList{QStringLiteral("a-S1-index0"), QStringLiteral("b-S1-index0")}
        << QStringList() << QStringList() << 2;
    // The name lacks "index0", so the entry is passed over before the question whether it is a
    // link comes up.
    QTest::newRow("file that does not match")
        << QStringList{QStringLiteral("S1")} << QStringList{QStringLiteral("usb-S1-video-index1")}
        << QStringList() << QStringList() << 0;
}

void tst_UsbCameraScan::entryNotSymlinkLogs()
{
    QFETCH(QStringList, serials);
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QStringList, expected);
    QFETCH(int, lines);
    QByteArrayList records;
    for (const QString &serial : serials)
        records << record(QStringLiteral("WebCam"), serial);
    build(records, links);
    for (const QString &name : files)
        QVERIFY(fixture->addByIdFile(name, QByteArray(), kNodeTimeMs));

    MessageCapture::messages.clear();
    QVector<_cameraInfo> cameras;
    {
        // The inner block ends the capture before the checks, so a failure report goes to the
        // normal handler and not into the list being checked.
        MessageCapture capture;
        cameras = scanFixture();
    }
    QCOMPARE(describe(cameras), expected);
    QCOMPARE(MessageCapture::messages.size(), lines);
    for (const LoggedMessage &message : qAsConst(MessageCapture::messages)) {
        QCOMPARE(message.type, QtDebugMsg);
        QCOMPARE(message.text, QLatin1String(kNotSymlinkLine));
        QCOMPARE(message.category, QByteArray(kDiscoveryLogCategory));
        // The line must come without any source position, and the next two checks cover the line
        // number and the function.
        QVERIFY(!message.hasFile);
        QCOMPARE(message.line, 0);
        QVERIFY(!message.hasFunction);
    }
}

// A host turns the scan's once-a-second debug line off by its category and
// keeps its own debug output.
void tst_UsbCameraScan::discoveryDebugFilteredAlone()
{
    build({record(QStringLiteral("WebCam"), QStringLiteral("S1"))}, {});
    QVERIFY(fixture->addByIdFile(QStringLiteral("usb-S1-video-index0"), QByteArray(), kNodeTimeMs));
    // Filter rules hold for the whole process, so the guard resets them even when a check below
    // returns early.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QLoggingCategory::setFilterRules(QStringLiteral("analogcamera.discovery.debug=false"));

    MessageCapture::messages.clear();
    {
        MessageCapture capture;
        QVERIFY(scanFixture().isEmpty());
        // Shows that the capture was working and that the rule silences one category only: this
        // line has to be the single message recorded.
        qDebug("the host's own line");
    }
    QCOMPARE(MessageCapture::messages.size(), 1);
    QCOMPARE(MessageCapture::messages.at(0).text, QStringLiteral("the host's own line"));
    QCOMPARE(MessageCapture::messages.at(0).category, QByteArray("default"));
}

void tst_UsbCameraScan::missingDirectories_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("how");
    for (const char *dir : {"udev", "by-id"}) {
        // Three ways for each of the two directories, six rows in all. Each starts from a tree
        // with one good camera, so the empty result comes from the damage.
        for (const char *how : {"missing", "a file", "unreadable"})
            QTest::addRow("%s dir %s", dir, how)
                << QString::fromLatin1(dir) << QString::fromLatin1(how);
    }
}

void tst_UsbCameraScan::missingDirectories()
{
    QFETCH(QString, broken);
    QFETCH(QString, how);
    UdevCamera camera;
    camera.device.model = QStringLiteral("HD WebCam");
    camera.device.serial = QStringLiteral("S1");
    QVERIFY(!fixture->addCamera(camera).isEmpty());

    const QString dir =
        broken == QLatin1String("udev") ? fixture->udevDataDir() : fixture->byIdDir();
    if (how == QLatin1String("unreadable")) {
        if (::geteuid() == 0)
            QSKIP("root reads a directory whatever its mode");
        QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions()));
    } else {
        // Deletes the directory and then, for "a file", puts a regular file with a model line
        // under its name. That text must not be read as a record.
        QVERIFY(QDir(dir).removeRecursively());
        if (how == QLatin1String("a file")) {
            QFile file(dir);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("E:ID_MODEL=Camera\n");
        }
    }
    const QVector<_cameraInfo> cameras = scanFixture();
    // Gives the mode back before the result is checked, because a failed check would leave a
    // directory that the temporary tree's removal cannot enter. Where the directory is missing the
    // call fails, and its result is ignored.
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(cameras.isEmpty());
}

// Entries QDir::Files lists but no udev record ever is: links to a FIFO or a
// device that would block or never end a read, beside the ones it leaves out.
void tst_UsbCameraScan::specialEntriesInUdevDir()
{
    UdevCamera camera;
    camera.device.model = QStringLiteral("HD WebCam");
    camera.device.serial = QStringLiteral("S1");
    camera.device.mtimeMs = kRecordTimeMs;
    QVERIFY(!fixture->addCamera(camera).isEmpty());
    const QDir udev(fixture->udevDataDir());
    // Opening a FIFO for reading waits for a writer, and none comes here, so a scan that opened it
    // would hang instead of failing.
    QVERIFY(::mkfifo(QFile::encodeName(udev.filePath(QStringLiteral("c189:90"))).constData(), 0600)
            == 0);
    QVERIFY(QFile::link(QStringLiteral("c189:90"), udev.filePath(QStringLiteral("c189:91"))));
    if (QFileInfo::exists(QStringLiteral("/dev/zero")))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), udev.filePath(QStringLiteral("c189:92"))));
    QVERIFY(makeSocket(udev.filePath(QStringLiteral("c189:93"))));
    // The directory, the link to it and the broken link after it cover names that match the record
    // pattern but have no file behind them.
    QVERIFY(udev.mkdir(QStringLiteral("c189:94")));
    QVERIFY(QFile::link(QStringLiteral("c189:94"), udev.filePath(QStringLiteral("c189:95"))));
    QVERIFY(QFile::link(QStringLiteral("gone"), udev.filePath(QStringLiteral("c189:96"))));
    QVERIFY(fixture->addRecord(QStringLiteral(".c189:97"),
                               record(QStringLiteral("Camera"), QStringLiteral("S1"))));
    // This record cannot be opened and is newer than the real one. If it were read, it would take
    // index 0 and the mark. Root can read it whatever its mode, so it is added for other users
    // only.
    if (::geteuid() != 0) {
        QVERIFY(fixture->addRecord(QStringLiteral("c189:98"),
                                   record(QStringLiteral("Camera"), QStringLiteral("S1")),
                                   kRecordTimeMs + 1000));
        QVERIFY(QFile::setPermissions(udev.filePath(QStringLiteral("c189:98")),
                                      QFileDevice::Permissions()));
    }
    // Index 0 and the mark show that none of the entries around the camera's record was counted as
    // a candidate.
    QCOMPARE(describe(scanFixture()), QStringList{QStringLiteral("0 S1 /dev/video0 face")});
}

void tst_UsbCameraScan::unplugAndReplug()
{
    UdevCamera first;
    first.device.model = QStringLiteral("HD WebCam");
    first.device.serial = QStringLiteral("Acme_A");
    first.device.mtimeMs = kRecordTimeMs;
    UdevCamera second = first;
    second.device.serial = QStringLiteral("Acme_B");
    second.device.mtimeMs = kRecordTimeMs - 1000;
    second.node = QStringLiteral("video2");
    QVERIFY(!fixture->addCamera(first).isEmpty());
    QVERIFY(!fixture->addCamera(second).isEmpty());
    QCOMPARE(describe(scanFixture()), (QStringList{QStringLiteral("0 Acme_A /dev/video0 face"),
                                                   QStringLiteral("1 Acme_B /dev/video2")}));

    // With the first camera gone the second becomes candidate 0 and takes the mark: both belong to
    // a position in one scan, not to a device.
    QVERIFY(fixture->removeCamera(QStringLiteral("Acme_A")));
    QCOMPARE(describe(scanFixture()), QStringList{QStringLiteral("0 Acme_B /dev/video2 face")});

    // The order expected afterwards needs the returning record to be newer than that of Acme_B.
    QVERIFY(fixture->replugCamera(QStringLiteral("Acme_A")));
    QCOMPARE(describe(scanFixture()), (QStringList{QStringLiteral("0 Acme_A /dev/video0 face"),
                                                   QStringLiteral("1 Acme_B /dev/video2")}));
}

namespace {
// Answers two default descriptors without looking at any device, so the count does not depend on
// the machine that runs the test.
class TwoCameras : public AnalogCamera
{
public:
    QVector<_cameraInfo> FindCameras() override { return QVector<_cameraInfo>(2); }
};
}  // namespace

void tst_UsbCameraScan::countCallsFindCamerasVirtually()
{
    TwoCameras camera;
    // Called through the base class, so the count of two can only come from the override. Both
    // values of the argument have to give it.
    AnalogCamera &base = camera;
    QCOMPARE(base.FindCamerasCount(true), 2);
    QCOMPARE(base.FindCamerasCount(false), 2);
}

// Starts the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(tst_UsbCameraScan)
#include "tst_usbcamerascan.moc"
