// SPDX-License-Identifier: Apache-2.0
// camprobe against the plug-in on the virtual camera, inside a private mount
// namespace whose udev database and by-id links this test writes. Everything
// the probe learns comes through the plug-in, so these tests hold for any
// driver that honours the host contract.
#include "camerahost.h"
#include "probeprocess.h"
#include "probetest.h"
#include "udevfixture.h"
#include "udevsandboxplaces.h"
#include "virtualcamcontrol.h"
#include "virtualcampattern.h"
#include "virtualdisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What the virtual camera serves. The driver asks for the largest size and
// 20 frames per second, so a frame comes at most every 50 ms.
const char kServedNodes[] = "/dev/video0:/dev/video1";
// The two constants are both the offer, as the first entry of VCAM_SIZES beside 320x240, and the
// answer that summaries, snapshots and clips are checked against. Changing them moves both sides
// together, except in formatsAndControls, whose expected text spells out 640x480.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// This is 1000 ms divided by the 20 frames per second the driver gets, so it must change together
// with VCAM_FPS. kMaxRate follows from it: 1000 / 50 * 1.25 = 25 frames per second.
constexpr int kFramePeriodMs = 50;
// The probe detects a frame up to one poll (10 ms) late, so a measured rate
// can come out a little above the camera's; anything beyond this counts
// frames that were never sent.
constexpr double kMaxRate = 1000.0 / kFramePeriodMs * 1.25;
// The watchdog looks once a second; this leaves room for a loaded machine.
constexpr int kWatchTimeoutMs = 15000;

// One parsed summary line of the probe. The fields mean something only when valid is true;
// otherwise they keep the defaults below, so a test checks valid before it trusts a count.
struct Summary {
    bool valid = false;
    int frames = 0;
    double rate = 0;
    double deviceRate = 0;
    // A value of -1 means that the line carried no device_rate and missed pair, which keeps it
    // apart from a camera that reported 0 missed frames.
    int missed = -1;
    int width = 0;
    int height = 0;
    QString mode;
    QString snapshot;
};

// Goes through all lines and skips those that do not match, so the read-back lines that set prints
// before its summary do no harm. If several lines match, the last one wins; if none does, the
// result stays invalid.
Summary parseSummary(const QStringList &lines)
{
    // The pattern is anchored at both ends, so a changed field or an extra one makes the line fail
    // to match. device_rate and missed form one optional group: both are there or neither. The
    // snapshot takes the rest of the line, which keeps a path with spaces whole. "frames=10
    // rate=19.80fps resolution=640x480 mode=grey" matches with groups 3, 4 and 8 empty.
    static const QRegularExpression pattern(QStringLiteral(
        "^frames=(\\d+) rate=(\\d+\\.\\d\\d)fps(?: device_rate=(\\d+\\.\\d\\d)fps missed=(\\d+))? "
        "resolution=(\\d+)x(\\d+) mode=(colour|grey)(?: snapshot=(.+))?$"));
    Summary summary;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        summary.valid = true;
        summary.frames = match.captured(1).toInt();
        summary.rate = match.captured(2).toDouble();
        summary.deviceRate = match.captured(3).toDouble();
        // Here toInt alone would turn a missing group into 0, a valid count, so the empty capture
        // is mapped to -1 explicitly.
        summary.missed = match.captured(4).isEmpty() ? -1 : match.captured(4).toInt();
        summary.width = match.captured(5).toInt();
        summary.height = match.captured(6).toInt();
        summary.mode = match.captured(7);
        summary.snapshot = match.captured(8);
    }
    return summary;
}

}  // namespace

// Each test puts cameras into the fixture, runs camprobe as a child process under the virtual
// camera's environment and judges it by exit code, output and files. initTestCase prepares the
// shared paths once; cleanup runs after every test function and every data row, so a row starts
// without the cameras, switches and device log of the row before it.
class tst_CamprobeE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void noCamera_data();
    void noCamera();
    void emptyListSaysWhy_data();
    void emptyListSaysWhy();
    void emptyListFollowsTheScansReading();
    void listMatchesFixture();
    void listTellsTwinsApart();
    void unknownCamera_data();
    void unknownCamera();
    void selectsByIndexAndSerial();
    void openFailure_data();
    void openFailure();
    void grabFrames_data();
    void grabFrames();
    void grabForDuration();
    void grabReportsDeviceRate_data();
    void grabReportsDeviceRate();
    void grabEndsCleanlyOnSignal_data();
    void grabEndsCleanlyOnSignal();
    void setAppliesParameters();
    void formatsAndControls();
    void framesThatDoNotCome_data();
    void framesThatDoNotCome();
    void grabEndsOnCameraLoss_data();
    void grabEndsOnCameraLoss();
    void recordWritesAPlayableClip_data();
    void recordWritesAPlayableClip();
    void watchReportsUnplugAndReplug();
    void watchReportsCamerasPluggedInLater_data();
    void watchReportsCamerasPluggedInLater();
    void listNamesPassedOverRecords();
    void setControlOnTheNode_data();
    void setControlOnTheNode();
    void saveAndRestoreControls();
    void setAndRecordPrintJson();
    void snapshotInTheFormatAsked_data();
    void snapshotInTheFormatAsked();
    void secondProbeFindsTheCameraBusy();
    void viewShowsFramesAndLoss();
    void viewFitsASmallScreen_data();
    void viewFitsASmallScreen();

private:
    // Returns the name of the udev record written, or an empty string if the fixture failed.
    // Callers check for the empty string, since a camera that was not added would make the later
    // checks misleading.
    QString addCamera(const QString &model, const QString &serial, const QString &node);
    // A USB device that is no camera ("USB Keyboard", serial "KBD_1").
    QString addKeyboard();
    // Runs the probe to its end under the camera's environment. Tests that have to act while the
    // probe is running, by a signal or an unplug, use ProbeProcess instead.
    ProbeRun probe(const QStringList &arguments, int timeout_ms = 60000);
    QProcessEnvironment cameraEnvironment() const;
    QProcessEnvironment viewEnvironment(const VirtualDisplay &display) const;
    bool unplug(const QString &serial);
    bool replug(const QString &serial);
    QStringList deviceLog();

    QTemporaryDir temp;
    // Set once in initTestCase, handed to the child as VCAM_LOG, read by deviceLog and deleted in
    // cleanup. An environment built before initTestCase would carry an empty path.
    QString logPath;
    UdevFixture fixture{kUdevDir, kByIdDir, kDevDir};
    // Serials that cleanup has to take out of the fixture. addCamera and addKeyboard fill it in; a
    // test that calls the fixture directly has to append its serial itself or remove its records
    // by hand.
    QStringList added;
};

// Builds a fresh environment on each call, so a test may change its copy, as grabReportsDeviceRate
// does with VCAM_FPS, without touching later runs.
QProcessEnvironment tst_CamprobeE2e::cameraEnvironment() const
{
    QProcessEnvironment env = probeEnvironment();
    // The library is preloaded into the child alone, where its functions come before those of the
    // libraries loaded normally. The test process itself runs without it and steers the virtual
    // camera from outside, through the switches.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VIRTUALCAM_PATH));
    env.insert(QStringLiteral("VCAM_DEVICES"), QString::fromLatin1(kServedNodes));
    env.insert(QStringLiteral("VCAM_SIZES"),
               QStringLiteral("%1x%2,320x240").arg(kWidth).arg(kHeight));
    // formatsAndControls depends on this list: it expects the rates in this order, 30 as the
    // current rate of an untouched camera and 20 as the driver's choice. Without 20 in it, the
    // driver would get another rate and kFramePeriodMs would no longer hold.
    env.insert(QStringLiteral("VCAM_FPS"), QStringLiteral("30,20,15"));
    // The child has to look at the same directory in which this process sets and clears its
    // switches; otherwise an unplug or a stall would not reach the running camera.
    env.insert(QStringLiteral("VCAM_CONTROL_DIR"), virtualcam::controlDir());
    env.insert(QStringLiteral("VCAM_LOG"), logPath);
    return env;
}

// The camera's environment with the virtual display for view.
QProcessEnvironment tst_CamprobeE2e::viewEnvironment(const VirtualDisplay &display) const
{
    // Starts from the camera's environment, so a view test gets the same virtual camera as the
    // others, and then adds what a window needs.
    QProcessEnvironment env = cameraEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The test's own temporary directory stands in as the runtime directory, so the child does not
    // depend on one that a login session would have made.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp.path());
    // The sandbox has no session bus; libdbus's failed search for one keeps
    // a buffer that LeakSanitizer reports. An unusable address ends the
    // search at once.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // A window makes Qt start its D-Bus thread (for the accessibility bus),
    // which deletes events the main thread posted to it, ordered by Qt's own
    // futex locks that ThreadSanitizer cannot see in uninstrumented Qt. Only
    // this child has a window; the driver and camprobe stay instrumented.
    const QString tsan = env.value(QStringLiteral("TSAN_OPTIONS"));
    // Sanitizer options are separated by colons, and what the caller had set is kept in front.
    // With "halt_on_error=1" already there the result is
    // "halt_on_error=1:ignore_noninstrumented_modules=1"; with nothing set no stray colon is
    // written.
    env.insert(QStringLiteral("TSAN_OPTIONS"),
               (tsan.isEmpty() ? QString() : tsan + QLatin1Char(':'))
                   + QStringLiteral("ignore_noninstrumented_modules=1"));
    return env;
}

// A camera pulled out: its device fails at once and udev forgets it.
bool tst_CamprobeE2e::unplug(const QString &serial)
{
    // The switch comes first, so the device already fails when its record disappears. If the
    // switch cannot be set, the record is left alone and the caller's QVERIFY sees false. The
    // switch applies to every device the library serves, so a test that must lose one camera of
    // two calls fixture.removeCamera alone.
    return virtualcam::setSwitch(QStringLiteral("unplug")) && fixture.removeCamera(serial);
}

bool tst_CamprobeE2e::replug(const QString &serial)
{
    // The reverse of the order in unplug: the device answers again before its record comes back,
    // so a probe that notices the record and opens the node at once does not meet a dead device.
    virtualcam::clearSwitch(QStringLiteral("unplug"));
    return fixture.replugCamera(serial);
}

// The requests that reached the virtual devices, one line each.
QStringList tst_CamprobeE2e::deviceLog()
{
    // A log that was never written gives an empty list rather than a failure. cleanup deletes the
    // file, so the lines read here belong to the current test row.
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

ProbeRun tst_CamprobeE2e::probe(const QStringList &arguments, int timeout_ms)
{
    return runProbe(arguments, cameraEnvironment(), timeout_ms);
}

// Covers the common case of a camera with a model, a serial and a node, leaving the other fields
// at the fixture's defaults. listTellsTwinsApart needs more of them and fills in a UdevCamera
// itself.
QString tst_CamprobeE2e::addCamera(const QString &model, const QString &serial, const QString &node)
{
    UdevCamera camera;
    camera.device.model = model;
    camera.device.serial = serial;
    camera.node = node;
    const QString record = fixture.addCamera(camera);
    // Only a camera that was really written is remembered, so cleanup does not ask for one that is
    // not there.
    if (!record.isEmpty())
        added << serial;
    return record;
}

// Uses addDevice instead of addCamera, so the record comes without a camera node. The model name
// holds neither "camera" nor "webcam", which is the rule by which the probe is expected to pass it
// over. cleanup removes it by its serial, like a camera.
QString tst_CamprobeE2e::addKeyboard()
{
    UdevDevice keyboard;
    keyboard.model = QStringLiteral("USB Keyboard");
    keyboard.serial = QStringLiteral("KBD_1");
    const QString record = fixture.addDevice(keyboard);
    if (!record.isEmpty())
        added << keyboard.serial;
    return record;
}

// A failed check here makes Qt Test skip the test functions, which is why the conditions they all
// share are checked in this place.
void tst_CamprobeE2e::initTestCase()
{
    QVERIFY(temp.isValid());
    // The dynamic loader only prints a complaint about a missing preload library and runs the
    // program anyway. Without this check the probe would start without the virtual camera and the
    // tests would fail in confusing ways.
    QVERIFY(QFileInfo::exists(QStringLiteral(VIRTUALCAM_PATH)));
    // The switches of the camera the probe runs on, for every device it serves.
    qputenv("VCAM_CONTROL_DIR", QFile::encodeName(temp.filePath(QStringLiteral("vcam-control"))));
    // The path is inside the temporary directory, so it is known only after temp has been checked.
    logPath = temp.filePath(QStringLiteral("vcam.log"));
    // The variable set above has to be in place by now, because controlDir is used from here on
    // both to set switches and to fill in the child's environment.
    QVERIFY(QDir().mkpath(virtualcam::controlDir()));
}

void tst_CamprobeE2e::cleanup()
{
    // The result is ignored on purpose: a test may have unplugged the camera already. A serial
    // shared by two cameras stands in the list once and has to bring both down, as the check at
    // the end demands.
    for (const QString &serial : qAsConst(added))
        fixture.removeCamera(serial);
    added.clear();
    // Switches left on, such as a stall or an unplug, would make the next test's camera fail, so
    // they are cleared after every row, including one that failed halfway.
    virtualcam::reset();
    QFile::remove(logPath);
    // A leftover record would show up in the next test's list or among its skipped devices.
    // Checking here puts the blame on the test that left it.
    QCOMPARE(QDir(kUdevDir).entryList(QDir::Files | QDir::System).size(), 0);
}

// The commands share one setup and one exit code, so a row holds only the arguments and the
// expected standard output. With --json that is an empty array, because a script still has to be
// able to parse it.
void tst_CamprobeE2e::noCamera_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");

    // Devices that are no camera, and a camera without a by-id link, are
    // not cameras to the probe either.
    QTest::newRow("list") << QStringList{QStringLiteral("list")} << QString();
    QTest::newRow("list json") << QStringList{QStringLiteral("list"), QStringLiteral("--json")}
                               << QStringLiteral("[]");
    QTest::newRow("grab") << QStringList{QStringLiteral("grab")} << QString();
    QTest::newRow("set") << QStringList{QStringLiteral("set"), QStringLiteral("--gain"),
                                        QStringLiteral("4")}
                         << QString();
    // If watch did start to watch, it would end by itself after 30 s, within the 60 s limit of
    // probe, and the test would fail on the exit code instead of on a timeout.
    QTest::newRow("watch") << QStringList{QStringLiteral("watch"), QStringLiteral("--duration"),
                                          QStringLiteral("30")}
                           << QString();
}

