// SPDX-License-Identifier: Apache-2.0
// The frame hand-off as hosts use it, on a 5 fps virtual camera: GetImage
// from receivers of every connection kind and from other threads while a
// slow second receiver holds the frame signal out, and closing while the
// pass waits for a receiver on the closing thread.
#include "cameratest.h"
#include "hangguard.h"
#include "lifecyclecall.h"
#include "passholder.h"
#include "virtualcampattern.h"

#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Grey, so that copies are cheap under the sanitizers too.
constexpr size_t kGreyBytes = size_t(kWidth) * kHeight;
constexpr int kFramesPerRow = 6;
// Generous: at 5 fps with a slow receiver a frame comes every 350-400 ms.
constexpr int kSlowFrameWaitMs = 20000;
// A second receiver this slow keeps the signal out for most of a pass.
constexpr unsigned long kSlowReceiverMs = 150;
// An operation that has not returned by then is deadlocked.
constexpr int kHangMs = 30000;
// The operation is waiting for the held pass by the time it ends.
constexpr unsigned long kHeldPassWorkMs = 20;

// Who calls GetImage.
enum class Taker { HostQueued, PollingThread, ThreadPool, Direct, BlockingQueued };

int sequenceOf(const unsigned char *grey)
{
    return vcampattern::decodeSequence(grey, kWidth, kHeight, 1);
}

int sequenceOf(const cv::Mat &frame)
{
    return vcampattern::decodeSequence(frame.data, frame.cols, frame.rows, frame.channels(),
                                       frame.step);
}

// What GetImage handed out, from any thread.
class Takings
{
public:
    // signalled: the frame the caller's signal carries, if it runs inside
    // the pass.
    void take(CameraInterface *camera, const cv::Mat *signalled = nullptr)
    {
        // The signalled frame is read before GetImage: the copy's end is
        // what the pass waits for before it goes on, and so what orders
        // this read before the next pass writes the frame, for
        // ThreadSanitizer too (Qt's blocking queued call orders it as well,
        // but out of ThreadSanitizer's sight).
        const int signalledSequence = signalled ? sequenceOf(*signalled) : -1;
        std::vector<unsigned char> memory(kGreyBytes);
        const bool copied = camera->GetImage(memory.data());
        std::lock_guard<std::mutex> locker(mutex);
        ++calls;
        if (!copied)
            return;
        sequences.append(sequenceOf(memory.data()));
        if (signalled && signalledSequence != sequences.last())
            ++otherFrames;
    }
    QVector<int> taken() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return sequences;
    }
    int callCount() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return calls;
    }
    int otherFrameCount() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return otherFrames;
    }

private:
    // Guards everything below; callers run on several threads.
    mutable std::mutex mutex;
    QVector<int> sequences;
    int calls = 0;
    int otherFrames = 0;
};
}  // namespace

Q_DECLARE_METATYPE(Taker)
class tst_Handoff : public CameraTest
{
    Q_OBJECT

public:
    tst_Handoff() : CameraTest("HANDOFF-0001") {}

private Q_SLOTS:
    void initTestCase();

    void everyFrameTakenOnce_data();
    void everyFrameTakenOnce();
    void closingWithBlockingQueuedReceiver_data();
    void closingWithBlockingQueuedReceiver();
};

void tst_Handoff::initTestCase()
{
    CameraTest::initTestCase();
    if (!factory)
        return;
    // A host that takes frames through a queued connection registers the type.
    qRegisterMetaType<cv::Mat>();
}

void tst_Handoff::everyFrameTakenOnce_data()
{
    QTest::addColumn<Taker>("taker");
    QTest::newRow("queued slot on the host thread") << Taker::HostQueued;
    QTest::newRow("polling thread") << Taker::PollingThread;
    QTest::newRow("thread pool") << Taker::ThreadPool;
    // These two run inside the pass and get the very frame signalled.
    QTest::newRow("direct receiver") << Taker::Direct;
    QTest::newRow("blocking queued receiver on the host thread") << Taker::BlockingQueued;
}

