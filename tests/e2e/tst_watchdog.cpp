// SPDX-License-Identifier: Apache-2.0
// The connection watchdog through the plug-in, on the machine's own udev
// places inside udevsandbox: cameras made from the scan, their log lines and
// signals as cameras come and go, and what keeps or ends the ticks.
#include "cameratest.h"
#include "udevfixture.h"
#include "udevsandboxplaces.h"
#include "virtualcamcontrol.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
// The first tick is due 1000 ms after creation; a coarse timer may fire up
// to 5 % early.
constexpr qint64 kFirstTickEarliestMs = 900;
// Generous for a loaded machine: a tick is a second apart plus a scan.
constexpr int kReportWaitMs = 6000;
// Long enough for two ticks of every object.
constexpr int kQuietMs = 2500;
// A watched camera has been seen once at least.
constexpr int kPastFirstTickMs = 1500;

// What a test sees happen, in the order it happened: log lines from the
// message handler and signals from directly connected receivers.
struct Event {
    enum Kind { Log, Lost, Restart };
    Kind kind = Log;
    QString text;  // the message, or the name of the object that signalled
    qint64 atMs = 0;
    int position = 0;  // in the event list
    // Log lines
    QtMsgType type = QtDebugMsg;
    QByteArray category;
    QByteArray file;
    int line = 0;
    QByteArray function;
    // Signals: IsCameraConnect() inside the receiver
    bool connectedInReceiver = false;
};

QMutex eventMutex;  // protects events and testClock; messages may come from any thread
QVector<Event> events;
QElapsedTimer testClock;
QtMessageHandler previousHandler = nullptr;

Event makeEvent(Event::Kind kind, const QString &text)
{
    Event event;
    event.kind = kind;
    event.text = text;
    return event;
}

void record(Event event)
{
    QMutexLocker locker(&eventMutex);
    event.atMs = testClock.elapsed();
    event.position = events.size();
    events.append(event);
}

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Event event = makeEvent(Event::Log, message);
    event.type = type;
    event.category = context.category;
    event.file = context.file;
    event.line = context.line;
    event.function = context.function;
    record(event);
    if (previousHandler)
        previousHandler(type, context, message);
}

QVector<Event> recorded()
{
    QMutexLocker locker(&eventMutex);
    return events;
}

qint64 now()
{
    QMutexLocker locker(&eventMutex);
    return testClock.elapsed();
}

QString describe(const QVector<Event> &list)
{
    QStringList lines;
    for (const Event &e : list) {
        const char *kind = e.kind == Event::Log  ? "log"
                         : e.kind == Event::Lost ? "lost"
                                                 : "restart";
        lines << QStringLiteral("%1 ms %2 \"%3\"").arg(e.atMs).arg(QLatin1String(kind), e.text);
    }
    return lines.join(QLatin1Char('\n'));
}

QString disconnectLine(const QString &serial)
{
    return QStringLiteral("camera  ") + serial + QStringLiteral(" disconnect");
}

QString reconnectLine(const QString &serial)
{
    return QStringLiteral("camera  ") + serial + QStringLiteral(" reconnect success");
}

// A webcam for the fixture to add, its node made ready.
UdevCamera webcam(const QString &serial, const QString &node, qint64 mtimeMs = 0)
{
    UdevCamera camera;
    camera.device.model = QStringLiteral("Test_WebCam_C920");
    camera.device.serial = serial;
    camera.device.mtimeMs = mtimeMs;
    camera.node = node;
    return camera;
}

_cameraInfo withSerial(_cameraInfo info, const QByteArray &serial)
{
    std::memset(info.serial, 0, sizeof(info.serial));
    std::strncpy(info.serial, serial.constData(), sizeof(info.serial) - 1);
    return info;
}
}  // namespace