void tst_CamprobeE2e::noCamera()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);

    QVERIFY(!addKeyboard().isEmpty());
    // The model name passes the camera rule, but addDevice makes no by-id link. The record is
    // therefore skipped for the missing link and not for its name, which gives the test a second
    // reason to look for.
    UdevDevice unlinked;
    unlinked.model = QStringLiteral("HD WebCam");
    unlinked.serial = QStringLiteral("UNLINKED_1");
    QVERIFY(!fixture.addDevice(unlinked).isEmpty());
    // Added by hand because the device went to the fixture directly and not through addCamera or
    // addKeyboard.
    added << unlinked.serial;

    const ProbeRun run = probe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(QString::fromUtf8(run.out).trimmed(), out);
    // Every command says why, naming each record it skipped.
    const QStringList errors = run.errLines();
    // One line with the overall reason and one for each of the two records skipped. An extra line
    // from the driver or a library would fail here too.
    QCOMPARE(errors.size(), 3);
    QCOMPARE(errors.at(0),
             QStringLiteral("camprobe: no camera found: no camera with a video node among the USB "
                            "device records in /run/udev/data (2 looked at, newest first):"));
    // The text is searched for anywhere in the line, so the record number in front of it, which
    // the fixture chooses, does not have to be known. The count of one also rules out a record
    // reported twice.
    QVERIFY2(errors.filter(QStringLiteral("model \"USB Keyboard\" serial \"KBD_1\": skipped: "
                                          "the model name has neither"))
                     .size()
                 == 1,
             run.err.constData());
    QVERIFY2(errors.filter(QStringLiteral("model \"HD WebCam\" serial \"UNLINKED_1\": skipped: "
                                          "no link in /dev/v4l/by-id names its serial"))
                     .size()
                 == 1,
             run.err.constData());
}

// The first row takes the database directory away; the second leaves it in place but empty. The
// probe has to tell the two apart, since they need different remedies.
void tst_CamprobeE2e::emptyListSaysWhy_data()
{
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no udev database")
        << false
        << "camprobe: no camera found: no udev database: /run/udev/data does not exist "
           "(is systemd-udevd running?)";
    QTest::newRow("no USB device")
        << true
        << "camprobe: no camera found: no USB device in the udev database (no c189:* record "
           "in /run/udev/data)";
}

void tst_CamprobeE2e::emptyListSaysWhy()
{
    QFETCH(bool, database);
    QFETCH(QString, reason);

    // The sandbox's database is a throw-away directory; it comes back after.
    const QString moved = kUdevDir + QStringLiteral(".moved");
    // The directory is renamed back before any result is checked. A failing QVERIFY or QCOMPARE
    // returns from the function at once, so a check placed between the two renames could leave the
    // later tests without a database.
    if (!database)
        QVERIFY(QDir().rename(kUdevDir, moved));
    const ProbeRun run = probe({QStringLiteral("list")});
    if (!database)
        QVERIFY(QDir().rename(moved, kUdevDir));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QVERIFY(run.out.isEmpty());
    // Compares the whole of standard error with one line: without records there is nothing to list
    // below the reason.
    QCOMPARE(run.errLines(), QStringList{reason});
}

// The account of an empty list reads the records by the plug-in's own
// rules: the first line holding ID_MODEL gives the model, even when it is
// another key's, and the records come newest first.
void tst_CamprobeE2e::emptyListFollowsTheScansReading()
{
    // The text "ID_MODEL" also occurs in the key ID_MODEL_ID, which stands first. The scan thus
    // takes "082d" as the model and skips the device, although its real model would pass. The
    // expected message shows both readings, so that a user can see why a webcam is missing.
    QVERIFY(fixture.addRecord(QStringLiteral("c189:7"),
                              "E:ID_MODEL_ID=082d\nE:ID_MODEL=HD_WebCam\nE:ID_SERIAL=ODD_1\n",
                              1700000000000));
    // This record has no serial and is stamped 1000 ms later than the first, so it has to come
    // first in the account below.
    QVERIFY(fixture.addRecord(QStringLiteral("c189:8"), "E:ID_MODEL=HD_WebCam\n", 1700000001000));
    // Only c189:7 has a serial that cleanup could use. Both files are therefore deleted by hand as
    // well, and before the comparisons, so a failed one cannot leave a record behind.
    added << QStringLiteral("ODD_1");
    const ProbeRun run = probe({QStringLiteral("list")});
    QFile::remove(QDir(kUdevDir).filePath(QStringLiteral("c189:7")));
    QFile::remove(QDir(kUdevDir).filePath(QStringLiteral("c189:8")));
    QCOMPARE(run.exitCode, 3);
    // The first line, with the overall reason, is checked in other tests; mid(1) leaves the two
    // record lines, whose order matters here.
    QCOMPARE(
        run.errLines().mid(1),
        (QStringList{QStringLiteral("camprobe:   c189:8 model \"HD_WebCam\" serial \"\": "
                                    "skipped: no line holds ID_SERIAL"),
                     QStringLiteral("camprobe:   c189:7 model \"HD_WebCam\" serial \"ODD_1\": "
                                    "skipped: the model name has neither \"camera\" nor "
                                    "\"webcam\" (the scan reads \"082d\" from the first line "
                                    "holding ID_MODEL); with ANALOGCAMERA_LIST_VIDEO_CLASS=1 a "
                                    "device with a video-class interface is listed too")}));
}

// Checks the JSON list against the fixture first and then uses it as the measure for the table.
// Cameras are compared by serial, so the test does not fix which of the two comes first, only that
// index, face mark and table row agree with the order shown.
void tst_CamprobeE2e::listMatchesFixture()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam C270"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    QVERIFY(!addCamera(QStringLiteral("USB Camera"), QStringLiteral("CAM_B_0002"),
                       QStringLiteral("video1"))
                 .isEmpty());
    // The keyboard has no entry in the expected map, so the size comparison fails if the probe
    // ever lists it.
    QVERIFY(!addKeyboard().isEmpty());
    const QMap<QString, QString> expected = {
        {QStringLiteral("CAM_A_0001"), QStringLiteral("/dev/video0")},
        {QStringLiteral("CAM_B_0002"), QStringLiteral("/dev/video1")}};

    const ProbeRun json = probe({QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isArray());
    const QJsonArray cameras = document.array();
    // Both sides are checked for size before they go into maps, since a map would hide a camera
    // that is listed twice.
    QCOMPARE(cameras.size(), expected.size());

    QMap<QString, QString> found;
    QMap<QString, QString> models;
    QSet<int> indices;
    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonObject camera = cameras.at(i).toObject();
        // keys() returns the names in sorted order, so the expected list is sorted too. The
        // comparison is exact: a key that is added, renamed or dropped has to be changed here as
        // well.
        QCOMPARE(camera.keys(),
                 (QStringList{QLatin1String(kDeviceNodeProperty), QStringLiteral("index"),
                              QLatin1String(kFaceCameraProperty), QStringLiteral("model"),
                              QStringLiteral("serial"), QStringLiteral("usb_id"),
                              QStringLiteral("usb_path"), QStringLiteral("usb_port"),
                              QStringLiteral("usb_speed_mbps")}));
        // The fixture's ids and port path; no sysfs device stands behind it.
        QCOMPARE(camera.value(QStringLiteral("usb_id")).toString(), QStringLiteral("046d:082d"));
        QVERIFY(camera.value(QStringLiteral("usb_path"))
                    .toString()
                    .startsWith(QLatin1String("pci-0000:00:14.0-usb-0:")));
        // isNull is true only for a JSON null that is present; a missing key would give an
        // undefined value and fail. The probe has to state the speed as unknown instead of leaving
        // it out.
        QVERIFY(camera.value(QStringLiteral("usb_speed_mbps")).isNull());
        models.insert(camera.value(QStringLiteral("serial")).toString(),
                      camera.value(QStringLiteral("model")).toString());
        found.insert(camera.value(QStringLiteral("serial")).toString(),
                     camera.value(QLatin1String(kDeviceNodeProperty)).toString());
        // The default of -1 keeps a missing or non-numeric index from passing as 0. Because the
        // indices are collected in a set, two cameras with the same index also fail the comparison
        // with {0, 1}.
        indices.insert(camera.value(QStringLiteral("index")).toInt(-1));
        // The driver marks the first camera of its scan for face recognition.
        QCOMPARE(camera.value(QLatin1String(kFaceCameraProperty)).toBool(), i == 0);
    }
    QCOMPARE(found, expected);
    QCOMPARE(models, (QMap<QString, QString>{
                         {QStringLiteral("CAM_A_0001"), QStringLiteral("HD WebCam C270")},
                         {QStringLiteral("CAM_B_0002"), QStringLiteral("USB Camera")}}));
    QCOMPARE(indices, (QSet<int>{0, 1}));

    // The table shows the same cameras in the same order, one row each.
    const ProbeRun table = probe({QStringLiteral("list")});
    QCOMPARE(table.exitCode, 0);
    const QStringList rows = table.outLines();
    // One heading row and one row for each camera. The size is checked before rows.at(i + 1) is
    // used below.
    QCOMPARE(rows.size(), 1 + cameras.size());
    QVERIFY(rows.first().startsWith(QLatin1String("INDEX")));
    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonObject camera = cameras.at(i).toObject();
        // Columns stand two spaces apart at least; the model keeps its own spaces.
        const QStringList cells =
            rows.at(i + 1).split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
        // Cells are split at two or more spaces, so "HD WebCam C270" stays one cell. An unknown
        // speed, null in JSON, has to appear as "-": an empty cell would vanish in the split and
        // shift the model one place to the left.
        QCOMPARE(cells, (QStringList{QString::number(camera.value(QStringLiteral("index")).toInt()),
                                     camera.value(QStringLiteral("serial")).toString(),
                                     camera.value(QLatin1String(kDeviceNodeProperty)).toString(),
                                     i == 0 ? QStringLiteral("yes") : QStringLiteral("no"),
                                     camera.value(QStringLiteral("usb_id")).toString(),
                                     camera.value(QStringLiteral("usb_path")).toString(),
                                     QStringLiteral("-"),
                                     camera.value(QStringLiteral("model")).toString()}));
    }
}

// Two cameras without a serial number share one serial; each row shows its
// own node and its own port.
void tst_CamprobeE2e::listTellsTwinsApart()
{
    QStringList paths;
    for (const QString &node : {QStringLiteral("video0"), QStringLiteral("video1")}) {
        UdevCamera camera;
        camera.device.model = QStringLiteral("USB_Camera");
        camera.device.serial = QStringLiteral("Generic_USB_Camera");
        // This is what makes the two cameras twins: their serial is only made up from the names,
        // and so it is the same for both.
        camera.device.hasSerialNumber = false;
        // video0 gets the later time by 1000 ms although it is added first. Records are listed
        // newest first, so the expected order at the end is video0, then video1.
        camera.device.mtimeMs = node == QLatin1String("video0") ? 1700000001000 : 1700000000000;
        camera.node = node;
        const QString record = fixture.addCamera(camera);
        QVERIFY(!record.isEmpty());
        // The fixture picks the minor number and reveals it in the name it returns, for example 5
        // from "c189:5". It has to be put back into the device here, because the expected port
        // path is computed from it.
        camera.device.minor = record.section(QLatin1Char(':'), 1).toInt();
        paths << UdevFixture::idPath(camera.device);
    }
    // The serial is listed once for the two cameras that share it.
    added << QStringLiteral("Generic_USB_Camera");
    QCOMPARE(paths.size(), 2);
    // If the fixture gave both cameras the same port, the comparison below could not show that the
    // probe tells them apart.
    QVERIFY(paths.at(0) != paths.at(1));

    const ProbeRun run = probe({QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QStringList shown;
    // Serial, node and port are joined into one string per camera, so a row that pairs one twin's
    // node with the other twin's port fails.
    for (const QJsonValue &value : QJsonDocument::fromJson(run.out).array()) {
        const QJsonObject camera = value.toObject();
        shown << camera.value(QStringLiteral("serial")).toString() + QLatin1Char(' ')
                     + camera.value(QLatin1String(kDeviceNodeProperty)).toString()
                     + QLatin1Char(' ') + camera.value(QStringLiteral("usb_path")).toString();
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("Generic_USB_Camera /dev/video0 ") + paths.at(0),
                                 QStringLiteral("Generic_USB_Camera /dev/video1 ") + paths.at(1)}));
}

