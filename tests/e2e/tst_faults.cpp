// SPDX-License-Identifier: Apache-2.0
// Device faults through the plug-in on the virtual camera: unplug while
// grabbing (with the watchdog, on the machine's udev places inside
// udevsandbox), broken and odd frames, and a device that stops sending.
#include "cameratest.h"
#include "guardedbuffer.h"
#include "udevfixture.h"
#include "udevsandboxplaces.h"
#include "virtualcamcontrol.h"
#include "virtualcampattern.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kColourBytes = size_t(kWidth) * kHeight * 4;
// Generous for a loaded machine: a watchdog report comes within a tick or two.
constexpr int kReportWaitMs = 6000;
// A close waits for at most one pass; one read is quick on an unplugged
// device, so this is far more than it needs.
constexpr qint64 kPromptCloseMs = 2000;
// Every third frame of the device is broken; the test wants good frames from
// past several of them.
constexpr int kFaultEvery = 3;
constexpr int kFaultsToPass = 3;
constexpr int kFaultWindowMs = 8000;
// No frame for this long: the device has stalled (frames come every 50-100 ms).
constexpr qint64 kStalledAfterMs = 500;
// An end cuts the wait for a frame short: the operation waits about one pass,
// far less than OpenCV's select timeout. Generous for a loaded machine.
constexpr qint64 kStalledEndMs = 3000;
// OpenCV's wait for a frame when OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT is unset.
constexpr int kDefaultSelectTimeoutS = 10;

int sequenceOf(const GuardedBuffer &copy)
{
    return vcampattern::decodeSequence(copy.data.data(), kWidth, kHeight, 4);
}

int selectTimeoutS()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", &ok);
    return ok && value > 0 ? value : kDefaultSelectTimeoutS;
}
}  // namespace

class tst_Faults : public CameraTest
{
    Q_OBJECT

private Q_SLOTS:
    void unplugWhileGrabbing();
    void faultyFrames_data();
    void faultyFrames();
    void endWhileStalled_data();
    void endWhileStalled();
};

void tst_Faults::unplugWhileGrabbing()
{
    QString why;
    if (!insideUdevSandbox(&why))
        QSKIP(qPrintable(why));
    UdevFixture fixture(kUdevDir, kByIdDir, kDevDir);
    UdevCamera webcam;
    webcam.device.model = QStringLiteral("Test_WebCam_C920");
    webcam.device.serial = QStringLiteral("Test_WebCam_FAULT01");
    webcam.node = kDevice;
    const auto unplugAtEnd = qScopeGuard([&] { fixture.removeCamera(webcam.device.serial); });
    QVERIFY(!fixture.addCamera(webcam).isEmpty());
    const QVector<_cameraInfo> found = factory->FindCameras();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].properties.value(QLatin1String(kDeviceNodeProperty)).toString(), kNode);

    createCamera(found[0]);
    QSignalSpy lost(camera, &CameraInterface::sigCameraLost);
    QSignalSpy restart(camera, &CameraInterface::sigCameraRestart);
    camera->SetColor(true);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(2));

    QVERIFY(virtualcam::setSwitch(QStringLiteral("unplug"), kDevice));
    QVERIFY(fixture.removeCamera(webcam.device.serial));
    QTRY_VERIFY_WITH_TIMEOUT(!virtualcam::logLines(kNode, {QStringLiteral("unplugged")}).isEmpty(),
                             kFrameWaitMs);
    // Only a frame read before the device went may still be published.
    const int framesAtUnplug = recorder->count();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kReportWaitMs);
    QVERIFY(!camera->IsCameraConnect());
    // The watchdog only reports: the capture is the host's to end.
    QVERIFY(virtualcam::deviceOpen(kNode));
    QVERIFY2(recorder->count() <= framesAtUnplug + 1,
             qPrintable(QString::number(recorder->count() - framesAtUnplug)));

    // The host's answer: the loop only meets errors now, so it ends at once.
    QElapsedTimer closing;
    closing.start();
    camera->CameraLost();
    const qint64 closeMs = closing.elapsed();
    QVERIFY2(closeMs < kPromptCloseMs,
             qPrintable(QStringLiteral("CameraLost took %1 ms").arg(closeMs)));
    QVERIFY(!virtualcam::deviceOpen(kNode));
    const int framesAfterClose = recorder->count();
    QVERIFY2(framesAfterClose <= framesAtUnplug + 1,
             qPrintable(QString::number(framesAfterClose - framesAtUnplug)));

    virtualcam::clearSwitch(QStringLiteral("unplug"), kDevice);
    QVERIFY(fixture.replugCamera(webcam.device.serial));
    QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, kReportWaitMs);
    QCOMPARE(lost.count(), 1);
    QVERIFY(camera->IsCameraConnect());
    QVERIFY(!virtualcam::deviceOpen(kNode));
    QCOMPARE(recorder->count(), framesAfterClose);

    QVERIFY(camera->CameraRestart());
    QVERIFY(recorder->waitFor(framesAfterClose + 2));
    stopAndSettle();
    const cv::Mat last = recorder->last();
    QVERIFY(vcampattern::decodeSequence(last.data, last.cols, last.rows, 4, last.step) >= 0);
    GuardedBuffer copy(kColourBytes);
    QVERIFY(camera->GetImage(copy.data.data()));
    QVERIFY(copy.guardIntact());
    QVERIFY(sequenceOf(copy) >= 0);
}