class tst_Watchdog : public CameraTest
{
    Q_OBJECT

public:
    tst_Watchdog() : CameraTest(QByteArray(), Places::UdevSandbox) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void scanThroughThePlugin();
    void firstTicks();
    void unplugAndReplug();
    void captureDoesNotStopTheTicks();
    void destroyedObjectsFallSilent();

private:
    // The scan's descriptor for serial; false when the scan lacks it.
    bool descriptorOf(const QString &serial, _cameraInfo *info);
    // A camera object whose signals land in the event list under name.
    CameraInterface *watch(const _cameraInfo &info, const QString &name);
    // Lets object's signals land in the event list under name.
    static void listen(CameraInterface *object, const QString &name);
    QVector<Event> logLines() const;
    QVector<Event> signalsOf(const QString &name) const;

    std::unique_ptr<UdevFixture> fixture;
    QList<QPointer<CameraInterface>> cameras;
    QHash<QString, qint64> createdAtMs;  // by object name
};

void tst_Watchdog::initTestCase()
{
    CameraTest::initTestCase();
    if (!factory)
        return;
    testClock.start();
    previousHandler = qInstallMessageHandler(captureMessage);
}

void tst_Watchdog::init()
{
    CameraTest::init();
    wipeUdevPlaces();
    fixture = std::make_unique<UdevFixture>(kUdevDir, kByIdDir, kDevDir);
    QMutexLocker locker(&eventMutex);
    events.clear();
}

void tst_Watchdog::cleanup()
{
    CameraTest::cleanup();
    for (const QPointer<CameraInterface> &camera : qAsConst(cameras)) {
        if (camera) {
            camera->CameraClose();
            delete camera.data();
        }
    }
    cameras.clear();
    createdAtMs.clear();
    // The timers go by deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixture.reset();
    wipeUdevPlaces();
}

bool tst_Watchdog::descriptorOf(const QString &serial, _cameraInfo *info)
{
    for (const _cameraInfo &found : factory->FindCameras()) {
        if (QString::fromUtf8(found.serial) == serial) {
            *info = found;
            return true;
        }
    }
    return false;
}

CameraInterface *tst_Watchdog::watch(const _cameraInfo &info, const QString &name)
{
    createdAtMs.insert(name, now());
    CameraInterface *object = factory->CreateNewCamera(info);
    cameras.append(object);
    listen(object, name);
    return object;
}

void tst_Watchdog::listen(CameraInterface *object, const QString &name)
{
    QObject::connect(
        object, &CameraInterface::sigCameraLost, object,
        [object, name] {
            Event event = makeEvent(Event::Lost, name);
            event.connectedInReceiver = object->IsCameraConnect();
            record(event);
        },
        Qt::DirectConnection);
    QObject::connect(
        object, &CameraInterface::sigCameraRestart, object,
        [object, name] {
            Event event = makeEvent(Event::Restart, name);
            event.connectedInReceiver = object->IsCameraConnect();
            record(event);
        },
        Qt::DirectConnection);
}

QVector<Event> tst_Watchdog::logLines() const
{
    QVector<Event> lines;
    for (const Event &e : recorded())
        if (e.kind == Event::Log)
            lines.append(e);
    return lines;
}

QVector<Event> tst_Watchdog::signalsOf(const QString &name) const
{
    QVector<Event> found;
    for (const Event &e : recorded())
        if (e.kind != Event::Log && e.text == name)
            found.append(e);
    return found;
}