void tst_CamprobeE2e::unknownCamera_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("selector");

    // One camera is present, with index 0, so 7 is a well-formed index that is out of range.
    QTest::newRow("index, grab") << "grab"
                                 << "7";
    // The value starts with a dash, so the row also shows that it is taken as the argument of
    // --camera and answered as an unknown camera, not as an unknown option.
    QTest::newRow("negative index") << "grab"
                                    << "-1";
    QTest::newRow("serial, grab") << "grab"
                                  << "NO_SUCH_SERIAL";
    // The same letters as the real serial in lower case: serials are compared exactly.
    QTest::newRow("serial in other case") << "grab"
                                          << "cam_a_0001";
    QTest::newRow("serial, set") << "set"
                                 << "NO_SUCH_SERIAL";
    QTest::newRow("serial, watch") << "watch"
                                   << "NO_SUCH_SERIAL";
    // The virtual camera serves this node, but no record in the database names it. A node has to
    // belong to a listed camera before it can be chosen.
    QTest::newRow("node, grab") << "grab"
                                << "/dev/video1";
}

void tst_CamprobeE2e::unknownCamera()
{
    QFETCH(QString, command);
    QFETCH(QString, selector);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());

    QStringList arguments = {command, QStringLiteral("--camera"), selector};
    if (command == QLatin1String("set"))
        arguments << QStringLiteral("--gain") << QStringLiteral("1");
    const ProbeRun run = probe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QVERIFY(run.out.isEmpty());
    // The line names what was asked for and what is there.
    QCOMPARE(run.errLines(),
             QStringList{QStringLiteral("camprobe: no camera with index, serial or node '%1' "
                                        "(found: 0 CAM_A_0001 /dev/video0)")
                             .arg(selector)});
}

// Each of the two cameras is asked for in four ways, by index, serial, node and by-id link, which
// makes eight grabs.
void tst_CamprobeE2e::selectsByIndexAndSerial()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    // A serial that looks like an index: the index wins, the serial still
    // reaches its camera where no index has that number.
    QVERIFY(!addCamera(QStringLiteral("USB Camera"), QStringLiteral("42"), QStringLiteral("video1"))
                 .isEmpty());
    // The index is taken from the probe's own list, so the test does not depend on which of the
    // two cameras comes first.
    const ProbeRun list = probe({QStringLiteral("list"), QStringLiteral("--json")});
    const QJsonArray cameras = QJsonDocument::fromJson(list.out).array();
    QCOMPARE(cameras.size(), 2);

    for (const QJsonValue &value : cameras) {
        const QJsonObject camera = value.toObject();
        const QString serial = camera.value(QStringLiteral("serial")).toString();
        const QString node = camera.value(QLatin1String(kDeviceNodeProperty)).toString();
        const QString index = QString::number(camera.value(QStringLiteral("index")).toInt());
        // The link is another name for the same node. The probe has to find the camera through it
        // and still report the node, as the line checked below shows.
        const QString link = QDir(kByIdDir).filePath(UdevFixture::linkName(serial));
        for (const QString &selector : {index, serial, node, link}) {
            const ProbeRun run = probe({QStringLiteral("grab"), QStringLiteral("--frames"),
                                        QStringLiteral("1"), QStringLiteral("--camera"), selector});
            QVERIFY2(run.exitCode == 0, qPrintable(selector));
            // The exit code alone would also be 0 for the wrong camera, so the line that names
            // serial and node is the real check.
            QVERIFY2(run.errLines().contains(QStringLiteral("grabbing from %1 (%2), %3x%4 colour")
                                                 .arg(serial, node)
                                                 .arg(kWidth)
                                                 .arg(kHeight)),
                     run.err.constData());
        }
    }
}

// A row names the way the node fails to open (cause), which steers the setup in openFailure, and
// the text the user has to see (reason). The probe's line has to start with that reason.
void tst_CamprobeE2e::openFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");

    const QStringList grab = {QStringLiteral("grab")};
    const QStringList set = {QStringLiteral("set"), QStringLiteral("--gain"), QStringLiteral("3")};
    // Listed like any camera, but the virtual camera does not serve the node.
    QTest::newRow("regular file, grab") << grab << "video5"
                                        << "file"
                                        << "not a device node but a regular file";
    QTest::newRow("regular file, set") << set << "video5"
                                       << "file"
                                       << "not a device node but a regular file";
    // Unlike video5, video0 is served by the virtual camera. The unplug switch makes its open fail
    // as for a node that has disappeared, while the record still lists the camera.
    QTest::newRow("node gone") << grab << "video0"
                               << "unplugged"
                               << "No such file or directory";
    QTest::newRow("no permission")
        << grab << "video5"
        << "permission"
        << "Permission denied (camera nodes usually belong to the group 'video': is this user "
           "in it?)";
    // The reason stops where the holder's process id would follow, because the id is known only at
    // run time; openFailure checks the end of the line separately.
    QTest::newRow("busy") << grab << "video6"
                          << "busy"
                          << "Device or resource busy: in use by ";
}

namespace {
// Whether any user may run path: every directory above it searchable by all.
bool reachableByOthers(const QString &path)
{
    // Used before the probe is run as another user. Without this question, a build tree closed to
    // others would show up as a probe that cannot start, which has nothing to do with the camera.
    QFileInfo info(path);
    if (!info.permission(QFileDevice::ExeOther))
        return false;
    // Walks from the file's directory up towards the root, which itself is not checked. For
    // /home/a/build/camprobe with /home/a at mode 0700 the answer is false, even if the file
    // itself may be run by anyone.
    for (QDir dir = info.absoluteDir(); !dir.isRoot(); dir.cdUp()) {
        if (!QFileInfo(dir.absolutePath()).permission(QFileDevice::ExeOther))
            return false;
    }
    return true;
}

// Runs the child as the unprivileged user nobody, as a technician's shell would.
class ProcessAsNobody : public QProcess
{
protected:
    // QProcess calls this in the child, after the fork and before the program is started, so only
    // the child changes its user and the test goes on as root.
    void setupChildProcess() override
    {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or group id. If a step fails, the child leaves through _exit, which does not run
        // the exit handlers or flush the buffers copied from the test process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(126);
    }
};
}  // namespace

void tst_CamprobeE2e::openFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, node);
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    const QString path = QDir(kDevDir).filePath(node);

    // Declared out here so that it lives through the whole test: in the busy case the node has to
    // stay open until the probe has given its answer.
    QProcess holder;
    if (cause == QLatin1String("busy")) {
        // A character device that opens but is no camera (the null device),
        // held open by another process.
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device nodes can be made here");
        // The node becomes the standard input of sleep, which holds it open without ever reading
        // it. The file is made before addCamera is called, because mknod fails on a path that
        // exists.
        holder.setStandardInputFile(path);
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
    }
    // Only root may switch to another user. As root itself the probe would not be stopped by file
    // permissions, so the case cannot be shown in any other way.
    if (cause == QLatin1String("permission") && ::geteuid() != 0)
        QSKIP("needs root to run the probe as another user");
    if (cause == QLatin1String("permission") && !reachableByOthers(QStringLiteral(CAMPROBE_PATH)))
        QSKIP("the build tree is closed to other users");
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_GONE"), node).isEmpty());
    if (cause == QLatin1String("unplugged"))
        QVERIFY(virtualcam::setSwitch(QStringLiteral("unplug")));

    // The test passes this path to the probe in every case but the permission one, and checks at
    // the end that no file appeared: a failed open must not leave an empty picture.
    const QString snapshot = temp.filePath(QStringLiteral("never.png"));
    arguments << QStringLiteral("--camera") << QStringLiteral("CAM_GONE");
    ProbeRun run;
    if (cause == QLatin1String("permission")) {
        // nobody can neither write the test's own files nor open the node.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadOther));
        // Started here directly, because the shared runner does not change the user. The results
        // are copied into the same ProbeRun fields, so the checks below serve both ways.
        ProcessAsNobody process;
        QProcessEnvironment env = cameraEnvironment();
        env.remove(QStringLiteral("VCAM_LOG"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(CAMPROBE_PATH), arguments);
        QVERIFY(process.waitForFinished(60000));
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
    } else {
        arguments << QStringLiteral("--snapshot") << snapshot;
        run = probe(arguments);
    }
    // The id is read before the holder is killed, since QProcess reports 0 for a process that no
    // longer runs.
    const qint64 holderPid = holder.processId();
    // In the other cases the holder was never started and there is nothing to stop. It is ended
    // before the checks, because a failed check would return from here.
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished();
    }
    if (cause == QLatin1String("busy"))
        QFile::remove(path);
    QVERIFY(run.finished);
    // Exit code 4 means that the camera was found but not opened, as opposed to 3, where no camera
    // matched at all.
    QCOMPARE(run.exitCode, 4);
    QVERIFY(run.out.isEmpty());
    const QStringList errors = run.errLines();
    QCOMPARE(errors.size(), 1);
    const QString expected =
        QStringLiteral("camprobe: %1: could not be opened: %2").arg(path, reason);
    // Compares only the beginning, so the busy case may go on with the holder. QVERIFY2 prints the
    // line actually received when the check fails.
    QVERIFY2(errors.first().startsWith(expected), qPrintable(errors.first()));
    // The error has to name the very process started above, by id and by program name, so that a
    // user knows what to close.
    if (cause == QLatin1String("busy"))
        QVERIFY2(errors.first().endsWith(QStringLiteral("in use by %1 (sleep)").arg(holderPid)),
                 qPrintable(errors.first()));
    QVERIFY(!QFileInfo::exists(snapshot));
}

// The channel count follows from the mode: a colour snapshot has four channels and a grey one has
// one. The empty option in the first row tests the default.
void tst_CamprobeE2e::grabFrames_data()
{
    QTest::addColumn<QString>("modeOption");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");

    QTest::newRow("colour by default") << QString() << "colour" << 4 << 10;
    QTest::newRow("colour") << "--color"
                            << "colour" << 4 << 3;
    QTest::newRow("grey") << "--grey"
                          << "grey" << 1 << 10;
    // The other accepted spelling of --grey, used together with the smallest possible count. A
    // single frame has no interval, so grabFrames leaves out the rate and time checks for it.
    QTest::newRow("one grey frame") << "--gray"
                                    << "grey" << 1 << 1;
}

void tst_CamprobeE2e::grabFrames()
{
    QFETCH(QString, modeOption);
    QFETCH(QString, mode);
    QFETCH(int, channels);
    QFETCH(int, frames);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());

    // The row's name goes into the file name with dashes for spaces, such as
    // grab-one-grey-frame.png, so no row can pass on the picture of another.
    const QString snapshot = temp.filePath(QStringLiteral("grab-%1.png")
                                               .arg(QTest::currentDataTag())
                                               .replace(QLatin1Char(' '), QLatin1Char('-')));
    QStringList arguments = {QStringLiteral("grab"), QStringLiteral("--frames"),
                             QString::number(frames), QStringLiteral("--snapshot"), snapshot};
    if (!modeOption.isEmpty())
        arguments << modeOption;
    const ProbeRun run = probe(arguments);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const Summary summary = parseSummary(run.outLines());
    QVERIFY2(summary.valid, run.out.constData());
    // The summary has to be all that grab writes to standard output, so that a script can read it
    // without filtering; other messages belong on standard error.
    QCOMPARE(run.outLines().size(), 1);
    QCOMPARE(summary.frames, frames);
    QCOMPARE(summary.width, kWidth);
    QCOMPARE(summary.height, kHeight);
    QCOMPARE(summary.mode, mode);
    QCOMPARE(summary.snapshot, QFileInfo(snapshot).absoluteFilePath());
    // Distinct frames cannot come faster than the camera sends them.
    QVERIFY2(summary.rate <= kMaxRate, qPrintable(QString::number(summary.rate)));
    // N frames span N - 1 intervals: ten frames at 50 ms need at least 450 ms. A shorter run would
    // mean that frames were counted which the camera had not sent yet.
    if (frames > 1) {
        QVERIFY(summary.rate > 0);
        QVERIFY(run.elapsed_ms >= qint64(frames - 1) * kFramePeriodMs);
    }

    // IMREAD_UNCHANGED keeps the channels as they are in the file. The default would turn every
    // picture into three channels, and the check of the channel count would fail in both modes.
    const cv::Mat image = cv::imread(snapshot.toStdString(), cv::IMREAD_UNCHANGED);
    QVERIFY(!image.empty());
    QCOMPARE(image.cols, kWidth);
    QCOMPARE(image.rows, kHeight);
    QCOMPARE(image.channels(), channels);
    QCOMPARE(image.depth(), CV_8U);
    // The pattern functions get a bare pointer with width and height and no row stride, so the
    // rows have to lie in memory without gaps.
    QVERIFY(image.isContinuous());
    // Receives the number of the first bar that does not match, for the failure message; -1 stays
    // if none was reported.
    int badBar = -1;
    QVERIFY2(vcampattern::barsMatch(image.data, image.cols, image.rows, channels, 0,
                                    vcampattern::kJpegTolerance, &badBar),
             qPrintable(QStringLiteral("bar %1").arg(badBar)));
    // The last of N frames handed out once each shows a sequence number of
    // at least N - 1: the probe did not count one frame twice.
    const int sequence = vcampattern::decodeSequence(image.data, image.cols, image.rows, channels);
    // Sequence numbers count from 0, so the tenth frame shows at least 9. A higher number is fine,
    // since the camera may have sent frames before the first one counted.
    QVERIFY2(sequence >= frames - 1, qPrintable(QString::number(sequence)));
}

