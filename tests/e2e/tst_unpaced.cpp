// SPDX-License-Identifier: Apache-2.0
// A camera that fills a buffer as soon as it is queued (the virtual camera
// unpaced): every read finds all buffers full, and taking the older frames
// off the queue makes room for new ones at once. The read still ends and
// the frames keep coming, each newer than the last.
#include "cameratest.h"
#include "virtualcampattern.h"

#include <QTest>

#include <mutex>

class tst_Unpaced : public CameraTest
{
    Q_OBJECT

public:
    tst_Unpaced() : CameraTest("UNPACED-0001") {}

private Q_SLOTS:
    void framesKeepComing();
};

void tst_Unpaced::framesKeepComing()
{
    constexpr int kFrames = 6;
    std::mutex mutex;
    QVector<int> signalled;  // guarded by mutex
    recorder->setHook([&](const cv::Mat &frame) {
        const int number = vcampattern::decodeSequence(frame.data, frame.cols, frame.rows,
                                                       frame.channels(), frame.step);
        std::lock_guard<std::mutex> locker(mutex);
        signalled.append(number);
    });
    camera->SetColor(false);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(kFrames));
    stopAndSettle();
    recorder->setHook(nullptr);

    std::lock_guard<std::mutex> locker(mutex);
    QVERIFY(!signalled.contains(-1));
    for (int i = 1; i < signalled.size(); ++i)
        QVERIFY2(signalled[i] > signalled[i - 1],
                 qPrintable(QStringLiteral("%1 after %2").arg(signalled[i]).arg(signalled[i - 1])));
}

QTEST_MAIN(tst_Unpaced)
#include "tst_unpaced.moc"
