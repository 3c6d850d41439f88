// SPDX-License-Identifier: Apache-2.0
// The pattern survives the real JPEG path (assembled frame, OpenCV decode,
// BGR->BGRA / BGR->GRAY) at every size the camera may offer, and the decoder
// refuses what is not a pattern frame.
#include "vcamframe.h"
#include "virtualcampattern.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// Builds synthetic camera frames with one shared FrameBuilder, passes them through OpenCV's JPEG
// decoder and asks the vcampattern functions to read them back. Control runs from initTestCase,
// which readies the builder, to the data-driven tests; these get their images from the decode
// helper and convert them to the pixel layout under test. The positive tests compare the recovered
// sequence number and bar colours with what was put in. The negative ones damage a good frame, or
// describe it wrongly, and expect -1, or ask the builder for a frame it must refuse and expect 0
// bytes.
class tst_VirtualCamPattern : public QObject
{
    Q_OBJECT

private:
    vcamframe::FrameBuilder builder;

    // Sizes the buffer by maxFrameBytes, builds one JPEG frame and decodes it to 8-bit BGR. A
    // build that returns 0 gives an empty Mat, which the size comparison in roundTrip then
    // reports.
    cv::Mat decode(int width, int height, uint32_t sequence, int *bytes = nullptr)
    {
        std::vector<uint8_t> buf(builder.maxFrameBytes(width, height));
        const size_t n = builder.build(width, height, sequence, buf.data(), buf.size());
        if (bytes)
            *bytes = int(n);
        if (n == 0)
            return cv::Mat();
        // The vector was sized for the worst case; trimming it to n hands the decoder the written
        // bytes only.
        buf.resize(n);
        return cv::imdecode(buf, cv::IMREAD_COLOR);
    }

private slots:
    // Qt Test runs this slot first and skips the tests if it fails, so they can use builder
    // without checking it.
    void initTestCase() { QVERIFY(builder.init()); }

    void roundTrip_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<uint>("sequence");
        QTest::newRow("320x240 zero") << 320 << 240 << 0u;
        QTest::newRow("640x480 alternating bits") << 640 << 480 << 0xAAAAAAu;
        QTest::newRow("1280x720 small") << 1280 << 720 << 1u;
        QTest::newRow("1920x1080 max") << 1920 << 1080 << vcampattern::kSequenceMask;
        // Not multiples of 16: partial edge cells and uneven bars.
        QTest::newRow("800x600") << 800 << 600 << 0x123456u;
        // 1000 / 16 = 62.5 and 562 / 16 = 35.125, so both the last column and the last row of
        // 16-pixel blocks are partial.
        QTest::newRow("1000x562 odd") << 1000 << 562 << 0x555555u;
        QTest::newRow("minimum") << vcampattern::kMinWidth << vcampattern::kMinHeight << 77u;
    }
    void roundTrip()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(uint, sequence);
        const cv::Mat bgr = decode(width, height, sequence);
        // QCOMPARE returns from the test on a mismatch, so the pixel checks below never run with
        // dimensions the image lacks.
        QCOMPARE(bgr.cols, width);
        QCOMPARE(bgr.rows, height);

        cv::Mat bgra, grey;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        QCOMPARE(vcampattern::decodeSequence(bgra.data, width, height, 4, bgra.step),
                 int(sequence));
        QCOMPARE(vcampattern::decodeSequence(grey.data, width, height, 1, grey.step),
                 int(sequence));
        int bad = -2;
        QVERIFY2(vcampattern::barsMatch(bgra.data, width, height, 4, bgra.step,
                                        vcampattern::kJpegTolerance, &bad),
                 qPrintable(QString("bgra bar %1").arg(bad)));
        QVERIFY2(vcampattern::barsMatch(grey.data, width, height, 1, grey.step,
                                        vcampattern::kJpegTolerance, &bad),
                 qPrintable(QString("grey bar %1").arg(bad)));
    }

    // Whole-frame fidelity, not only at the sampling points: every pixel of
    // every bar stays within the tolerance away from the bar's edges.
    void barsFlatAfterJpeg()
    {
        const cv::Mat bgr = decode(640, 480, 5);
        for (int bar = 0; bar < vcampattern::kBarCount; ++bar) {
            const vcampattern::Rect r = vcampattern::barRect(640, 480, bar);
            // Two pixels go on each side, hence the 4 off width and height: JPEG blurs colour
            // across a bar's edge.
            const cv::Mat inner = bgr(cv::Rect(r.x + 2, r.y + 2, r.width - 4, r.height - 4));
            const vcampattern::Rgb c = vcampattern::barColour(bar);
            cv::Mat diff;
            cv::absdiff(inner, cv::Scalar(c.b, c.g, c.r), diff);
            double maxDiff = 0;
            // minMaxLoc needs a single channel; reshape(1) lays B, G and R side by side, so
            // maxDiff is the worst error of any channel.
            cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
            QVERIFY2(maxDiff <= vcampattern::kJpegTolerance,
                     qPrintable(QString("bar %1 off by %2").arg(bar).arg(maxDiff)));
        }
    }

    void rejects_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("uniform grey") << 0;
        QTest::newRow("one bit flipped") << 1;
        QTest::newRow("bars missing") << 2;
        QTest::newRow("wrong size given") << 3;
        QTest::newRow("bad channel count") << 4;
    }
    void rejects()
    {
        QFETCH(int, kind);
        cv::Mat bgr = decode(640, 480, 0x0F0F0F);
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        int width = 640, channels = 4;
        switch (kind) {
        case 0:
            bgra.setTo(cv::Scalar(128, 128, 128, 255));
            break;
        case 1: {
            // Paint the most significant value block white: value and
            // complement then disagree.
            const int cellW = (640 / 16 / 8) * 16, top = (480 / 16 / 2) * 16;
            // cellW is 640 / 16 / 8 = 5 blocks, 80 pixels, and top is 480 / 16 / 2 = 15 blocks,
            // row 240.
            bgra(cv::Rect(0, top, cellW, 16)).setTo(cv::Scalar(255, 255, 255, 255));
            break;
        }
        case 2:
            // The value blocks from row 240 down stay intact, so the refusal has to come from the
            // bars.
            bgra(cv::Rect(0, 0, 640, 100)).setTo(cv::Scalar(0, 0, 0, 255));
            break;
        case 3:
            // The step still describes 640 pixels, so rows stay aligned and only the left half is
            // read.
            width = 320;  // same buffer read as a smaller frame
            break;
        case 4:
            channels = 3;
            break;
        }
        QCOMPARE(vcampattern::decodeSequence(bgra.data, width, 480, channels, bgra.step), -1);
    }

    void tooSmallOrTooLittleRoom()
    {
        // One MiB of room, so the first refusal is due to the width and only the second to the
        // space.
        std::vector<uint8_t> buf(1 << 20);
        QCOMPARE(builder.build(vcampattern::kMinWidth - 16, 480, 1, buf.data(), buf.size()),
                 size_t(0));
        QCOMPARE(builder.build(640, 480, 1, buf.data(), 100), size_t(0));
    }
};

QTEST_GUILESS_MAIN(tst_VirtualCamPattern)
#include "tst_virtualcampattern.moc"