void tst_CamprobeE2e::grabForDuration()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    // The option takes seconds, so the constant in milliseconds is divided by 1000.0; dividing by
    // an integer would lose the fraction of a value such as 1500.
    constexpr int kDurationMs = 2000;
    const ProbeRun run = probe({QStringLiteral("grab"), QStringLiteral("--duration"),
                                QString::number(kDurationMs / 1000.0), QStringLiteral("--grey")});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const Summary summary = parseSummary(run.outLines());
    QVERIFY(summary.valid);
    QVERIFY(run.elapsed_ms >= kDurationMs);
    QVERIFY(summary.frames >= 1);
    // 2000 ms hold 40 periods of 50 ms, and a frame at both ends makes 41. There is no tight lower
    // bound, because a loaded machine may deliver far fewer.
    QVERIFY2(summary.frames <= kDurationMs / kFramePeriodMs + 1,
             qPrintable(QString::number(summary.frames)));
    QCOMPARE(summary.mode, QStringLiteral("grey"));
}

void tst_CamprobeE2e::grabReportsDeviceRate_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<double>("deviceRate");

    // The driver asks for 20 fps; the device keeps the nearest it offers.
    QTest::newRow("20 offered") << "30,20,15" << 20.0;
    QTest::newRow("only 15") << "15" << 15.0;
}

void tst_CamprobeE2e::grabReportsDeviceRate()
{
    QFETCH(QString, offered);
    QFETCH(double, deviceRate);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    // A changed copy of the common environment, passed to runProbe directly because probe() always
    // uses the unchanged one.
    QProcessEnvironment env = cameraEnvironment();
    env.insert(QStringLiteral("VCAM_FPS"), offered);
    constexpr int kFrames = 30;

    // The device's rate beside the rate delivered, in the line and in JSON.
    const ProbeRun run = runProbe(
        {QStringLiteral("grab"), QStringLiteral("--frames"), QString::number(kFrames)}, env);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const Summary summary = parseSummary(run.outLines());
    QVERIFY2(summary.valid, run.out.constData());
    QCOMPARE(summary.deviceRate, deviceRate);
    // The same allowance as in kMaxRate, but relative to this row's device: 25 frames per second
    // for 20 and 18.75 for 15.
    QVERIFY2(summary.rate > 0 && summary.rate <= deviceRate * 1.25,
             qPrintable(QString::number(summary.rate)));
    // Frames the device sent in the grab's span and the host never got: as
    // many as the two rates differ by, never negative; none when the frames
    // came at least as fast (the host sees a frame up to a poll late).
    const double sent = (kFrames - 1) / summary.rate * deviceRate + 1;
    QVERIFY(summary.missed >= 0);
    // sent estimates what the device sent in the measured span. At a measured rate of 10 with a
    // device rate of 20, 29 intervals last 2.9 s, in which 58 + 1 = 59 frames were sent; 30 +
    // missed then has to be between 58 and 60. The allowance of one covers rounding at the ends.
    QVERIFY2(kFrames + summary.missed >= sent - 1, run.out.constData());
    QVERIFY2(summary.missed == 0 || kFrames + summary.missed <= sent + 1, run.out.constData());

    const ProbeRun json = runProbe({QStringLiteral("grab"), QStringLiteral("--frames"),
                                    QStringLiteral("5"), QStringLiteral("--json")},
                                   env);
    QVERIFY2(json.exitCode == 0, json.err.constData());
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(object.value(QStringLiteral("frames")).toInt(), 5);
    QCOMPARE(object.value(QStringLiteral("device_rate")).toDouble(), deviceRate);
    QVERIFY(object.value(QStringLiteral("rate")).toDouble() > 0);
    // The default of -1 makes a missing key fail, where a default of 0 would pass as no frame
    // missed.
    QVERIFY(object.value(QStringLiteral("missed")).toInt(-1) >= 0);
    QCOMPARE(object.value(QStringLiteral("width")).toInt(), kWidth);
    QCOMPARE(object.value(QStringLiteral("mode")).toString(), QStringLiteral("colour"));
}

void tst_CamprobeE2e::grabEndsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");

    // A shell reports 128 plus the signal's number, so the rows expect 130 for SIGINT, 143 for
    // SIGTERM and 129 for SIGHUP.
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_CamprobeE2e::grabEndsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    const QString snapshot = temp.filePath(QStringLiteral("interrupted.png"));
    // The rows share this file name. Without the removal, a picture left by the row before would
    // satisfy the last check even if this grab wrote none.
    QFile::remove(snapshot);

    // A ProbeProcess runs beside the test, which lets the test read its progress and send it a
    // signal in the middle of the grab.
    ProbeProcess grab(cameraEnvironment());
    QVERIFY(grab.start({QStringLiteral("grab"), QStringLiteral("--duration"), QStringLiteral("600"),
                        QStringLiteral("--progress"), QStringLiteral("--snapshot"), snapshot}));
    // Interrupt once frames flow: the progress line reports a first frame.
    QTRY_VERIFY_WITH_TIMEOUT(grab.errors().contains(QRegularExpression(
                                 QStringLiteral("grabbing: \\d+ s, [1-9]\\d* frames"))),
                             kWatchTimeoutMs);
    // The wait above ensures at least one frame has been counted, so the summary and the snapshot
    // checked below can be demanded. A signal sent earlier could end a grab with nothing to keep.
    grab.sendSignal(signalNumber);
    QVERIFY(grab.waitForExit(kWatchTimeoutMs));
    // As a shell reports a command ended by the signal, so that a script
    // does not go on as if the grab had finished; what came is kept.
    QCOMPARE(grab.exitCode(), 128 + signalNumber);
    const Summary summary =
        parseSummary(grab.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    QVERIFY2(summary.valid, qPrintable(grab.output()));
    QVERIFY(summary.frames >= 1);
    QVERIFY(!cv::imread(snapshot.toStdString(), cv::IMREAD_UNCHANGED).empty());
}

void tst_CamprobeE2e::setAppliesParameters()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    const QString settings = temp.filePath(QStringLiteral("settings.json"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"gain": 12, "exposetime": 30, "contrast": 100})");
    // Closing writes out the buffered text; the probe would otherwise read an empty or partial
    // file.
    file.close();
    const QString snapshot = temp.filePath(QStringLiteral("set.png"));

    // Given in this order, applied in this order, each read back from the
    // device at once: the camera clamps the contrast into its own 0..64,
    // and, in the automatic exposure it comes up in, refuses the exposure
    // time, which it flags inactive. The warnings name the camera's ranges.
    const ProbeRun run = probe({QStringLiteral("set"), QStringLiteral("--gain"),
                                QStringLiteral("100"), QStringLiteral("--settings"), settings,
                                QStringLiteral("--brightness"), QStringLiteral("-5"),
                                QStringLiteral("--grey"), QStringLiteral("--snapshot"), snapshot});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QStringList lines = run.outLines();
    // The last line is the summary and is parsed on its own. The lines before it echo the request
    // and then give one read-back for each value, those from the file marked with "settings" and
    // placed where the option stood.
    QCOMPARE(
        lines.mid(0, lines.size() - 1),
        (QStringList{
            QStringLiteral("requested gain=100 settings=%1 brightness=-5").arg(settings),
            QStringLiteral("gain=100: the camera has 100"),
            QStringLiteral("settings gain=12: the camera has 12"),
            QStringLiteral("settings exposetime=30: the camera has 156, not the value sent "
                           "(refused or changed by the camera); exposure_time_absolute is "
                           "inactive: no effect while automatic exposure is on"),
            QStringLiteral("settings contrast=100: the camera has 64, clamped to its range 0..64"),
            QStringLiteral("brightness=-5: the camera has -5")}));
    const Summary summary = parseSummary(lines);
    QVERIFY(summary.valid);
    QCOMPARE(summary.frames, 1);
    QCOMPARE(summary.mode, QStringLiteral("grey"));
    // Only the contrast is warned about: a gain of 100 is exactly the upper end of 0..100 and a
    // brightness of -5 is accepted, so neither may cause a warning.
    QCOMPARE(run.errLines().filter(QStringLiteral("warning")),
             QStringList{QStringLiteral("camprobe: warning: settings contrast=100 is outside the "
                                        "camera's range 0..64 (contrast); it may clamp or refuse "
                                        "it")});
    const cv::Mat image = cv::imread(snapshot.toStdString(), cv::IMREAD_UNCHANGED);
    QCOMPARE(image.channels(), 1);
    QCOMPARE(image.cols, kWidth);

    // Every value reached the device, in the order given. The device clamps
    // the contrast, refuses the exposure time, and logs what was asked for.
    QStringList requests;
    // The device's log adds "requested" only where the value kept differs from the one sent, so
    // that group is optional.
    static const QRegularExpression control(
        QStringLiteral("s_ctrl name=(\\w+) value=(-?\\d+)(?: requested=(-?\\d+))?"));
    for (const QString &line : deviceLog()) {
        const QRegularExpressionMatch match = control.match(line);
        // Where a requested value is logged it is preferred, since the test asks what the probe
        // sent and not what the device made of it. For the contrast, "value=64 requested=100"
        // becomes contrast=100.
        if (match.hasMatch())
            requests << match.captured(1) + QLatin1Char('=')
                            + (match.captured(3).isEmpty() ? match.captured(2) : match.captured(3));
    }
    // The log uses the device's own names: exposure_absolute here is the control that the probe
    // prints as exposure_time_absolute. Gain appears twice, because the option and the settings
    // file both set it and neither may be merged away.
    QCOMPARE(requests,
             (QStringList{QStringLiteral("gain=100"), QStringLiteral("gain=12"),
                          QStringLiteral("exposure_absolute=30"), QStringLiteral("contrast=100"),
                          QStringLiteral("brightness=-5")}));
}

