// SPDX-License-Identifier: Apache-2.0
// How long the capture waits for a frame when nobody ends the wait: OpenCV's
// select timeout, read from OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT as OpenCV reads
// it (modules/core's size option: digits, an optional KB or MB suffix; the
// V4L2 capture keeps it as an int of seconds).
#include "framewait.h"

#include <QTest>

class tst_SelectTimeout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeout_data();
    void timeout();
};

void tst_SelectTimeout::timeout_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<bool>("set");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("unset") << QByteArray() << false << qint64(10000);
    QTest::newRow("seconds") << QByteArray("2") << true << qint64(2000);
    QTest::newRow("zero: no wait") << QByteArray("0") << true << qint64(0);
    QTest::newRow("KB") << QByteArray("3KB") << true << qint64(3072000);
    QTest::newRow("kb") << QByteArray("1kb") << true << qint64(1024000);
    QTest::newRow("Mb") << QByteArray("1Mb") << true << qint64(1048576000);
    // Cut to an int of seconds: 2^32 + 1 is 1, 2^31 negative, so no wait.
    QTest::newRow("wraps to 1 s") << QByteArray("4294967297") << true << qint64(1000);
    QTest::newRow("wraps negative") << QByteArray("2147483648") << true << qint64(0);
    // What OpenCV refuses makes its read fail at once.
    QTest::newRow("empty") << QByteArray("") << true << qint64(0);
    QTest::newRow("no digits") << QByteArray("x") << true << qint64(0);
    QTest::newRow("leading space") << QByteArray(" 5") << true << qint64(0);
    QTest::newRow("other suffix") << QByteArray("5s") << true << qint64(0);
    QTest::newRow("past 64 bits") << QByteArray("99999999999999999999999") << true << qint64(0);
}

void tst_SelectTimeout::timeout()
{
    QFETCH(QByteArray, setting);
    QFETCH(bool, set);
    QFETCH(qint64, ms);
    QCOMPARE(qint64(selectTimeoutMs(set ? setting.constData() : nullptr)), ms);
}

QTEST_MAIN(tst_SelectTimeout)
#include "tst_selecttimeout.moc"
