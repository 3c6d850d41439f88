// SPDX-License-Identifier: Apache-2.0
// The driver's grey conversion against OpenCV's COLOR_BGR2GRAY, for every
// colour and whatever the alpha byte holds.
#include "bgratogrey.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QtTest>

class TestBgraToGrey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyColour();
    void everyLengthAndAlignment();
};

void TestBgraToGrey::everyColour()
{
    cv::Mat bgr(4096, 4096, CV_8UC3);
    for (int i = 0; i < 1 << 24; ++i) {
        uchar *p = bgr.data + 3 * i;
        p[0] = uchar(i);
        p[1] = uchar(i >> 8);
        p[2] = uchar(i >> 16);
    }
    cv::Mat alpha(bgr.size(), CV_8UC1);
    cv::RNG(3).fill(alpha, cv::RNG::UNIFORM, 0, 256);
    cv::Mat bgra;
    cv::Mat channels[] = {bgr, alpha};
    cv::merge(channels, 2, bgra);
    QCOMPARE(bgra.type(), CV_8UC4);

    cv::Mat expected, grey(bgr.size(), CV_8UC1);
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);
    bgraToGrey(bgra.data, grey.data, int(bgra.total()));
    QCOMPARE(cv::countNonZero(grey != expected), 0);
}

// The vector loop takes 16 pixels at a time from any address; the rest go
// one by one, and nothing past the count is written.
void TestBgraToGrey::everyLengthAndAlignment()
{
    cv::Mat bgra(1, 64, CV_8UC4);
    cv::RNG(5).fill(bgra, cv::RNG::UNIFORM, 0, 256);
    cv::Mat expected;
    cv::cvtColor(bgra, expected, cv::COLOR_BGRA2GRAY);
    for (int offset = 0; offset < 3; ++offset) {
        for (int count = 1; count <= 64 - offset; ++count) {
            // One guard byte either side of the count written.
            cv::Mat grey(1, count + 2, CV_8UC1, cv::Scalar(7));
            bgraToGrey(bgra.ptr(0, offset), grey.ptr(0, 1), count);
            const QByteArray where = QByteArray::number(offset) + '/' + QByteArray::number(count);
            QVERIFY2(grey.at<uchar>(0) == 7 && grey.at<uchar>(count + 1) == 7, where);
            QVERIFY2(cv::countNonZero(grey.colRange(1, count + 1)
                                      != expected.colRange(offset, offset + count))
                         == 0,
                     where);
        }
    }
}

QTEST_APPLESS_MAIN(TestBgraToGrey)
#include "tst_bgratogrey.moc"