void tst_CamprobeE2e::formatsAndControls()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    QVERIFY(!addCamera(QStringLiteral("USB Camera"), QStringLiteral("CAM_B_0002"),
                       QStringLiteral("video1"))
                 .isEmpty());

    // Every camera by default, each with what the virtual camera offers:
    // one format, its two sizes, three rates each; the driver's pick is the
    // largest size at the rate nearest 20.
    const ProbeRun formats = probe({QStringLiteral("formats"), QStringLiteral("--json")});
    QVERIFY(formats.finished);
    QVERIFY2(formats.exitCode == 0, formats.err.constData());
    const QJsonArray cameras = QJsonDocument::fromJson(formats.out).array();
    QCOMPARE(cameras.size(), 2);
    // The order is part of the check: JSON arrays compare element by element, so the rates have to
    // come as the device lists them.
    const QJsonArray rates = {30, 20, 15};
    const QJsonArray sizes = {QJsonObject{{QStringLiteral("width"), kWidth},
                                          {QStringLiteral("height"), kHeight},
                                          {QStringLiteral("fps"), rates}},
                              QJsonObject{{QStringLiteral("width"), 320},
                                          {QStringLiteral("height"), 240},
                                          {QStringLiteral("fps"), rates}}};
    for (const QJsonValue &value : cameras) {
        const QJsonObject camera = value.toObject();
        QCOMPARE(
            camera.value(QStringLiteral("formats")).toArray(),
            (QJsonArray{QJsonObject{{QStringLiteral("fourcc"), QStringLiteral("MJPG")},
                                    {QStringLiteral("description"), QStringLiteral("Motion-JPEG")},
                                    {QStringLiteral("compressed"), true},
                                    {QStringLiteral("sizes"), sizes}}}));
        QCOMPARE(camera.value(QStringLiteral("driver_choice")).toObject(),
                 (QJsonObject{{QStringLiteral("fourcc"), QStringLiteral("MJPG")},
                              {QStringLiteral("width"), kWidth},
                              {QStringLiteral("height"), kHeight},
                              {QStringLiteral("fps"), 20}}));
        // The camera still stands at 30 although the driver would choose 20. This shows that
        // formats works out the driver's choice without applying it.
        QCOMPARE(camera.value(QStringLiteral("current")).toObject().value(QStringLiteral("fps")),
                 QJsonValue(30));
    }

    // One camera by its serial; the text marks the driver's pick.
    const ProbeRun text = probe(
        {QStringLiteral("formats"), QStringLiteral("--camera"), QStringLiteral("CAM_B_0002")});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(
        text.outLines(),
        (QStringList{QStringLiteral("CAM_B_0002 (/dev/video1)"),
                     QStringLiteral("  MJPG  Motion-JPEG, compressed"),
                     QStringLiteral("    *  640x480  30.00 20.00 15.00 fps"),
                     QStringLiteral("       320x240  30.00 20.00 15.00 fps"),
                     QStringLiteral("  now: MJPG 640x480 at 30.00 fps"),
                     QStringLiteral("  * the driver gets MJPG 640x480 at 20.00 fps (it asks for "
                                    "Motion-JPEG, the largest size and 20 fps; the device "
                                    "gives the nearest it offers)")}));

    // The camera's controls with their own ranges and values; the exposure
    // time is inactive under automatic exposure.
    const ProbeRun controls = probe({QStringLiteral("controls"), QStringLiteral("--json"),
                                     QStringLiteral("--camera"), QStringLiteral("0")});
    QVERIFY2(controls.exitCode == 0, controls.err.constData());
    const QJsonArray listed = QJsonDocument::fromJson(controls.out).array();
    QCOMPARE(listed.size(), 1);
    // Indexed by name so that the checks below do not depend on the order in which the camera
    // lists its controls. QMap keeps its keys sorted, hence the alphabetical list in the
    // comparison.
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &value :
         listed.at(0).toObject().value(QStringLiteral("controls")).toArray())
        byName.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
    QCOMPARE(byName.keys(),
             (QStringList{QStringLiteral("auto_exposure"), QStringLiteral("brightness"),
                          QStringLiteral("contrast"), QStringLiteral("exposure_time_absolute"),
                          QStringLiteral("gain"), QStringLiteral("gamma"), QStringLiteral("hue"),
                          QStringLiteral("saturation"), QStringLiteral("sharpness")}));
    // The option and settings_key fields tell a user how to reach a control through the driver;
    // the range is the camera's own and is the one that set clamps and warns by.
    const QJsonObject gain = byName.value(QStringLiteral("gain"));
    QCOMPARE(gain.value(QStringLiteral("minimum")).toInt(), 0);
    QCOMPARE(gain.value(QStringLiteral("maximum")).toInt(), 100);
    QCOMPARE(gain.value(QStringLiteral("value")).toInt(), 0);
    QCOMPARE(gain.value(QStringLiteral("option")).toString(), QStringLiteral("--gain"));
    QCOMPARE(gain.value(QStringLiteral("settings_key")).toString(), QStringLiteral("gain"));
    const QJsonObject gamma = byName.value(QStringLiteral("gamma"));
    QCOMPARE(gamma.value(QStringLiteral("minimum")).toInt(), 72);
    QCOMPARE(gamma.value(QStringLiteral("maximum")).toInt(), 500);
    QCOMPARE(gamma.value(QStringLiteral("default")).toInt(), 100);
    // The settings key is spelled with three m's, unlike the control's name, and the probe has to
    // report it in exactly that form.
    QCOMPARE(gamma.value(QStringLiteral("settings_key")).toString(), QStringLiteral("gammma"));
    const QJsonObject exposure = byName.value(QStringLiteral("exposure_time_absolute"));
    QCOMPARE(exposure.value(QStringLiteral("maximum")).toInt(), 5000);
    QCOMPARE(exposure.value(QStringLiteral("flags")).toArray(),
             QJsonArray{QStringLiteral("inactive")});
    QCOMPARE(exposure.value(QStringLiteral("option")).toString(), QStringLiteral("--exposure"));
    // The menu holds the entries 1 and 3 and no 2. setControlOnTheNode uses this gap to provoke a
    // refusal.
    const QJsonObject automatic = byName.value(QStringLiteral("auto_exposure"));
    QCOMPARE(automatic.value(QStringLiteral("type")).toString(), QStringLiteral("menu"));
    QCOMPARE(automatic.value(QStringLiteral("value")).toInt(), 3);
    QCOMPARE(automatic.value(QStringLiteral("menu")).toArray(),
             (QJsonArray{
                 QJsonObject{{QStringLiteral("value"), 1},
                             {QStringLiteral("name"), QStringLiteral("Manual Mode")}},
                 QJsonObject{{QStringLiteral("value"), 3},
                             {QStringLiteral("name"), QStringLiteral("Aperture Priority Mode")}}}));
    // No option of set reaches the hue, and the probe has to say so with a null; a missing key
    // would fail. Such a control can still be set with --control.
    QVERIFY(byName.value(QStringLiteral("hue")).value(QStringLiteral("option")).isNull());

    // Only questions reached the devices: no format, rate, buffer or value set.
    for (const QString &line : deviceLog())
        QVERIFY2(!line.contains(QRegularExpression(
                     QStringLiteral(" (s_fmt|s_parm|reqbufs|s_ctrl|streamon) "))),
                 qPrintable(line));
}

void tst_CamprobeE2e::framesThatDoNotCome_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("flowFirst");
    QTest::addColumn<QString>("switchName");

    // A camera that sends nothing, and one that is unplugged while frames
    // flow: the probe gives up after --timeout and says so, and never hangs.
    QTest::newRow("stalled, grab") << "grab" << false << "stall";
    // set waits for one frame after applying its values, so a silent camera has to make it fail in
    // the same way as grab.
    QTest::newRow("stalled, set") << "set" << false << "stall";
    // Only the switch is set here and the udev record stays. The probe thus sees frames stop and
    // ends with 6; grabEndsOnCameraLoss takes the record away too and gets 7.
    QTest::newRow("unplugged while grabbing") << "grab" << true << "unplug";
    // "duration" and "duration timeout" are not commands of the probe. framesThatDoNotCome turns
    // both into grab with different limits.
    QTest::newRow("stalled during a timed grab") << "duration" << true << "stall";
    QTest::newRow("timed out during a timed grab") << "duration timeout" << true << "stall";
}

void tst_CamprobeE2e::framesThatDoNotCome()
{
    QFETCH(QString, command);
    QFETCH(bool, flowFirst);
    QFETCH(QString, switchName);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    // A camera that is silent from the start needs its switch before the probe is launched; the
    // other rows set it only after frames have been seen.
    if (!flowFirst)
        QVERIFY(virtualcam::setSwitch(switchName));

    // A timed grab ends at its time, long before the timeout; the frames
    // that stopped on the way still make it fail.
    // Or the timeout comes first, in a grab that has no frame count.
    const bool timedOut = command == QLatin1String("duration timeout");
    const bool timed = command == QLatin1String("duration");
    // The limits decide what ends the run. "duration" gets --timeout 600 --duration 8, so the time
    // runs out first; "duration timeout" gets --timeout 1 --duration 600 and a plain grab
    // --timeout 1 --frames 100000, so there the timeout does.
    QStringList arguments = {timed || timedOut ? QStringLiteral("grab") : command,
                             QStringLiteral("--timeout"),
                             timed ? QStringLiteral("600") : QStringLiteral("1")};
    if (command == QLatin1String("set"))
        arguments << QStringLiteral("--gain") << QStringLiteral("1");
    else
        arguments << (timed || timedOut ? QStringLiteral("--duration") : QStringLiteral("--frames"))
                  << (timed ? QStringLiteral("8")
                            : (timedOut ? QStringLiteral("600") : QStringLiteral("100000")))
                  << QStringLiteral("--progress");
    ProbeProcess probe(cameraEnvironment());
    // Started before the process, so the measured time includes the start of the program; the 9 s
    // limit below leaves room for that beside the 1 s timeout.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(probe.start(arguments));
    if (flowFirst) {
        QTRY_VERIFY_WITH_TIMEOUT(probe.errors().contains(QRegularExpression(
                                     QStringLiteral("grabbing: \\d+ s, [1-9]\\d* frames"))),
                                 kWatchTimeoutMs);
        QVERIFY(virtualcam::setSwitch(switchName));
    }
    QVERIFY(probe.waitForExit(60000));
    QCOMPARE(probe.exitCode(), 6);
    // Given up after --timeout 1, the probe does not then sit out OpenCV's
    // own 10 s wait for the frame that never came.
    if (!flowFirst)
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));

    const QStringList out = probe.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList errors = probe.errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const Summary summary = parseSummary(out);
    // A timed grab reaches its end and reports how long before it the last frame came. The number
    // of frames in that message has to be the one in the summary, so the summary is parsed first
    // and put into the pattern.
    if (timed) {
        QVERIFY(summary.valid);
        QVERIFY(summary.frames >= 1);
        QVERIFY2(errors.last().contains(QRegularExpression(
                     QStringLiteral("^camprobe: CAM_A_0001 \\(/dev/video0\\): frames stopped "
                                    "after %1, \\d+\\.\\d s before the end$")
                         .arg(summary.frames))),
                 qPrintable(errors.last()));
    } else if (timedOut) {
        // A grab without a frame count cannot say "of 100000", so its message has the total so far
        // and the time waited instead.
        QVERIFY(summary.valid);
        QCOMPARE(errors.last(),
                 QStringLiteral("camprobe: CAM_A_0001 (/dev/video0): frames stopped after %1; "
                                "none for 1 s")
                     .arg(summary.frames));
    } else if (flowFirst) {
        // What came before the loss is still reported.
        QVERIFY(summary.valid);
        QVERIFY(summary.frames >= 1);
        QVERIFY2(errors.last().startsWith(
                     QStringLiteral(
                         "camprobe: CAM_A_0001 (/dev/video0): frames stopped after %1 of 100000")
                         .arg(summary.frames)),
                 qPrintable(errors.last()));
    } else {
        // Without a single frame there is no summary at all, only the error. A summary with zero
        // frames would look like a result.
        QVERIFY(!summary.valid);
        QCOMPARE(errors.last(),
                 QStringLiteral("camprobe: CAM_A_0001 (/dev/video0): no frame within 1 s"));
    }
}

void tst_CamprobeE2e::grabEndsOnCameraLoss_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("quiet");

    QTest::newRow("frames") << "--frames" << false;
    QTest::newRow("duration") << "--duration" << false;
    QTest::newRow("duration, quiet") << "--duration" << true;
}

void tst_CamprobeE2e::grabEndsOnCameraLoss()
{
    QFETCH(QString, limit);
    QFETCH(bool, quiet);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());

    // Limits far beyond the test, so only the loss can end the grab.
    QStringList arguments = {QStringLiteral("grab"), limit,
                             limit == QLatin1String("--frames") ? QStringLiteral("100000")
                                                                : QStringLiteral("600"),
                             QStringLiteral("--progress")};
    // --progress stays on with --quiet, because the test learns from the progress line that frames
    // are flowing; the row thus also shows that --quiet does not silence it.
    if (quiet)
        arguments << QStringLiteral("--quiet");
    ProbeProcess grab(cameraEnvironment());
    QVERIFY(grab.start(arguments));
    QTRY_VERIFY_WITH_TIMEOUT(grab.errors().contains(QRegularExpression(
                                 QStringLiteral("grabbing: \\d+ s, [1-9]\\d* frames"))),
                             kWatchTimeoutMs);
    // Switch and record go together, which is what the probe reports as a lost camera with exit
    // code 7.
    QVERIFY(unplug(QStringLiteral("CAM_A_0001")));
    // Twice the usual limit: the loss first has to be noticed, by a watchdog that looks once a
    // second, and then the grab still has to wind up.
    QVERIFY(grab.waitForExit(kWatchTimeoutMs * 2));
    QCOMPARE(grab.exitCode(), 7);

    // The frames before the loss are reported, then the loss.
    const Summary summary =
        parseSummary(grab.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    QVERIFY2(summary.valid, qPrintable(grab.output()));
    QVERIFY(summary.frames >= 1);
    const QStringList errors = grab.errors().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.last(),
             QStringLiteral("camprobe: CAM_A_0001 (/dev/video0): camera lost (unplugged) after %1 "
                            "frames; the grab did not finish")
                 .arg(summary.frames));
    // The driver logs the loss; --quiet keeps that and OpenCV's lines out,
    // and only camprobe's own lines remain.
    for (const QString &line : errors) {
        // A line may begin with a carriage return, which moves the cursor back so that progress is
        // rewritten in place. All three forms are the probe's own; under --quiet nothing else may
        // remain.
        const bool own = line.startsWith(QLatin1String("camprobe: "))
                      || line.startsWith(QLatin1String("grabbing"))
                      || line.startsWith(QLatin1String("\r"));
        if (quiet)
            QVERIFY2(own, qPrintable(line));
    }
    // The driver's message has to be there without --quiet and gone with it. Checking both
    // directions shows that the option is what removes it.
    QCOMPARE(grab.errors().contains(QLatin1String("CAM_A_0001 disconnect")), !quiet);
}

// ending names what cuts the recording short; empty means that it runs for its full time. Each
// ending has its own exit code: 7 for the loss, 128 plus the number for a signal, 5 for a file
// that could not be written on.
void tst_CamprobeE2e::recordWritesAPlayableClip_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("colour") << "--colour" << QString() << 0;
    QTest::newRow("grey") << "--grey" << QString() << 0;
    // Cut short by a loss, a signal or a full file system, the file still
    // plays up to the last frame written.
    QTest::newRow("unplugged") << "--colour"
                               << "unplug" << 7;
    QTest::newRow("SIGINT") << "--colour"
                            << "SIGINT" << 130;
    QTest::newRow("SIGHUP") << "--colour"
                            << "SIGHUP" << 129;
    QTest::newRow("full file system") << "--colour"
                                      << "full" << 5;
}

