// SPDX-License-Identifier: Apache-2.0
// Frames from a camera that offers no Motion-JPEG (the virtual camera with
// VCAM_FORMAT=YUYV): OpenCV converts them to BGR and the driver takes them
// from there, in colour and in grey.
#include "cameratest.h"
#include "guardedbuffer.h"
#include "vcamyuyvframe.h"
#include "virtualcamcontrol.h"
#include "virtualcampattern.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace {
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// What OpenCV makes of frame `sequence` of the camera, then converted as
// the host asked for.
cv::Mat expectedFrame(int sequence, int conversion)
{
    std::vector<uint8_t> yuyv(vcamframe::yuyvFrameBytes(kWidth, kHeight));
    if (vcamframe::buildYuyv(kWidth, kHeight, uint32_t(sequence), yuyv.data(), yuyv.size())
        != yuyv.size())
        return cv::Mat();
    cv::Mat bgr, converted;
    cv::cvtColor(cv::Mat(kHeight, kWidth, CV_8UC2, yuyv.data()), bgr, cv::COLOR_YUV2BGR_YUYV);
    cv::cvtColor(bgr, converted, conversion);
    return converted;
}
}  // namespace

class tst_YuyvFrames : public CameraTest
{
    Q_OBJECT

public:
    tst_YuyvFrames() : CameraTest("YUYV-0001") {}

private Q_SLOTS:
    void framesAsOpenCvConverts_data();
    void framesAsOpenCvConverts();
};

void tst_YuyvFrames::framesAsOpenCvConverts_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<int>("conversion");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::newRow("colour") << true << int(cv::COLOR_BGR2BGRA) << 4;
    QTest::newRow("grey") << false << int(cv::COLOR_BGR2GRAY) << 1;
}

void tst_YuyvFrames::framesAsOpenCvConverts()
{
    QFETCH(bool, colour);
    QFETCH(int, conversion);
    QFETCH(int, bytesPerPixel);
    camera->SetColor(colour);
    QVERIFY(camera->CameraOpen());
    int width = 0, height = 0;
    camera->GetImageResolution(width, height);
    QCOMPARE(width, kWidth);
    QCOMPARE(height, kHeight);

    // Asked for Motion-JPEG, the device answered with YUYV and stayed on it.
    const QStringList formats = virtualcam::logLines(kNode, {QStringLiteral("s_fmt")});
    const QString joined = formats.join(QLatin1Char('\n'));
    QVERIFY2(formats.filter(QStringLiteral("requested=MJPG:")).size() >= 1, qPrintable(joined));
    QVERIFY2(formats.filter(QStringLiteral("s_fmt fourcc=YUYV ")).size() == formats.size(),
             qPrintable(joined));
    QVERIFY2(formats.contains(QStringLiteral(
                 "s_fmt fourcc=YUYV width=1920 height=1080 requested=YUYV:9999x9999")),
             qPrintable(joined));
    // OpenCV converts every YUYV frame it retrieves, so no frame is taken
    // off the queue unread: one buffer holds the frame made during the pause.
    const QStringList buffers = virtualcam::logLines(kNode, {QStringLiteral("reqbufs")});
    QVERIFY(!buffers.isEmpty());
    QCOMPARE(buffers.last(), QStringLiteral("reqbufs count=1"));

    // With conversion switched off OpenCV would hand over the raw YUYV
    // buffer, which the driver cannot take: frames come only with it on.
    camera->CameraStart();
    QVERIFY(recorder->waitFor(2));
    stopAndSettle();

    const cv::Mat signalled = recorder->last();
    QCOMPARE(signalled.channels(), bytesPerPixel);
    QCOMPARE(signalled.cols, kWidth);
    QCOMPARE(signalled.rows, kHeight);
    GuardedBuffer image(size_t(kWidth) * kHeight * bytesPerPixel);
    QVERIFY(camera->GetImage(image.data.data()));
    QVERIFY2(image.guardIntact(), "GetImage wrote past width x height x bytes per pixel");
    QVERIFY2(std::memcmp(image.data.data(), signalled.data, image.size) == 0,
             "the copy is not the frame last signalled");

    const int sequence =
        vcampattern::decodeSequence(image.data.data(), kWidth, kHeight, bytesPerPixel);
    QVERIFY2(sequence >= 1, "the pattern is not in the frame");
    int bad = -1;
    QVERIFY2(vcampattern::barsMatch(image.data.data(), kWidth, kHeight, bytesPerPixel, 0,
                                    vcampattern::kJpegTolerance, &bad),
             qPrintable(QStringLiteral("bar %1").arg(bad)));
    // Pixel for pixel what OpenCV gives for that frame.
    const cv::Mat expected = expectedFrame(sequence, conversion);
    QVERIFY(expected.isContinuous() && expected.total() * expected.elemSize() == image.size);
    const cv::Mat got(kHeight, kWidth, CV_8UC(bytesPerPixel), image.data.data());
    QCOMPARE(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

QTEST_MAIN(tst_YuyvFrames)
#include "tst_yuyvframes.moc"