void tst_Watchdog::scanThroughThePlugin()
{
    // Newest record first: a camera, a keyboard (not a candidate), a camera
    // without a by-id link (a candidate that is dropped), another camera.
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 100000;
    QVERIFY(!fixture
                 ->addCamera(webcam(QStringLiteral("Test_WebCam_FIRST01"), QStringLiteral("video0"),
                                    base + 4000))
                 .isEmpty());
    UdevDevice keyboard;
    keyboard.model = QStringLiteral("USB_Keyboard");
    keyboard.serial = QStringLiteral("Test_Keyboard_KB01");
    keyboard.mtimeMs = base + 3000;
    QVERIFY(!fixture->addDevice(keyboard).isEmpty());
    UdevDevice unlinked;
    unlinked.model = QStringLiteral("HD_Camera");
    unlinked.serial = QStringLiteral("Test_Camera_NOLINK01");
    unlinked.mtimeMs = base + 2000;
    QVERIFY(!fixture->addDevice(unlinked).isEmpty());
    QVERIFY(!fixture
                 ->addCamera(webcam(QStringLiteral("Test_WebCam_SECOND01"),
                                    QStringLiteral("video1"), base + 1000))
                 .isEmpty());

    const QVector<_cameraInfo> found = factory->FindCameras();
    QCOMPARE(found.size(), 2);
    QCOMPARE(factory->FindCamerasCount(true), 2);

    QCOMPARE(QString::fromUtf8(found[0].serial), QStringLiteral("Test_WebCam_FIRST01"));
    QCOMPARE(found[0].index, 0);
    QCOMPARE(found[0].iid, PluginHost::kIid);
    QCOMPARE(found[0].properties.value(QLatin1String(kDeviceNodeProperty)).toString(),
             QStringLiteral("/dev/video0"));
    QCOMPARE(found[0].properties.value(QLatin1String(kFaceCameraProperty)), QJsonValue(true));

    // The dropped candidate used up index 1.
    QCOMPARE(QString::fromUtf8(found[1].serial), QStringLiteral("Test_WebCam_SECOND01"));
    QCOMPARE(found[1].index, 2);
    QCOMPARE(found[1].properties.value(QLatin1String(kDeviceNodeProperty)).toString(),
             QStringLiteral("/dev/video1"));
    QVERIFY(!found[1].properties.contains(QLatin1String(kFaceCameraProperty)));

    // A camera object carries the descriptor it was made from.
    CameraInterface *camera = watch(found[1], QStringLiteral("second"));
    const _cameraInfo copy = camera->getCameraInfo();
    QCOMPARE(copy.index, 2);
    QCOMPARE(QByteArray(copy.serial), QByteArray("Test_WebCam_SECOND01"));
    QCOMPARE(copy.properties, found[1].properties);
    QCOMPARE(camera->GetSN(), QStringLiteral("Test_WebCam_SECOND01"));
}

void tst_Watchdog::firstTicks()
{
    const QString present = QStringLiteral("Test_WebCam_PRESENT01");
    const QString absent = QStringLiteral("Test_WebCam_ABSENT01");
    QVERIFY(!fixture->addCamera(webcam(present, QStringLiteral("video0"))).isEmpty());
    QVERIFY(!fixture->addCamera(webcam(absent, QStringLiteral("video1"))).isEmpty());
    _cameraInfo presentInfo, absentInfo;
    QVERIFY(descriptorOf(present, &presentInfo));
    QVERIFY(descriptorOf(absent, &absentInfo));
    // Gone before its object is made.
    QVERIFY(fixture->removeCamera(absent));

    struct Watched {
        const char *name;
        _cameraInfo info;
        QString line;  // expected at the first tick; empty for none
    };
    const Watched watched[] = {
        {"present", presentInfo, QString()},
        {"absent", absentInfo, disconnectLine(absent)},
        // Serials compare exactly.
        {"other case", withSerial(presentInfo, present.toLower().toUtf8()),
         disconnectLine(present.toLower())},
        {"trailing space", withSerial(presentInfo, present.toUtf8() + ' '),
         disconnectLine(present + QLatin1Char(' '))},
        // The factory's default descriptor: no camera has an empty serial.
        {"empty serial", _cameraInfo(), QStringLiteral("camera   disconnect")},
    };
    QSignalSpy factoryLost(factory, &CameraInterface::sigCameraLost);
    QSignalSpy factoryRestart(factory, &CameraInterface::sigCameraRestart);
    QHash<QString, CameraInterface *> objects;
    for (const Watched &w : watched)
        objects.insert(QLatin1String(w.name), watch(w.info, QLatin1String(w.name)));
    // Connected until a tick says otherwise.
    for (CameraInterface *camera : qAsConst(objects))
        QVERIFY(camera->IsCameraConnect());

    const int expectedLines =
        int(std::count_if(std::begin(watched), std::end(watched),
                          [](const Watched &w) { return !w.line.isEmpty(); }));
    QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), expectedLines, kReportWaitMs);
    // Two more ticks of every object, in which nothing may happen.
    const qint64 firstReports = now();
    QTest::qWait(kQuietMs);
    const QVector<Event> all = recorded();
    QVERIFY2(all.size() == 2 * expectedLines, qPrintable(describe(all)));
    for (const Event &e : all)
        QVERIFY2(e.atMs <= firstReports, qPrintable(describe(all)));

    for (const Watched &w : watched) {
        const QString name = QLatin1String(w.name);
        const QVector<Event> signalled = signalsOf(name);
        CameraInterface *camera = objects.value(name);
        if (w.line.isEmpty()) {
            QVERIFY2(signalled.isEmpty(), qPrintable(name));
            QVERIFY(camera->IsCameraConnect());
            continue;
        }
        QCOMPARE(signalled.size(), 1);
        QCOMPARE(signalled[0].kind, Event::Lost);
        QVERIFY2(signalled[0].connectedInReceiver,
                 "IsCameraConnect() inside the receiver of the loss");
        QVERIFY(!camera->IsCameraConnect());
        const qint64 afterCreation = signalled[0].atMs - createdAtMs.value(name);
        QVERIFY2(afterCreation >= kFirstTickEarliestMs && afterCreation < kReportWaitMs,
                 qPrintable(QStringLiteral("%1: %2 ms").arg(name).arg(afterCreation)));
        // The line comes right before the signal.
        const int at = signalled[0].position;
        QVERIFY(at > 0);
        const Event &line = all[at - 1];
        QCOMPARE(line.kind, Event::Log);
        QCOMPARE(line.text, w.line);
        QCOMPARE(line.type, QtInfoMsg);
        QCOMPARE(line.category, QByteArray(kWatchLogCategory));
        QVERIFY2(line.file.isNull() && line.line == 0 && line.function.isNull(),
                 qPrintable(QStringLiteral("%1:%2 %3")
                                .arg(QString::fromUtf8(line.file))
                                .arg(line.line)
                                .arg(QString::fromUtf8(line.function))));
    }
    QCOMPARE(factoryLost.count(), 0);
    QCOMPARE(factoryRestart.count(), 0);
}