void tst_CamprobeE2e::recordWritesAPlayableClip()
{
    QFETCH(QString, mode);
    QFETCH(QString, ending);
    QFETCH(int, exitCode);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    QString clip = temp.filePath(QStringLiteral("clip-%1.avi").arg(QTest::currentDataTag()));
    // A file system of 2 MiB, made in the sandbox's own mount namespace,
    // holds a few seconds of the camera's frames.
    const QString small = temp.filePath(QStringLiteral("small"));
    const bool full = ending == QLatin1String("full");
    if (full) {
        QVERIFY(QDir().mkpath(small));
        // The size limit makes the full file system real, so the write fails in the probe as it
        // would on a user's disk. Mounting needs root in a mount namespace of its own; elsewhere
        // the row is skipped.
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=2m") != 0)
            QSKIP("no tmpfs can be mounted here (needs its own mount namespace as root)");
        clip = QDir(small).filePath(QStringLiteral("clip.avi"));
    }
    // The guard runs on every way out of the function, including the early return of a failed
    // check. MNT_DETACH takes the mount out of the tree at once even if a file on it is still
    // open, so the temporary directory can be deleted afterwards.
    const auto unmount = qScopeGuard([&] {
        if (full)
            ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    });

    ProbeProcess record(cameraEnvironment());
    QVERIFY(record.start({QStringLiteral("record"), QStringLiteral("--duration"),
                          ending.isEmpty() ? QStringLiteral("2") : QStringLiteral("600"), mode,
                          QStringLiteral("--progress"), clip}));
    // The full row needs no waiting, since it ends by itself when the space is used up. The others
    // have to have frames in the file before they are cut short, or there would be nothing to
    // play.
    if (!ending.isEmpty() && !full) {
        QTRY_VERIFY_WITH_TIMEOUT(record.errors().contains(QRegularExpression(QStringLiteral(
                                     "recording: \\d+ s, [1-9]\\d* frames written"))),
                                 kWatchTimeoutMs);
    }
    if (ending == QLatin1String("unplug"))
        QVERIFY(unplug(QStringLiteral("CAM_A_0001")));
    if (ending == QLatin1String("SIGINT"))
        record.sendSignal(SIGINT);
    if (ending == QLatin1String("SIGHUP"))
        record.sendSignal(SIGHUP);
    QVERIFY(record.waitForExit(kWatchTimeoutMs * 2));
    QCOMPARE(record.exitCode(), exitCode);
    if (full)
        QVERIFY2(record.errors().contains(
                     QStringLiteral("camprobe: recording %1: stopped after ").arg(clip))
                     && record.errors().contains(QLatin1String("the file system is full")),
                 qPrintable(record.errors()));

    // The rate is fixed at 20.00, the device's rate, whatever the machine managed to deliver. The
    // multiline option lets ^ and $ match at line ends, so the line is found anywhere in the
    // output.
    static const QRegularExpression summary(
        QStringLiteral(
            "^file=(.+) frames=(\\d+) delivered=(\\d+) duration=(\\d+\\.\\d\\d)s rate=20\\.00fps "
            "resolution=(\\d+)x(\\d+) mode=(colour|grey)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = summary.match(record.output());
    // The summary is demanded for each ending: even a recording that failed has to say what it
    // left in the file.
    QVERIFY2(match.hasMatch(), qPrintable(record.output() + record.errors()));
    QCOMPARE(match.captured(1), QFileInfo(clip).absoluteFilePath());
    const int frames = match.captured(2).toInt();
    QVERIFY(frames >= 1);
    // Every delivered frame is in the clip; a slot without a new one repeats
    // the last.
    QVERIFY(match.captured(3).toInt() <= frames);

    // OpenCV's own reader plays the file to its end: the frames written,
    // at the camera's size, at the device's rate.
    cv::VideoCapture reader(clip.toStdString(), cv::CAP_OPENCV_MJPEG);
    QVERIFY(reader.isOpened());
    QCOMPARE(reader.get(cv::CAP_PROP_FPS), 20.0);
    int read = 0;
    cv::Mat frame;
    cv::Mat last;
    // Reading until the reader gives up counts the frames that can really be decoded. The count is
    // compared with the summary below, so a clip with a damaged end or a wrong number in the
    // summary fails.
    while (reader.read(frame)) {
        QCOMPARE(frame.cols, kWidth);
        QCOMPARE(frame.rows, kHeight);
        // The reader delivers three channels and the pattern check is made for four. The converted
        // copy also survives the last, failing read.
        cv::cvtColor(frame, last, cv::COLOR_BGR2BGRA);
        ++read;
    }
    QCOMPARE(read, frames);
    // Coded twice, the pattern's flat bars stay close to their colours (the
    // grey ones in grey).
    QVERIFY2(mode == QLatin1String("--grey")
                 || vcampattern::barsMatch(last.data, last.cols, last.rows, 4, 0,
                                           vcampattern::kJpegTolerance * 2),
             "the last frame shows the pattern");
}

void tst_CamprobeE2e::watchReportsUnplugAndReplug()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    QVERIFY(!addCamera(QStringLiteral("USB Camera"), QStringLiteral("CAM_B_0002"),
                       QStringLiteral("video1"))
                 .isEmpty());

    ProbeProcess watch(cameraEnvironment());
    QVERIFY(watch.start(
        {QStringLiteral("watch"), QStringLiteral("--duration"), QStringLiteral("600")}));
    // The camera may only be removed once watch has taken it in; one removed earlier would be
    // absent from the start and never reported as lost.
    QTRY_VERIFY_WITH_TIMEOUT(watch.errors().contains(QLatin1String("watching CAM_B_0002")),
                             kWatchTimeoutMs);

    // The pattern covers a whole line, with the time down to the millisecond, and MultilineOption
    // lets it be found in the output gathered so far. It names CAM_A_0001, so an event of the
    // other camera does not satisfy it.
    const QRegularExpression lost(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                       "CAM_A_0001 lost$"),
        QRegularExpression::MultilineOption);
    const QRegularExpression back(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                       "CAM_A_0001 back$"),
        QRegularExpression::MultilineOption);
    // Calls the fixture directly and leaves the unplug switch alone, because the switch would hit
    // both virtual cameras and the test needs CAM_B_0002 to stay.
    QVERIFY(fixture.removeCamera(QStringLiteral("CAM_A_0001")));
    QTRY_VERIFY_WITH_TIMEOUT(watch.output().contains(lost), kWatchTimeoutMs);
    // Checked while the camera is still away: a return reported too early would otherwise pass for
    // the real one.
    QVERIFY(!watch.output().contains(back));
    QVERIFY(fixture.replugCamera(QStringLiteral("CAM_A_0001")));
    QTRY_VERIFY_WITH_TIMEOUT(watch.output().contains(back), kWatchTimeoutMs);

    watch.sendSignal(SIGINT);
    QVERIFY(watch.waitForExit(kWatchTimeoutMs));
    // An interrupted watch ends with 0, whereas an interrupted grab ends with 130: stopping by
    // signal is the normal end of a watch.
    QCOMPARE(watch.exitCode(), 0);
    // One loss, one return, of the camera that went; nothing else.
    const QStringList events = watch.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(events.size(), 2);
    QVERIFY(lost.match(events.at(0)).hasMatch());
    QVERIFY(back.match(events.at(1)).hasMatch());
}

void tst_CamprobeE2e::watchReportsCamerasPluggedInLater_data()
{
    QTest::addColumn<bool>("json");

    QTest::newRow("lines") << false;
    QTest::newRow("json") << true;
}

void tst_CamprobeE2e::watchReportsCamerasPluggedInLater()
{
    QFETCH(bool, json);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    ProbeProcess watch(cameraEnvironment());
    QStringList arguments = {QStringLiteral("watch"), QStringLiteral("--duration"),
                             QStringLiteral("600")};
    if (json)
        arguments << QStringLiteral("--json");
    QVERIFY(watch.start(arguments));
    QTRY_VERIFY_WITH_TIMEOUT(watch.errors().contains(QLatin1String("watching CAM_A_0001")),
                             kWatchTimeoutMs);

    // Plugged in after the start, then unplugged: both are reported, the
    // loss as for the cameras watched from the start.
    QVERIFY(!addCamera(QStringLiteral("USB Camera"), QStringLiteral("CAM_B_0002"),
                       QStringLiteral("video1"))
                 .isEmpty());
    // Splits the output anew on each call, as the waits below need a count that grows while the
    // probe runs.
    const auto events = [&] { return watch.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts); };
    // The new camera has to be reported before it is removed again. With a watchdog that looks
    // once a second, a camera that comes and goes between two looks could go unnoticed.
    QTRY_VERIFY_WITH_TIMEOUT(events().size() == 1, kWatchTimeoutMs);
    QVERIFY(fixture.removeCamera(QStringLiteral("CAM_B_0002")));
    QTRY_VERIFY_WITH_TIMEOUT(events().size() == 2, kWatchTimeoutMs);
    watch.sendSignal(SIGINT);
    QVERIFY(watch.waitForExit(kWatchTimeoutMs));
    QCOMPARE(watch.exitCode(), 0);
    // Counted once more after the exit, in case the probe wrote a further event while it was
    // ending.
    QCOMPARE(events().size(), 2);

    if (!json) {
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+ CAM_B_0002 new "
                                                   "/dev/video1$"))
                     .match(events().at(0))
                     .hasMatch(),
                 qPrintable(events().at(0)));
        QVERIFY(events().at(1).endsWith(QLatin1String(" CAM_B_0002 lost")));
        return;
    }
    // One object per line, as each event happens.
    const QStringList expected = {QStringLiteral("new"), QStringLiteral("lost")};
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error;
        // Each line is parsed by itself, which would fail if the probe spread an object over
        // several lines or wrapped the events in an array.
        const QJsonObject event = QJsonDocument::fromJson(events().at(i).toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(event.value(QStringLiteral("event")).toString(), expected.at(i));
        QCOMPARE(event.value(QStringLiteral("serial")).toString(), QStringLiteral("CAM_B_0002"));
        QCOMPARE(event.value(QLatin1String(kDeviceNodeProperty)).toString(),
                 QStringLiteral("/dev/video1"));
        QVERIFY(!event.value(QStringLiteral("time")).toString().isEmpty());
    }
}

void tst_CamprobeE2e::listNamesPassedOverRecords()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    QVERIFY(!addKeyboard().isEmpty());

    // A camera listed does not hide a record passed over, in the table and
    // in JSON.
    const ProbeRun json = probe({QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, 0);
    // The keyboard appears only on standard error, so standard output stays an array of cameras
    // that a script can parse.
    QCOMPARE(QJsonDocument::fromJson(json.out).array().size(), 1);
    QCOMPARE(json.errLines().size(), 1);
    QVERIFY2(json.errLines().first().startsWith(QLatin1String("passed over: c189:")),
             json.err.constData());
    const ProbeRun run = probe({QStringLiteral("list")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The table on standard output, the record passed over after it as a
    // note.
    QCOMPARE(run.outLines().size(), 2);
    QVERIFY(run.outLines().at(1).contains(QLatin1String("CAM_A_0001")));
    const QStringList notes = run.errLines();
    QCOMPARE(notes.size(), 1);
    // The record's number is chosen by the fixture and is therefore matched as any digits; the
    // rest of the note is checked word for word.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^passed over: c189:\\d+ model \"USB Keyboard\" serial \"KBD_1\": "
                           "skipped: the model name has neither \"camera\" nor \"webcam\"; with "
                           "ANALOGCAMERA_LIST_VIDEO_CLASS=1 a device with a video-class "
                           "interface is listed too$"))
            .match(notes.first())
            .hasMatch(),
        qPrintable(notes.first()));
}

