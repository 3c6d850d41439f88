// SPDX-License-Identifier: Apache-2.0
// The memory decoded frames go into: lent out as cv::Mat, taken back when the
// last cv::Mat lets go, never lent while one still refers to it.
#include "framepool.h"

#include <QTest>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {
const cv::Size kSize(64, 48);

// Every byte of the frame set to value, and checked.
void stamp(cv::Mat &frame, unsigned char value)
{
    std::memset(frame.data, value, frame.total() * frame.elemSize());
}

bool stamped(const cv::Mat &frame, unsigned char value)
{
    const size_t bytes = frame.total() * frame.elemSize();
    for (size_t i = 0; i < bytes; ++i) {
        if (frame.data[i] != value)
            return false;
    }
    return true;
}
}  // namespace

class tst_FramePool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void returnedMemoryIsLentAgain_data();
    void returnedMemoryIsLentAgain();
    void heldFramesAreNeverLent();
    void frameOutlivesThePool();
    void copyGivenAnotherShapeGetsItsOwnMemory();
    void framesLetGoOnAnotherThread();
};

void tst_FramePool::returnedMemoryIsLentAgain_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("BGRA") << CV_8UC4;
    QTest::newRow("grey") << CV_8UC1;
}

void tst_FramePool::returnedMemoryIsLentAgain()
{
    QFETCH(int, type);
    FramePool pool;
    const unsigned char *first = nullptr;
    for (int pass = 0; pass < 100; ++pass) {
        cv::Mat frame = pool.lend(kSize, type);
        QCOMPARE(frame.size(), kSize);
        QCOMPARE(frame.type(), type);
        QVERIFY(frame.isContinuous());
        if (pass == 0)
            first = frame.data;
        QCOMPARE(static_cast<const unsigned char *>(frame.data), first);
        // What the decoder does with it: an in-place create changes nothing.
        frame.create(kSize, type);
        QCOMPARE(static_cast<const unsigned char *>(frame.data), first);
    }
    QCOMPARE(pool.bufferCount(), size_t(1));
}

// A receiver that keeps the last few frames, as a queued connection or a
// host handing frames on does: the pool grows to what is held, then stops.
void tst_FramePool::heldFramesAreNeverLent()
{
    constexpr int kHeld = 3;
    FramePool pool;
    std::deque<std::pair<cv::Mat, unsigned char>> held;
    for (int pass = 0; pass < 60; ++pass) {
        cv::Mat frame = pool.lend(kSize, CV_8UC4);
        QVERIFY(!frame.empty());
        for (const auto &h : held)
            QVERIFY(h.first.data != frame.data);
        stamp(frame, static_cast<unsigned char>(pass));
        held.emplace_back(frame, static_cast<unsigned char>(pass));
        if (held.size() > size_t(kHeld)) {
            QVERIFY2(stamped(held.front().first, held.front().second),
                     "a held frame was written again");
            held.pop_front();
        }
    }
    // Those held, the one being written, and one spare.
    QVERIFY2(pool.bufferCount() <= size_t(kHeld + 2),
             qPrintable(QString::number(pool.bufferCount())));

    // Once the receiver lets go, the memory left waiting shrinks again.
    held.clear();
    QVERIFY(!pool.lend(kSize, CV_8UC4).empty());
    QVERIFY2(pool.bufferCount() <= 2, qPrintable(QString::number(pool.bufferCount())));
}

// A receiver may keep a frame after the camera object, and its pool, are gone.
void tst_FramePool::frameOutlivesThePool()
{
    cv::Mat kept;
    {
        FramePool pool;
        kept = pool.lend(kSize, CV_8UC1);
        stamp(kept, 7);
        cv::Mat other = pool.lend(kSize, CV_8UC1);
        stamp(other, 9);
    }
    QVERIFY(stamped(kept, 7));
    cv::Mat copy = kept;
    kept.release();
    QVERIFY(stamped(copy, 7));
}

void tst_FramePool::copyGivenAnotherShapeGetsItsOwnMemory()
{
    FramePool pool;
    cv::Mat frame = pool.lend(kSize, CV_8UC4);
    stamp(frame, 3);
    cv::Mat copy = frame;
    copy.create(cv::Size(10, 10), CV_8UC3);
    stamp(copy, 5);
    QVERIFY(stamped(frame, 3));
    const unsigned char *const lent = frame.data;
    frame.release();
    // The memory is back only now, with no cv::Mat left on it.
    QCOMPARE(static_cast<const unsigned char *>(pool.lend(kSize, CV_8UC4).data), lent);
}

// Frames handed to another thread and let go there while the pool lends
// more: the receiver sees each as it was written (and ThreadSanitizer sees
// the hand-back ordered before the next write).
void tst_FramePool::framesLetGoOnAnotherThread()
{
    constexpr int kFrames = 300;
    FramePool pool;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<cv::Mat, unsigned char>> queue;  // guarded by mutex
    bool done = false;                                    // guarded by mutex
    int intact = 0;
    int unlent = 0;
    std::thread receiver([&] {
        std::deque<std::pair<cv::Mat, unsigned char>> held;
        for (;;) {
            {
                std::unique_lock<std::mutex> locker(mutex);
                wake.wait(locker, [&] { return done || !queue.empty(); });
                if (queue.empty())
                    break;
                held.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            // Let go of frames in an order of its own, a few at a time.
            while (held.size() > size_t(held.front().second % 4)) {
                intact += stamped(held.front().first, held.front().second) ? 1 : 0;
                held.pop_front();
            }
        }
        for (const auto &h : held)
            intact += stamped(h.first, h.second) ? 1 : 0;
    });
    for (int pass = 0; pass < kFrames; ++pass) {
        cv::Mat frame = pool.lend(kSize, CV_8UC4);
        if (frame.empty()) {
            ++unlent;
            continue;
        }
        stamp(frame, static_cast<unsigned char>(pass));
        std::lock_guard<std::mutex> locker(mutex);
        queue.emplace_back(frame, static_cast<unsigned char>(pass));
        wake.notify_one();
    }
    {
        std::lock_guard<std::mutex> locker(mutex);
        done = true;
        wake.notify_one();
    }
    receiver.join();
    QCOMPARE(unlent, 0);
    QCOMPARE(intact, kFrames);
}

QTEST_APPLESS_MAIN(tst_FramePool)
#include "tst_framepool.moc"
