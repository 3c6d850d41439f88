// SPDX-License-Identifier: Apache-2.0
// Frames whose decode would hold the capture thread without bound, through
// the plug-in on the virtual camera: a progressive frame of a device
// buffer's size made of empty scans (each a pass over the whole picture).
// The camera sends nothing else; a close, a loss or a delete while a pass
// decodes one returns promptly, and no such frame is ever published.
#include "cameratest.h"
#include "scanbomb.h"
#include "virtualcamcontrol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// About 1.3 MB, well within the device's buffer: decoded in full, a frame
// takes tens of seconds (a quarter of a millisecond a scan here, more under
// the sanitizers).
constexpr int kScans = 100000;
// A pass is a read, a decode the driver gives up early and 50 ms; far more
// than that on a loaded machine, far less than one such frame decoded.
constexpr qint64 kPromptMs = 3000;
// After the stream starts: the first frame has arrived and is being decoded.
constexpr int kIntoTheDecodeMs = 500;
}  // namespace

class tst_LongDecode : public CameraTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endDuringTheDecode_data();
    void endDuringTheDecode();
};

// The virtual camera reads its frame files at its first stream-on.
void tst_LongDecode::initTestCase()
{
    CameraTest::initTestCase();
    if (!factory)
        return;
    const QString dir = qEnvironmentVariable("VCAM_JPEG_DIR");
    QVERIFY2(!dir.isEmpty(), "VCAM_JPEG_DIR is not set");
    QVERIFY(QDir().mkpath(dir));
    const std::vector<unsigned char> bomb = scanBomb(kWidth, kHeight, kScans);
    QVERIFY(!bomb.empty());
    QFile file(QDir(dir).filePath(QStringLiteral("scans.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(reinterpret_cast<const char *>(bomb.data()), qint64(bomb.size())),
             qint64(bomb.size()));
}

void tst_LongDecode::endDuringTheDecode_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("close") << Ending{LifecycleCall::Close};
    QTest::newRow("lost") << Ending{LifecycleCall::Lost};
    QTest::newRow("delete") << Ending{LifecycleCall::Delete};
}

void tst_LongDecode::endDuringTheDecode()
{
    QFETCH(Ending, ending);
    createCamera(PluginHost::descriptorFor("LONG-DECODE", kNode));
    camera->SetColor(true);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QTRY_VERIFY_WITH_TIMEOUT(!virtualcam::logLines(kNode, {QStringLiteral("streamon")}).isEmpty(),
                             kFrameWaitMs);
    QVERIFY(virtualcam::logLines(kNode, {QStringLiteral("streamon")})
                .first()
                .contains(QStringLiteral("jpeg_files=1")));
    QTest::qWait(kIntoTheDecodeMs);

    QElapsedTimer timer;
    timer.start();
    end(ending);
    const qint64 ms = timer.elapsed();
    qInfo("ended in %lld ms", ms);
    QVERIFY2(ms < kPromptMs, qPrintable(QString::number(ms)));
    QVERIFY(!virtualcam::deviceOpen(kNode));
    if (camera) {
        QCOMPARE(recorder->count(), 0);
        int frames = -1;
        QVERIFY(!camera->CheckFPS(frames));
        QCOMPARE(frames, 0);
    }
}

QTEST_MAIN(tst_LongDecode)
#include "tst_longdecode.moc"