// readBack is what the probe reports, and sent is what the device logged. Having both columns
// shows whether a value was refused by the camera or never sent by the probe.
void tst_CamprobeE2e::setControlOnTheNode_data()
{
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<QStringList>("sent");  // s_ctrl lines of the virtual camera's log

    // The order of the two controls matters: in automatic exposure the camera refuses an exposure
    // time, and manual mode lifts that. The name "manual" is enough to find the entry "Manual
    // Mode".
    QTest::newRow("menu entry by name, then the value it unlocks")
        << QStringList{QStringLiteral("auto_exposure=manual"),
                       QStringLiteral("exposure_time_absolute=300")}
        << 0
        << QStringList{QStringLiteral("control auto_exposure=manual: the camera has 1 (Manual "
                                      "Mode)"),
                       QStringLiteral("control exposure_time_absolute=300: the camera has 300")}
        << QStringList{QStringLiteral("s_ctrl name=exposure_auto value=1"),
                       QStringLiteral("s_ctrl name=exposure_absolute value=300")};
    QTest::newRow("menu entry by number")
        << QStringList{QStringLiteral("auto_exposure=1")} << 0
        << QStringList{QStringLiteral("control auto_exposure=1: the camera has 1 (Manual Mode)")}
        << QStringList{QStringLiteral("s_ctrl name=exposure_auto value=1")};
    // The camera keeps 128 of the 500 asked for. The write itself succeeds, so the exit code stays
    // 0 and only the read-back line tells the difference.
    QTest::newRow("a control no set option reaches, clamped")
        << QStringList{QStringLiteral("saturation=500")} << 0
        << QStringList{QStringLiteral("control saturation=500: the camera has 128, clamped to its "
                                      "range")}
        << QStringList{QStringLiteral("s_ctrl name=saturation value=128 requested=500")};
    // The menu has no entry 2, but a number is passed on as given and the camera gets to decide.
    // Its refusal yields exit code 9, and the value it kept is shown.
    QTest::newRow("menu entry the camera refuses")
        << QStringList{QStringLiteral("auto_exposure=2")} << 9
        << QStringList{QStringLiteral("control auto_exposure=2: refused by the camera (Invalid "
                                      "argument); the camera has 3 (Aperture Priority Mode)")}
        << QStringList{QStringLiteral("s_ctrl name=exposure_auto value=2 error=EINVAL")};
    // Names that are not the camera's stop before anything is written.
    QTest::newRow("unknown control")
        << QStringList{QStringLiteral("gain=3"), QStringLiteral("zoom_absolute=3")} << 1
        << QStringList() << QStringList();
    // A name, unlike a number, has to be looked up in the camera's menu first. It is not found, so
    // nothing is sent and the exit code is 1.
    QTest::newRow("unknown menu entry") << QStringList{QStringLiteral("auto_exposure=shutter")} << 1
                                        << QStringList() << QStringList();
}

void tst_CamprobeE2e::setControlOnTheNode()
{
    QFETCH(QStringList, controls);
    QFETCH(int, exitCode);
    QFETCH(QStringList, readBack);
    QFETCH(QStringList, sent);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());

    QStringList arguments = {QStringLiteral("-q"), QStringLiteral("set")};
    for (const QString &control : controls)
        arguments << QStringLiteral("--control") << control;
    const ProbeRun run = probe(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    QStringList written;
    // Keeps the log lines of value writes and drops their first field, so the rest can be compared
    // with the sent column: "s_ctrl name=gain value=3", for example.
    for (const QString &line : deviceLog()) {
        if (line.contains(QLatin1String(" s_ctrl ")))
            written << line.section(QLatin1Char(' '), 1);
    }
    QCOMPARE(written, sent);
    // In this case the device log was empty, also for the valid gain=3 that came first: all names
    // are checked before the first write. One error line and no output is all that may remain.
    if (exitCode == 1) {
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.errLines().size() == 1
                     && run.errLines().first().startsWith(QLatin1String("camprobe: --control ")),
                 run.err.constData());
        return;
    }
    const QStringList lines = run.outLines();
    // Two lines more than the read-backs: the echo of the request in front and the frame summary
    // at the end. mid(1, ...) picks out what lies between.
    QVERIFY2(lines.size() == readBack.size() + 2, run.out.constData());
    QCOMPARE(lines.mid(1, readBack.size()), readBack);
    // Output and help say that these bypass the driver.
    QVERIFY2(run.err.contains("bypass the driver"), run.err.constData());
    // Help needs no camera, so it runs with the runner's own environment instead of the virtual
    // camera's.
    const ProbeRun help = runProbe({QStringLiteral("help"), QStringLiteral("set")});
    QVERIFY(help.out.contains("Bypasses the driver"));
}

void tst_CamprobeE2e::saveAndRestoreControls()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    const QString saved = temp.filePath(QStringLiteral("controls.json"));
    const ProbeRun save = probe({QStringLiteral("controls"), QStringLiteral("--save"), saved});
    QVERIFY(save.finished);
    QCOMPARE(save.exitCode, 0);
    // Nine is the number of controls that formatsAndControls lists for this camera, the inactive
    // exposure time included: inactive does not mean read-only.
    QVERIFY2(save.err.contains(QStringLiteral("saved 9 writable controls of CAM_A_0001 "
                                              "(/dev/video0) to %1")
                                   .arg(saved)
                                   .toUtf8()),
             save.err.constData());
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(document.value(QStringLiteral("serial")).toString(), QStringLiteral("CAM_A_0001"));
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &value : document.value(QStringLiteral("controls")).toArray())
        byName.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
    QCOMPARE(byName.size(), 9);
    QCOMPARE(byName.value(QStringLiteral("auto_exposure")).value(QStringLiteral("value")).toInt(),
             3);
    // The entry's name is saved beside its number, so a person who reads or edits the file can
    // tell what 3 means.
    QCOMPARE(byName.value(QStringLiteral("auto_exposure")).value(QStringLiteral("item")).toString(),
             QStringLiteral("Aperture Priority Mode"));
    QCOMPARE(byName.value(QStringLiteral("exposure_time_absolute"))
                 .value(QStringLiteral("value"))
                 .toInt(),
             156);

    // Writes a restore file with nothing but the controls, without the serial that a saved file
    // has. The text is flushed when the QFile goes out of scope at the return. On failure the path
    // is empty, and the probe run after it fails the test.
    const auto writeRestore = [&](const QString &name, const QByteArray &controls) {
        const QString path = temp.filePath(name);
        QFile restore(path);
        if (!restore.open(QIODevice::WriteOnly))
            return QString();
        restore.write("{\"controls\": " + controls + "}");
        return path;
    };
    // Takes only the third field of each write, the name, so that the order of the controls can be
    // compared without their values.
    const auto sentControls = [&] {
        QStringList written;
        for (const QString &line : deviceLog()) {
            if (line.contains(QLatin1String(" s_ctrl ")))
                written << line.section(QLatin1Char(' '), 2, 2);
        }
        return written;
    };

    // The exposure time first in the file, as a hand-edited file may have
    // it: the automatic mode goes first, so that a camera that refuses a
    // locked value takes it.
    const QString manual = writeRestore(QStringLiteral("manual.json"),
                                        R"([{"name": "exposure_time_absolute", "value": 300},
                         {"name": "gain", "value": 70},
                         {"name": "auto_exposure", "value": 1}])");
    ProbeRun run =
        probe({QStringLiteral("-q"), QStringLiteral("set"), QStringLiteral("--restore"), manual});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // auto_exposure stands last in the file and is sent first. The other two keep their order from
    // the file: the exposure time, then the gain.
    QCOMPARE(sentControls(),
             (QStringList{QStringLiteral("name=exposure_auto"),
                          QStringLiteral("name=exposure_absolute"), QStringLiteral("name=gain")}));
    QVERIFY2(run.outLines().contains(
                 QStringLiteral("restore %1: 3 of 3 saved values taken").arg(manual)),
             run.out.constData());

    // Values that do not take are named, and the exit code says so.
    QFile::remove(logPath);
    const QString foreign =
        writeRestore(QStringLiteral("foreign.json"), R"([{"name": "contrast", "value": 100},
                                                       {"name": "zoom_absolute", "value": 3},
                                                       {"name": "gain", "value": 10}])");
    run =
        probe({QStringLiteral("-q"), QStringLiteral("set"), QStringLiteral("--restore"), foreign});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 9);
    // One file holds all three outcomes: zoom_absolute does not exist on this camera, contrast is
    // clamped from 100 to 64, and gain is taken. An unknown control does not stop the rest here,
    // unlike with --control.
    QVERIFY2(
        run.outLines().contains(
            QStringLiteral("restore %1: 1 of 3 saved values taken; did not take: zoom_absolute "
                           "(the camera has no such control), contrast (the camera has 64)")
                .arg(foreign)),
        run.out.constData());

    // What was saved goes back whole.
    run = probe({QStringLiteral("-q"), QStringLiteral("set"), QStringLiteral("--restore"), saved});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(
        run.outLines().contains(QStringLiteral("restore %1: 9 of 9 saved values taken").arg(saved)),
        run.out.constData());
}

void tst_CamprobeE2e::setAndRecordPrintJson()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    // The three values cover three outcomes in one run: a gain above its maximum, an exposure time
    // that is refused, and a hue that goes to the node because the driver has no option for it.
    const ProbeRun set =
        probe({QStringLiteral("-q"), QStringLiteral("set"), QStringLiteral("--json"),
               QStringLiteral("--gain"), QStringLiteral("150"), QStringLiteral("--exposure"),
               QStringLiteral("30"), QStringLiteral("--control"), QStringLiteral("hue=5")});
    QVERIFY(set.finished);
    // The exit code is 0 although the exposure time was not taken: a value sent through the driver
    // is only reported, while one refused through --control gives 9.
    QVERIFY2(set.exitCode == 0, set.err.constData());
    QJsonParseError error;
    const QJsonObject summary = QJsonDocument::fromJson(set.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, set.out.constData());
    QCOMPARE(summary.value(QStringLiteral("frames")).toInt(), 1);
    const QJsonArray values = summary.value(QStringLiteral("values")).toArray();
    // The size is checked before the entries are read by position; they stand in the order of the
    // options given.
    QCOMPARE(values.size(), 3);
    const QJsonObject gain = values.at(0).toObject();
    QCOMPARE(gain.value(QStringLiteral("asked")).toString(), QStringLiteral("gain=150"));
    // 150 was asked for and 100 is the camera's maximum. The request is kept as text in "asked",
    // so both numbers can be seen side by side.
    QCOMPARE(gain.value(QStringLiteral("value")).toInt(), 100);
    QCOMPARE(gain.value(QStringLiteral("clamped")).toBool(), true);
    QCOMPARE(gain.value(QStringLiteral("via")).toString(), QStringLiteral("driver"));
    const QJsonObject exposure = values.at(1).toObject();
    // Under the camera's automatic exposure the exposure time sent is
    // refused: the camera keeps its own (156) and says the control is inactive.
    QCOMPARE(exposure.value(QStringLiteral("value")).toInt(), 156);
    QCOMPARE(exposure.value(QStringLiteral("inactive")).toBool(), true);
    const QJsonObject hue = values.at(2).toObject();
    QCOMPARE(hue.value(QStringLiteral("via")).toString(), QStringLiteral("node"));
    QCOMPARE(hue.value(QStringLiteral("value")).toInt(), 5);
    QCOMPARE(hue.value(QStringLiteral("taken")).toBool(), true);

    const QString clip = temp.filePath(QStringLiteral("json.avi"));
    const ProbeRun record =
        probe({QStringLiteral("-q"), QStringLiteral("record"), QStringLiteral("--json"),
               QStringLiteral("--duration"), QStringLiteral("1"), clip});
    QVERIFY(record.finished);
    QVERIFY2(record.exitCode == 0, record.err.constData());
    const QJsonObject recorded = QJsonDocument::fromJson(record.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, record.out.constData());
    QCOMPARE(recorded.value(QStringLiteral("file")).toString(), clip);
    QVERIFY(recorded.value(QStringLiteral("frames")).toInt() >= 1);
    QCOMPARE(recorded.value(QStringLiteral("rate")).toDouble(), 20.0);
    // A default QJsonValue is null, and null is not equal to undefined. The key therefore has to
    // be present with a null, which tells a script that writing did not fail.
    QCOMPARE(recorded.value(QStringLiteral("write_failure")), QJsonValue());
    cv::VideoCapture reader(clip.toStdString(), cv::CAP_OPENCV_MJPEG);
    // OpenCV returns every property as a double, hence the conversion. The clip's own frame count
    // has to agree with what the probe printed.
    QCOMPARE(int(reader.get(cv::CAP_PROP_FRAME_COUNT)),
             recorded.value(QStringLiteral("frames")).toInt());
}

// The first bytes of the file show which format was really written, since the name alone proves
// nothing.
void tst_CamprobeE2e::snapshotInTheFormatAsked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic");

    QTest::newRow("png") << "frame.png" << QByteArray("\x89PNG", 4);
    QTest::newRow("jpg") << "frame.jpg" << QByteArray("\xff\xd8\xff", 3);
    // The ending is matched without regard to case, and .jpeg counts as .jpg.
    QTest::newRow("jpeg, upper case") << "frame.JPEG" << QByteArray("\xff\xd8\xff", 3);
}

void tst_CamprobeE2e::snapshotInTheFormatAsked()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    const QString snapshot = temp.filePath(name);
    const ProbeRun run =
        probe({QStringLiteral("-q"), QStringLiteral("grab"), QStringLiteral("--frames"),
               QStringLiteral("1"), QStringLiteral("--snapshot"), snapshot});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QFile file(snapshot);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    // IMREAD_COLOR brings every file to three channels, whether or not it had an alpha channel, so
    // one conversion to four serves all the rows.
    const cv::Mat frame = cv::imread(snapshot.toStdString(), cv::IMREAD_COLOR);
    QCOMPARE(frame.cols, kWidth);
    QCOMPARE(frame.rows, kHeight);
    cv::Mat bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    // The tolerance is doubled because a JPEG snapshot has been through lossy coding twice, once
    // in the camera and once in the file.
    QVERIFY(vcampattern::barsMatch(bgra.data, bgra.cols, bgra.rows, 4, 0,
                                   vcampattern::kJpegTolerance * 2));
}