void tst_Faults::faultyFrames_data()
{
    // Every broken frame is a failed read: not published, counted or
    // signalled, and not the previous frame again.
    QTest::addColumn<QString>("fault");
    // Torn: OpenCV would repeat the last decoded row below the cut.
    QTest::newRow("truncated JPEG") << QStringLiteral("corrupt");
    // No new pixels.
    QTest::newRow("noise without a JPEG header") << QStringLiteral("garbage");
    QTest::newRow("zero-length buffer") << QStringLiteral("empty");
    QTest::newRow("JPEG of another size") << QStringLiteral("othersize");
}

void tst_Faults::faultyFrames()
{
    QFETCH(QString, fault);
    createCamera(PluginHost::descriptorFor("FAULTS-FRAMES", kNode));

    struct Seen {
        int width, height, channels, sequence;
    };
    // Protects seen; the hook runs on the capture thread. A std::mutex, which
    // ThreadSanitizer can follow (QMutex works inside uninstrumented Qt).
    std::mutex seenMutex;
    QVector<Seen> seen;
    recorder->setHook([&](const cv::Mat &frame) {
        const int sequence = vcampattern::decodeSequence(frame.data, frame.cols, frame.rows,
                                                         frame.channels(), frame.step);
        std::lock_guard<std::mutex> locker(seenMutex);
        seen.append({frame.cols, frame.rows, frame.channels(), sequence});
    });

    QVERIFY(virtualcam::setSwitch(fault, kDevice, kFaultEvery));
    camera->SetColor(true);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();

    // The host takes frames as they come, into memory with guard bytes,
    // until good frames from past several broken ones have been signalled
    // and taken.
    const auto pastSeveralFaults = [](int sequence) {
        return sequence > kFaultEvery * kFaultsToPass;
    };
    GuardedBuffer copy(kColourBytes);
    bool tookLateGoodFrame = false;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < kFaultWindowMs) {
        if (camera->GetImage(copy.data.data())) {
            QVERIFY2(copy.guardIntact(), "GetImage wrote past the buffer");
            tookLateGoodFrame = tookLateGoodFrame || pastSeveralFaults(sequenceOf(copy));
        }
        std::unique_lock<std::mutex> locker(seenMutex);
        if (tookLateGoodFrame && seen.size() >= 2 * kFaultEvery * kFaultsToPass)
            break;
        locker.unlock();
        QTest::qWait(10);
    }
    stopAndSettle();
    recorder->setHook(nullptr);

    std::lock_guard<std::mutex> locker(seenMutex);
    QStringList trace;
    for (const Seen &s : qAsConst(seen))
        trace << QString::number(s.sequence);
    const QByteArray traceText =
        QStringLiteral("sequences signalled: %1").arg(trace.join(QLatin1Char(' '))).toLatin1();

    QVERIFY2(tookLateGoodFrame, traceText.constData());
    QVERIFY2(seen.size() >= 2 * kFaultEvery * kFaultsToPass, traceText.constData());
    int withoutPattern = 0, repeated = 0, good = 0;
    for (int i = 0; i < seen.size(); ++i) {
        // Only frames of the size the host was told reach it.
        QCOMPARE(seen[i].width, kWidth);
        QCOMPARE(seen[i].height, kHeight);
        QCOMPARE(seen[i].channels, 4);
        if (seen[i].sequence < 0) {
            ++withoutPattern;
            continue;
        }
        // A broken frame never comes through as a good one.
        QVERIFY2(seen[i].sequence % kFaultEvery != kFaultEvery - 1, traceText.constData());
        ++good;
        if (i > 0 && seen[i].sequence == seen[i - 1].sequence)
            ++repeated;
    }
    QVERIFY2(good >= kFaultsToPass, traceText.constData());
    // Only what was signalled was counted.
    int counted = 0;
    camera->CheckFPS(counted);
    QCOMPARE(counted, seen.size());
    QVERIFY2(repeated == 0 && withoutPattern == 0, traceText.constData());
}

void tst_Faults::endWhileStalled_data()
{
    addEndingRows();
}

// A camera that stays connected but sends nothing: the read in progress would
// wait for OpenCV's select timeout (10 s here); an end waits about a pass.
void tst_Faults::endWhileStalled()
{
    QFETCH(Ending, ending);
    createCamera(PluginHost::descriptorFor("FAULTS-STALL", kNode));
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(1));

    QVERIFY(virtualcam::setSwitch(QStringLiteral("stall"), kDevice));
    // Frames already queued still come; then the read waits for one that
    // does not.
    QElapsedTimer sinceLastFrame;
    sinceLastFrame.start();
    int frames = recorder->count();
    QElapsedTimer waited;
    waited.start();
    while (sinceLastFrame.elapsed() < kStalledAfterMs && waited.elapsed() < kFrameWaitMs) {
        QTest::qWait(10);
        if (recorder->count() != frames) {
            frames = recorder->count();
            sinceLastFrame.restart();
        }
    }
    QVERIFY2(sinceLastFrame.elapsed() >= kStalledAfterMs,
             "frames kept coming from a stalled device");
    QElapsedTimer ended;
    ended.start();
    end(ending);
    const qint64 endMs = ended.elapsed();
    qInfo("select timeout %d s: the end took %lld ms, %lld ms after the last frame",
          selectTimeoutS(), endMs, sinceLastFrame.elapsed());
    QVERIFY2(endMs < kStalledEndMs, qPrintable(QString::number(endMs)));
    QCOMPARE(virtualcam::deviceOpen(kNode), ending == Ending{LifecycleCall::Open});
    if (!camera)
        return;

    // Sending again, the camera opens and grabs as before.
    virtualcam::clearSwitch(QStringLiteral("stall"), kDevice);
    const int before = recorder->count();
    QVERIFY(camera->CameraRestart());
    QVERIFY(recorder->waitFor(before + 2));
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