void tst_Watchdog::unplugAndReplug()
{
    const QString serial = QStringLiteral("Test_WebCam_PLUG01");
    QVERIFY(!fixture->addCamera(webcam(serial, QStringLiteral("video0"))).isEmpty());
    _cameraInfo info;
    QVERIFY(descriptorOf(serial, &info));
    // Two objects of one descriptor watch independently.
    watch(info, QStringLiteral("first"));
    watch(info, QStringLiteral("second"));
    // Past the first tick, which finds the camera.
    QTest::qWait(kPastFirstTickMs);
    QVERIFY2(recorded().isEmpty(), qPrintable(describe(recorded())));

    QVERIFY(fixture->removeCamera(serial));
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("first")).size(), 1, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("second")).size(), 1, kReportWaitMs);
    for (CameraInterface *camera : qAsConst(cameras))
        QVERIFY(!camera->IsCameraConnect());

    QVERIFY(fixture->replugCamera(serial));
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("first")).size(), 2, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("second")).size(), 2, kReportWaitMs);
    QTest::qWait(kQuietMs);

    const QVector<Event> all = recorded();
    QVERIFY2(all.size() == 8, qPrintable(describe(all)));
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        const QVector<Event> signalled = signalsOf(name);
        QCOMPARE(signalled.size(), 2);
        QCOMPARE(signalled[0].kind, Event::Lost);
        QCOMPARE(signalled[1].kind, Event::Restart);
        // Inside the receiver the object still answers its previous state.
        QVERIFY(signalled[0].connectedInReceiver);
        QVERIFY(!signalled[1].connectedInReceiver);
        for (const Event &s : signalled) {
            const int at = s.position;
            QVERIFY(at > 0);
            QCOMPARE(all[at - 1].kind, Event::Log);
            QCOMPARE(all[at - 1].text,
                     s.kind == Event::Lost ? disconnectLine(serial) : reconnectLine(serial));
            QCOMPARE(all[at - 1].type, QtInfoMsg);
            QCOMPARE(all[at - 1].category, QByteArray(kWatchLogCategory));
        }
    }
    for (CameraInterface *camera : qAsConst(cameras)) {
        QVERIFY(camera->IsCameraConnect());
        // The watchdog never refreshes the descriptor.
        QCOMPARE(camera->getCameraInfo().properties, info.properties);
        QCOMPARE(camera->GetSN(), serial);
    }
}

