// SPDX-License-Identifier: Apache-2.0
// The watchdog looks twice before it calls a camera lost: a tick whose scan
// misses a connected camera scans again a few milliseconds later and signals
// the loss only if the camera is still missing. The scans here are a camera
// class's own (the watchdog scans through the virtual FindCameras), each
// answering as a script says.
#include "analogcamera.h"

#include <QSignalSpy>
#include <QTest>

#include <cstring>

namespace {
constexpr char kSerial[] = "RECHECK-0001";

class ScriptedScanCamera : public AnalogCamera
{
public:
    ScriptedScanCamera() { std::strcpy(descriptor.serial, kSerial); }

    // Whether each scan from now on lists the camera; past the script, it is
    // listed.
    void script(const QVector<bool> &answers)
    {
        lists = answers;
        scans = 0;
    }
    int scanCount() const { return scans; }
    // One watchdog tick, as the timer runs it.
    void tick() { QVERIFY(QMetaObject::invokeMethod(this, "checkConnect", Qt::DirectConnection)); }

    QVector<_cameraInfo> FindCameras() override
    {
        const bool listed = scans < lists.size() ? lists[scans] : true;
        ++scans;
        if (!listed)
            return {};
        _cameraInfo info;
        std::strcpy(info.serial, kSerial);
        return {info};
    }

private:
    QVector<bool> lists;
    int scans = 0;
};
}  // namespace

class tst_LossRecheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tick_data();
    void tick();
};

void tst_LossRecheck::tick_data()
{
    QTest::addColumn<bool>("connected");      // before the tick
    QTest::addColumn<QVector<bool>>("scan");  // what the tick's scans list
    QTest::addColumn<int>("scans");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("restart");

    QTest::newRow("connected, listed") << true << QVector<bool>{true} << 1 << 0 << 0;
    QTest::newRow("connected, missed once") << true << QVector<bool>{false, true} << 2 << 0 << 0;
    QTest::newRow("connected, gone") << true << QVector<bool>{false, false} << 2 << 1 << 0;
    QTest::newRow("lost, still missing") << false << QVector<bool>{false} << 1 << 0 << 0;
    QTest::newRow("lost, listed again") << false << QVector<bool>{true} << 1 << 0 << 1;
}

void tst_LossRecheck::tick()
{
    QFETCH(bool, connected);
    QFETCH(QVector<bool>, scan);
    QFETCH(int, scans);
    QFETCH(int, lost);
    QFETCH(int, restart);

    ScriptedScanCamera camera;
    if (!connected) {
        camera.script({false, false});
        camera.tick();
        QVERIFY(!camera.IsCameraConnect());
    }
    QSignalSpy lostSpy(&camera, &CameraInterface::sigCameraLost);
    QSignalSpy restartSpy(&camera, &CameraInterface::sigCameraRestart);
    camera.script(scan);
    camera.tick();
    // Signalled within the tick that found it so.
    QCOMPARE(lostSpy.count(), lost);
    QCOMPARE(restartSpy.count(), restart);
    QCOMPARE(camera.scanCount(), scans);
    const bool connectedAfter = connected ? lost == 0 : restart == 1;
    QCOMPARE(camera.IsCameraConnect(), connectedAfter);

    // The next tick that lists the camera reports it back only if it was
    // reported lost: a camera missed once makes no pair.
    camera.script({true});
    camera.tick();
    QCOMPARE(restartSpy.count(), restart + (connectedAfter ? 0 : 1));
}

QTEST_MAIN(tst_LossRecheck)
#include "tst_lossrecheck.moc"