void tst_Handoff::everyFrameTakenOnce()
{
    QFETCH(Taker, taker);
    std::mutex signalledMutex;  // guards signalled; the hook runs inside the pass
    QVector<int> signalled;
    recorder->setHook([&](const cv::Mat &frame) {
        const int sequence = sequenceOf(frame);
        std::lock_guard<std::mutex> locker(signalledMutex);
        signalled.append(sequence);
    });

    Takings takings;
    QObject context;  // on the host thread
    QThreadPool pool;
    std::atomic<bool> polling{taker == Taker::PollingThread};
    std::thread poller;
    const auto take = [&](const cv::Mat &) { takings.take(camera); };
    const auto takeInside = [&](const cv::Mat &frame) { takings.take(camera, &frame); };
    switch (taker) {
    case Taker::HostQueued:
        QObject::connect(camera, &CameraInterface::sigCaptureCompleted, &context, take,
                         Qt::QueuedConnection);
        break;
    case Taker::PollingThread:
        poller = std::thread([&] {
            while (polling) {
                takings.take(camera);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        break;
    case Taker::ThreadPool:
        QObject::connect(
            camera, &CameraInterface::sigCaptureCompleted, &context,
            [&](const cv::Mat &) { pool.start([&] { takings.take(camera); }); },
            Qt::DirectConnection);
        break;
    case Taker::Direct:
        QObject::connect(camera, &CameraInterface::sigCaptureCompleted, &context, takeInside,
                         Qt::DirectConnection);
        break;
    case Taker::BlockingQueued:
        QObject::connect(camera, &CameraInterface::sigCaptureCompleted, &context, takeInside,
                         Qt::BlockingQueuedConnection);
        break;
    }
    // Connected after the taker, so that the taker's calls fall while it runs.
    QObject::connect(
        camera, &CameraInterface::sigCaptureCompleted, &context,
        [](const cv::Mat &) { QThread::msleep(kSlowReceiverMs); }, Qt::DirectConnection);

    camera->SetColor(false);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(kFramesPerRow, kSlowFrameWaitMs));
    {
        HangGuard guard("CameraClose", kHangMs);
        camera->CameraClose();
    }
    pool.waitForDone();
    // Calls still queued to this thread, and a last poll after the close.
    QTest::qWait(100);
    polling = false;
    if (poller.joinable())
        poller.join();
    QObject::disconnect(camera, &CameraInterface::sigCaptureCompleted, &context, nullptr);
    recorder->setHook(nullptr);

    const QVector<int> taken = takings.taken();
    std::lock_guard<std::mutex> locker(signalledMutex);
    qInfo("%s: %d frames signalled, %d taken in %d calls", QTest::currentDataTag(),
          int(signalled.size()), int(taken.size()), takings.callCount());
    QVERIFY(!signalled.contains(-1));
    // Each frame once, in order: none lost to the slow receiver, none twice.
    QCOMPARE(taken, signalled);
    QCOMPARE(takings.otherFrameCount(), 0);
}

void tst_Handoff::closingWithBlockingQueuedReceiver_data()
{
    QTest::addColumn<LifecycleCall>("closing");
    QTest::newRow("CameraClose") << LifecycleCall::Close;
    QTest::newRow("CameraLost") << LifecycleCall::Lost;
    QTest::newRow("CameraOpen on the open camera") << LifecycleCall::Open;
    QTest::newRow("delete") << LifecycleCall::Delete;
}

// The pass in progress emits the frame signal while the host thread closes;
// a receiver on the host thread with a blocking queued connection holds the
// pass until the host thread runs it.
void tst_Handoff::closingWithBlockingQueuedReceiver()
{
    QFETCH(LifecycleCall, closing);
    QObject context;  // on the host thread
    // A direct receiver ahead of the blocking one holds the chosen pass until
    // the host thread is in the operation, so the emission falls inside it.
    PassHolder holder(camera, kHeldPassWorkMs, kHangMs);
    Takings takings;
    QObject::connect(
        camera, &CameraInterface::sigCaptureCompleted, &context,
        [&](const cv::Mat &frame) { takings.take(camera, &frame); }, Qt::BlockingQueuedConnection);

    camera->SetColor(false);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(2, kSlowFrameWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(takings.callCount(), recorder->count(), kSlowFrameWaitMs);
    QVERIFY(holder.holdNextPass(kSlowFrameWaitMs));

    {
        HangGuard guard(QTest::currentDataTag(), kHangMs);
        holder.release();
        QVERIFY(makeLifecycleCall(camera, closing));
        if (closing == LifecycleCall::Delete)
            camera = nullptr;
    }
    // The held pass reached the receiver, which took its frame.
    const int signalled = recorder->count();
    qInfo("%s: %d frames signalled, %d taken in %d calls", QTest::currentDataTag(), signalled,
          int(takings.taken().size()), takings.callCount());
    QCOMPARE(takings.callCount(), signalled);
    QCOMPARE(takings.taken().size(), signalled);
    QCOMPARE(takings.otherFrameCount(), 0);
}

QTEST_MAIN(tst_Handoff)
#include "tst_handoff.moc"