void tst_CamprobeE2e::secondProbeFindsTheCameraBusy()
{
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    ProbeProcess first(cameraEnvironment());
    QVERIFY(first.start({QStringLiteral("grab"), QStringLiteral("--duration"),
                         QStringLiteral("600"), QStringLiteral("--progress")}));
    // Frames in the first probe prove that it holds the stream; a second probe started earlier
    // might get the camera itself.
    QTRY_VERIFY_WITH_TIMEOUT(first.errors().contains(QRegularExpression(
                                 QStringLiteral("grabbing: \\d+ s, [1-9]\\d* frames"))),
                             kWatchTimeoutMs);

    // As on uvcvideo: the node opens, the claim of the stream is refused,
    // and the error names the process that holds the camera.
    const ProbeRun second =
        probe({QStringLiteral("grab"), QStringLiteral("--frames"), QStringLiteral("1")});
    // The id is read while the first probe still runs, as it may be gone once the process has
    // ended.
    const qint64 holder = first.processId();
    // The first probe is stopped before the results are checked. The camera then has to be free
    // for the third grab, and a failed check leaves no grab waiting for its 600 s.
    first.sendSignal(SIGINT);
    QVERIFY(first.waitForExit(kWatchTimeoutMs));
    QCOMPARE(first.exitCode(), 130);
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 4);
    // Filtered for the probe's own lines, because other libraries may add theirs to standard error
    // when an open fails.
    QCOMPARE(second.errLines().filter(QStringLiteral("camprobe: ")),
             QStringList{QStringLiteral("camprobe: /dev/video0: could not be opened: Device or "
                                        "resource busy: in use by %1 (camprobe)")
                             .arg(holder)});

    // Once the first has let go, the camera is free again.
    const ProbeRun third =
        probe({QStringLiteral("grab"), QStringLiteral("--frames"), QStringLiteral("1")});
    QVERIFY(third.finished);
    QCOMPARE(third.exitCode, 0);
}

// Follows one window through live picture, loss and return. The state is read from the title and
// the picture from screenshots, because each could be right while the other is wrong.
void tst_CamprobeE2e::viewShowsFramesAndLoss()
{
    if (!VirtualDisplay::available())
        QSKIP("needs Xvfb, xwininfo and xwd (Debian: xvfb, x11-utils, x11-apps)");
    VirtualDisplay display;
    QVERIFY(display.start());
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());

    ProbeProcess view(viewEnvironment(display));
    QVERIFY(view.start({QStringLiteral("view"), QStringLiteral("--camera"),
                        QStringLiteral("/dev/video0"), QStringLiteral("--duration"),
                        QStringLiteral("600")}));

    const QString prefix = QStringLiteral("camprobe view: CAM_A_0001 (/dev/video0): ");
    QString id;
    QString title;
    // Writes the window's id and title into the variables above, so it has to succeed once before
    // patternShown can take a screenshot. The title is also what the failure messages print.
    auto titleShows = [&](const QString &state) {
        return display.findWindow(prefix, &id, &title) && title.startsWith(prefix + state);
    };
    // The frame fills the window's top left corner, pixel for pixel.
    auto patternShown = [&]() {
        const cv::Mat shot = display.screenshot(id);
        // The status line makes the window taller than the frame, so larger is accepted. A smaller
        // or empty screenshot counts as not yet shown, and the caller tries again.
        if (shot.cols < kWidth || shot.rows < kHeight)
            return false;
        // A part of a larger picture keeps the larger picture's row stride. clone packs the rows
        // together, which the pattern functions need as they take a bare pointer.
        const cv::Mat frame = shot(cv::Rect(0, 0, kWidth, kHeight)).clone();
        // The bars show that the colours are right, and a sequence number of 0 or more shows that
        // a real frame can be read; a negative one means that none was decoded.
        return vcampattern::barsMatch(frame.data, kWidth, kHeight, 4)
            && vcampattern::decodeSequence(frame.data, kWidth, kHeight, 4) >= 0;
    };

    QTRY_VERIFY2_WITH_TIMEOUT(
        titleShows(QStringLiteral("live %1x%2 colour, ").arg(kWidth).arg(kHeight)),
        qPrintable(title + view.errors()), kWatchTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(patternShown(), kWatchTimeoutMs);

    QVERIFY(unplug(QStringLiteral("CAM_A_0001")));
    QTRY_VERIFY2_WITH_TIMEOUT(titleShows(QStringLiteral("camera lost (unplugged)")),
                              qPrintable(title), kWatchTimeoutMs);
    // The last frame stays, dimmed: the bars are no longer their colours.
    // The window repaints after its title changed, so the picture may lag.
    QTRY_VERIFY_WITH_TIMEOUT(!patternShown(), kWatchTimeoutMs);
    // A lost camera must not close the window, unlike grab, which ends with 7 in the same
    // situation.
    QVERIFY(view.isRunning());

    QVERIFY(replug(QStringLiteral("CAM_A_0001")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        titleShows(QStringLiteral("live %1x%2 colour, ").arg(kWidth).arg(kHeight)),
        qPrintable(title), kWatchTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(patternShown(), kWatchTimeoutMs);

    view.sendSignal(SIGTERM);
    QVERIFY(view.waitForExit(kWatchTimeoutMs));
    // view ends with 0 on a signal, as watch does: it has no result that an interruption would cut
    // short.
    QCOMPARE(view.exitCode(), 0);
    const QStringList states = view.errors()
                                   .split(QLatin1Char('\n'))
                                   .filter(QRegularExpression(QStringLiteral("^view: ")));
    // At least live, lost and live again. More are allowed, since the probe may report states in
    // between, but the loss itself may be reported only once.
    QVERIFY2(states.size() >= 3, qPrintable(view.errors()));
    QVERIFY(states.filter(QStringLiteral("view: camera lost (unplugged)")).size() == 1);
}

void tst_CamprobeE2e::viewFitsASmallScreen_data()
{
    QTest::addColumn<bool>("actualSize");

    QTest::newRow("fitted") << false;
    QTest::newRow("pixel for pixel") << true;
}

// The camera's picture is wider and higher than the screen. By default view has to shrink it to
// fit; with --actual-size it has to keep the pixels and show only a part.
void tst_CamprobeE2e::viewFitsASmallScreen()
{
    QFETCH(bool, actualSize);
    if (!VirtualDisplay::available())
        QSKIP("needs Xvfb, xwininfo and xwd (Debian: xvfb, x11-utils, x11-apps)");
    // A 1280x720 camera on an 800x600 screen.
    constexpr int kScreenWidth = 800;
    constexpr int kScreenHeight = 600;
    constexpr int kCameraWidth = 1280;
    constexpr int kCameraHeight = 720;
    VirtualDisplay display;
    // The last number is the colour depth of 24 bits, which the comparison of the bars' colours
    // needs.
    QVERIFY(display.start(QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight)));
    QVERIFY(!addCamera(QStringLiteral("HD WebCam"), QStringLiteral("CAM_A_0001"),
                       QStringLiteral("video0"))
                 .isEmpty());
    QProcessEnvironment env = viewEnvironment(display);
    // Replaces the two usual sizes, so the driver can only get 1280x720. kWidth and kHeight do not
    // apply in this test.
    env.insert(QStringLiteral("VCAM_SIZES"),
               QStringLiteral("%1x%2").arg(kCameraWidth).arg(kCameraHeight));
    ProbeProcess view(env);
    QStringList arguments = {QStringLiteral("view"), QStringLiteral("--duration"),
                             QStringLiteral("600")};
    if (actualSize)
        arguments << QStringLiteral("--actual-size");
    QVERIFY(view.start(arguments));

    const QString prefix = QStringLiteral("camprobe view: CAM_A_0001 (/dev/video0): live ");
    QString id;
    QString title;
    QTRY_VERIFY2_WITH_TIMEOUT(display.findWindow(prefix, &id, &title),
                              qPrintable(title + view.errors()), kWatchTimeoutMs);
    QVERIFY2(
        title.contains(QStringLiteral("live %1x%2 colour").arg(kCameraWidth).arg(kCameraHeight)),
        qPrintable(title));

    if (actualSize) {
        // The frame's top left part pixel for pixel, bars at their own
        // places, in a window as wide as the screen.
        auto barsInPlace = [&]() {
            const cv::Mat shot = display.screenshot(id);
            // The width has to be exactly the screen's, while the height may be smaller. A window
            // that grew to the camera's 1280 pixels fails here and is tried again until the time
            // is up.
            if (shot.cols != kScreenWidth || shot.rows > kScreenHeight)
                return false;
            for (int bar = 0; bar < vcampattern::kBarCount; ++bar) {
                const vcampattern::Rect rect =
                    vcampattern::barRect(kCameraWidth, kCameraHeight, bar);
                // Samples the middle of each bar, away from the edges, where JPEG coding mixes
                // neighbouring colours.
                const int x = rect.x + rect.width / 2;
                const int y = rect.y + rect.height / 2;
                // Bars whose middle lies outside the visible part cannot be checked and are passed
                // over; the positions come from the full 1280x720 layout, so they are not shifted.
                if (x >= shot.cols || y >= shot.rows)
                    continue;
                const cv::Vec4b pixel = shot.at<cv::Vec4b>(y, x);
                const std::array<uint8_t, 4> expected = vcampattern::expectedBgra(bar);
                // Compares blue, green and red. The fourth channel is left out, as a screen has no
                // meaningful alpha value to compare.
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(int(pixel[c]) - int(expected[size_t(c)]))
                        > vcampattern::kJpegTolerance)
                        return false;
                }
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(barsInPlace(), kWatchTimeoutMs);
        view.sendSignal(SIGTERM);
        // Scaling a large frame smoothly keeps a sanitized build busy.
        QVERIFY2(view.waitForExit(kWatchTimeoutMs * 2), qPrintable(view.errors()));
        return;
    }

    // The whole window on the screen: the whole picture, scaled with its
    // aspect ratio to the screen's width, and below it the status line.
    const int pictureHeight = kScreenWidth * kCameraHeight / kCameraWidth;
    // The picture's height is 800 * 720 / 1280 = 450, which leaves up to 150 rows of the screen
    // for the status line. The screenshot is handed out through the pointer, so the caller checks
    // the status line in the same shot in which the picture was found to be right.
    auto wholePictureShown = [&](cv::Mat *shot) {
        *shot = display.screenshot(id);
        // A height of exactly 450 or less would mean that the status line is missing, and more
        // than 600 that the window reaches beyond the screen.
        if (shot->cols != kScreenWidth || shot->rows <= pictureHeight || shot->rows > kScreenHeight)
            return false;
        cv::Mat frame;
        // Scaled back up to 1280x720, because the pattern functions look for bars and sequence
        // number where they lie in the camera's own layout. The result is a new picture without
        // gaps between its rows.
        cv::resize((*shot)(cv::Rect(0, 0, kScreenWidth, pictureHeight)), frame,
                   cv::Size(kCameraWidth, kCameraHeight), 0, 0, cv::INTER_LINEAR);
        return vcampattern::barsMatch(frame.data, kCameraWidth, kCameraHeight, 4)
            && vcampattern::decodeSequence(frame.data, kCameraWidth, kCameraHeight, 4) >= 0;
    };
    cv::Mat shot;
    QTRY_VERIFY_WITH_TIMEOUT(wholePictureShown(&shot), kWatchTimeoutMs);
    // The status line: light background with dark text, not picture.
    const cv::Mat strip = shot(cv::Rect(0, pictureHeight, shot.cols, shot.rows - pictureHeight));
    int light = 0;
    int dark = 0;
    for (int y = 0; y < strip.rows; ++y) {
        for (int x = 0; x < strip.cols; ++x) {
            const cv::Vec4b pixel = strip.at<cv::Vec4b>(y, x);
            const int grey = (pixel[0] + pixel[1] + pixel[2]) / 3;
            // A comparison adds 1 or 0. Pixels between 100 and 200, such as the smoothed edges of
            // letters, count neither as light nor as dark.
            light += grey > 200;
            dark += grey < 100;
        }
    }
    // At least ten rows for a line of text, more than half of them light as background, and more
    // than 20 dark pixels for the letters. An empty strip fails the last condition and a dark one
    // the second.
    QVERIFY2(
        strip.rows >= 10 && qint64(light) > qint64(strip.total()) / 2 && dark > 20,
        qPrintable(
            QStringLiteral("%1 rows, %2 light, %3 dark").arg(strip.rows).arg(light).arg(dark)));

    view.sendSignal(SIGTERM);
    QVERIFY2(view.waitForExit(kWatchTimeoutMs * 2), qPrintable(view.errors()));
    QCOMPARE(view.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    // A core application is enough here: the only windows belong to the child process, which gets
    // its display through the environment.
    QCoreApplication app(argc, argv);
    QString why;
    // The tests write udev records and links and even rename the database directory. Nothing may
    // run, and no fixture may be built, before it is certain that these are the sandbox's
    // directories and not the machine's own.
    if (!insideUdevSandbox(&why)) {
        std::fprintf(stderr, "tst_camprobe_e2e: skipped: %s\n", qPrintable(why));
        // Test runners such as Automake's and Meson's take exit code 77 as skipped, so a machine
        // without the sandbox does not count as a failure.
        return 77;
    }
    tst_CamprobeE2e test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_camprobe_e2e.moc"
