// SPDX-License-Identifier: Apache-2.0
// Two identical cameras without a serial number, through the plug-in on
// the machine's udev places inside udevsandbox: udev gives both one by-id
// name, which leads to the camera it met last, and a by-path name each.
#include "cameratest.h"
#include "framerecorder.h"
#include "udevfixture.h"
#include "udevsandboxplaces.h"
#include "virtualcamcontrol.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Generous for a loaded machine: a watchdog report comes within a tick or two.
constexpr int kReportWaitMs = 10000;
const QString kSerial = QStringLiteral("Generic_USB_Camera");

// A camera with a microphone and uvcvideo's metadata node, as real ones are.
UdevCamera twin(const QString &node, const QString &metadataNode)
{
    UdevCamera camera;
    camera.device.model = QStringLiteral("USB_Camera");
    camera.device.serial = kSerial;
    camera.device.hasSerialNumber = false;
    camera.device.interfaces = QStringLiteral(":0e0100:0e0200:010100:010200:");
    camera.node = node;
    camera.metadataNode = metadataNode;
    return camera;
}
}  // namespace

class tst_Twins : public CameraTest
{
    Q_OBJECT

public:
    tst_Twins() : CameraTest(QByteArray(), Places::UdevSandbox) {}

private Q_SLOTS:
    void init();
    void cleanup();

    void eachTwinGrabsFromItsOwnNode();
    void bothTwinsLostAndBack();

private:
    // Both twins plugged in, the first on video0, the second on video1;
    // their descriptors in scan order.
    QVector<_cameraInfo> plugTwins();

    std::unique_ptr<UdevFixture> fixture;
    CameraInterface *second = nullptr;
    std::unique_ptr<FrameRecorder> secondRecorder;
};

void tst_Twins::init()
{
    CameraTest::init();
    wipeUdevPlaces();
    fixture = std::make_unique<UdevFixture>(kUdevDir, kByIdDir, kDevDir);
}

void tst_Twins::cleanup()
{
    if (second)
        second->CameraClose();
    secondRecorder.reset();
    delete second;
    second = nullptr;
    CameraTest::cleanup();
    // The timers go by deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixture.reset();
    wipeUdevPlaces();
}

QVector<_cameraInfo> tst_Twins::plugTwins()
{
    UdevCamera first = twin(QStringLiteral("video0"), QStringLiteral("video2"));
    UdevCamera other = twin(QStringLiteral("video1"), QStringLiteral("video3"));
    // The first is the newer record, so the scan lists it first.
    first.device.mtimeMs = QDateTime::currentMSecsSinceEpoch() - 1000;
    other.device.mtimeMs = first.device.mtimeMs - 1000;
    if (fixture->addCamera(first).isEmpty() || fixture->addCamera(other).isEmpty())
        return {};
    return factory->FindCameras();
}

void tst_Twins::eachTwinGrabsFromItsOwnNode()
{
    const QVector<_cameraInfo> found = plugTwins();
    QCOMPARE(found.size(), 2);
    // The one by-id name leads to the camera added last.
    QCOMPARE(QFileInfo(QDir(kByIdDir).filePath(UdevFixture::linkName(kSerial))).symLinkTarget(),
             QStringLiteral("/dev/video1"));
    QStringList nodes;
    for (const _cameraInfo &info : found) {
        QCOMPARE(QString::fromUtf8(info.serial), kSerial);
        nodes << info.properties.value(QLatin1String(kDeviceNodeProperty)).toString();
    }
    QCOMPARE(nodes, (QStringList{QStringLiteral("/dev/video0"), QStringLiteral("/dev/video1")}));
    QCOMPARE(found[0].index, 0);
    QCOMPARE(found[1].index, 1);

    QVERIFY(createCamera(found[0]));
    second = factory->CreateNewCamera(found[1]);
    QVERIFY(second);
    secondRecorder = std::make_unique<FrameRecorder>(second);
    QVERIFY(camera->CameraOpen());
    QVERIFY(second->CameraOpen());
    camera->CameraStart();
    second->CameraStart();
    QVERIFY(recorder->waitFor(3));
    QVERIFY(secondRecorder->waitFor(3));
    QCOMPARE(
        virtualcam::logLines(QStringLiteral("/dev/video0"), {QStringLiteral("streamon")}).size(),
        1);
    QCOMPARE(
        virtualcam::logLines(QStringLiteral("/dev/video1"), {QStringLiteral("streamon")}).size(),
        1);
}

// The watchdog knows a camera by its serial, which the twins share: both
// report the loss once both are gone, and the return once they are back.
void tst_Twins::bothTwinsLostAndBack()
{
    const QVector<_cameraInfo> found = plugTwins();
    QCOMPARE(found.size(), 2);
    QVERIFY(createCamera(found[0]));
    second = factory->CreateNewCamera(found[1]);
    QVERIFY(second);
    QSignalSpy firstLost(camera, &CameraInterface::sigCameraLost);
    QSignalSpy secondLost(second, &CameraInterface::sigCameraLost);
    QSignalSpy firstBack(camera, &CameraInterface::sigCameraRestart);
    QSignalSpy secondBack(second, &CameraInterface::sigCameraRestart);

    QVERIFY(fixture->removeCamera(kSerial));
    QTRY_COMPARE_WITH_TIMEOUT(firstLost.count(), 1, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(secondLost.count(), 1, kReportWaitMs);
    QVERIFY(factory->FindCameras().isEmpty());

    QVERIFY(fixture->replugCamera(kSerial));
    QTRY_COMPARE_WITH_TIMEOUT(firstBack.count(), 1, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(secondBack.count(), 1, kReportWaitMs);
    QStringList nodes;
    for (const _cameraInfo &info : factory->FindCameras())
        nodes << info.properties.value(QLatin1String(kDeviceNodeProperty)).toString();
    QCOMPARE(nodes, (QStringList{QStringLiteral("/dev/video0"), QStringLiteral("/dev/video1")}));
    QCOMPARE(firstLost.count(), 1);
    QCOMPARE(secondLost.count(), 1);
}

QTEST_GUILESS_MAIN(tst_Twins)
#include "tst_twins.moc"