void tst_Watchdog::captureDoesNotStopTheTicks()
{
    const QString serial = QStringLiteral("Test_WebCam_GRAB01");
    // The link leads to the node the virtual camera serves.
    QVERIFY(!fixture->addCamera(webcam(serial, QStringLiteral("video0"))).isEmpty());
    _cameraInfo info;
    QVERIFY(descriptorOf(serial, &info));
    QCOMPARE(info.properties.value(QLatin1String(kDeviceNodeProperty)).toString(), kNode);
    // The fixture's camera, its frames recorded.
    listen(createCamera(info), QStringLiteral("grab"));
    QVERIFY(camera->CameraOpen());
    QVERIFY(camera->CameraStart());
    QVERIFY(recorder->waitFor(1));

    // Stopped: the loss is still reported.
    camera->CameraStop();
    QVERIFY(fixture->removeCamera(serial));
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("grab")).size(), 1, kReportWaitMs);

    // Closed: so is the return.
    camera->CameraClose();
    QVERIFY(!virtualcam::deviceOpen(kNode));
    QVERIFY(fixture->replugCamera(serial));
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("grab")).size(), 2, kReportWaitMs);

    // Closed again by the host's answer to a loss: still watched.
    camera->CameraLost();
    QVERIFY(fixture->removeCamera(serial));
    QTRY_COMPARE_WITH_TIMEOUT(signalsOf(QStringLiteral("grab")).size(), 3, kReportWaitMs);

    const QVector<Event> signalled = signalsOf(QStringLiteral("grab"));
    QCOMPARE(signalled[0].kind, Event::Lost);
    QCOMPARE(signalled[1].kind, Event::Restart);
    QCOMPARE(signalled[2].kind, Event::Lost);
    QStringList lines;
    for (const Event &e : logLines())
        lines << e.text;
    QCOMPARE(lines,
             QStringList({disconnectLine(serial), reconnectLine(serial), disconnectLine(serial)}));
}

void tst_Watchdog::destroyedObjectsFallSilent()
{
    const QString destroyed = QStringLiteral("Test_WebCam_GONE01");
    const QString selfDeleting = QStringLiteral("Test_WebCam_SELFDEL01");
    QVERIFY(!fixture->addCamera(webcam(destroyed, QStringLiteral("video0"))).isEmpty());
    QVERIFY(!fixture->addCamera(webcam(selfDeleting, QStringLiteral("video1"))).isEmpty());
    _cameraInfo destroyedInfo, selfDeletingInfo;
    QVERIFY(descriptorOf(destroyed, &destroyedInfo));
    QVERIFY(descriptorOf(selfDeleting, &selfDeletingInfo));
    QVERIFY(fixture->removeCamera(selfDeleting));

    // Destroyed before its first tick, then its camera goes: had it lived,
    // that tick would have reported the loss.
    QPointer<CameraInterface> gone = watch(destroyedInfo, QStringLiteral("gone"));
    delete gone.data();
    QVERIFY(fixture->removeCamera(destroyed));

    // Deleted by a direct receiver of its own loss, inside the tick.
    QPointer<CameraInterface> doomed = watch(selfDeletingInfo, QStringLiteral("self-deleting"));
    QObject::connect(
        doomed.data(), &CameraInterface::sigCameraLost, this, [doomed] { delete doomed.data(); },
        Qt::DirectConnection);

    QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull(), kReportWaitMs);
    QTest::qWait(kQuietMs);
    const QVector<Event> all = recorded();
    QVERIFY2(all.size() == 2, qPrintable(describe(all)));
    QCOMPARE(all[0].kind, Event::Log);
    QCOMPARE(all[0].text, disconnectLine(selfDeleting));
    QCOMPARE(all[1].kind, Event::Lost);
    QCOMPARE(all[1].text, QStringLiteral("self-deleting"));
}

QTEST_MAIN(tst_Watchdog)
#include "tst_watchdog.moc"
