// SPDX-License-Identifier: Apache-2.0
// Frames from the virtual camera through the plug-in: sizes, hand-off,
// formats, counting and the colour switch.
#include "cameratest.h"
#include "guardedbuffer.h"
#include "virtualcamcontrol.h"
#include "virtualcampattern.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr int kLargestWidth = 1920;
constexpr int kLargestHeight = 1080;

int sequenceOf(const cv::Mat &frame)
{
    return vcampattern::decodeSequence(frame.data, frame.cols, frame.rows, frame.channels(),
                                       frame.step);
}
}  // namespace

class tst_Frames : public CameraTest
{
    Q_OBJECT

public:
    tst_Frames() : CameraTest("FRAMES-0001") {}

private Q_SLOTS:
    void beforeOpen();
    void openReadsBackLargestSize();
    void handOff_data();
    void handOff();
    void firstFrameAfterStartDelay();
    void latestFrameWins();
    void checkFpsCountsPublishedFrames();
    void newestFrameAfterALongPass();
    void colourSwitchWhileOpen_data();
    void colourSwitchWhileOpen();
    void heldFramesStayAsSignalled_data();
    void heldFramesStayAsSignalled();
    void frameBufferStaysWhileHeld_data();
    void frameBufferStaysWhileHeld();

private:
    // Opens with the colour choice, starts and waits for `frames` frames.
    bool grab(bool colour, int frames);
};

bool tst_Frames::grab(bool colour, int frames)
{
    camera->SetColor(colour);
    if (!camera->CameraOpen())
        return false;
    camera->CameraStart();
    return recorder->waitFor(frames);
}

void tst_Frames::beforeOpen()
{
    int width = 0, height = 0;
    camera->GetImageResolution(width, height);
    QCOMPARE(width, 1920);
    QCOMPARE(height, 1080);
    GuardedBuffer memory(16);
    QVERIFY(!camera->GetImage(memory.data.data()));
    QVERIFY(memory.untouched());
    QVERIFY(!factory->GetImage(memory.data.data()));
}

void tst_Frames::openReadsBackLargestSize()
{
    QVERIFY(camera->CameraOpen());
    int width = 0, height = 0;
    camera->GetImageResolution(width, height);
    QCOMPARE(width, kLargestWidth);
    QCOMPARE(height, kLargestHeight);

    const QStringList requests = virtualcam::logLines(
        kNode, {QStringLiteral("s_fmt"), QStringLiteral("s_parm"), QStringLiteral("reqbufs")});
    QVERIFY(requests.filter(QStringLiteral("fps=20 ")).size() >= 1);
    // The size goes out with the height request, and the stream is set up
    // again with it. The buffer request after it asks for the four OpenCV
    // already has, so the buffers streamed with are those four.
    const int sizeRequest =
        requests.indexOf(QRegularExpression(QStringLiteral(".*requested=MJPG:9999x9999")));
    QVERIFY2(sizeRequest >= 0, qPrintable(requests.join(QLatin1Char('\n'))));
    const QString size =
        QStringLiteral("s_fmt fourcc=MJPG width=1920 height=1080 requested=MJPG:9999x9999");
    const QString rate = QStringLiteral("s_parm fps=20 requested=1/20");
    QCOMPARE(requests.mid(sizeRequest),
             QStringList({size, rate, QStringLiteral("reqbufs count=4")}));
}

void tst_Frames::handOff_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::newRow("colour") << true << 4;
    QTest::newRow("grey") << false << 1;
}

void tst_Frames::handOff()
{
    QFETCH(bool, colour);
    QFETCH(int, bytesPerPixel);
    QVERIFY(grab(colour, 2));
    stopAndSettle();

    const cv::Mat signalled = recorder->last();
    QCOMPARE(signalled.channels(), bytesPerPixel);
    QCOMPARE(signalled.cols, kLargestWidth);
    QCOMPARE(signalled.rows, kLargestHeight);

    GuardedBuffer first(size_t(kLargestWidth) * kLargestHeight * bytesPerPixel);
    QVERIFY(camera->GetImage(first.data.data()));
    QVERIFY2(first.guardIntact(), "GetImage wrote past width x height x bytes per pixel");
    QVERIFY2(std::memcmp(first.data.data(), signalled.data, first.size) == 0,
             "the copy is not the frame last signalled");

    // Pattern and pixel format as the host sees them.
    QVERIFY(
        vcampattern::barsMatch(first.data.data(), kLargestWidth, kLargestHeight, bytesPerPixel));
    if (colour) {
        for (size_t i = 3; i < first.size; i += 4)
            QVERIFY2(first.data[i] == 255, "alpha is not 255");
    }

    // Taken once: the next call finds nothing and leaves memory alone.
    GuardedBuffer second(first.size);
    QVERIFY(!camera->GetImage(second.data.data()));
    QVERIFY(second.untouched());

    // A frame not taken before the close can be taken once after it; after
    // a reopen nothing is ready until a new frame comes.
    QVERIFY(grab(colour, recorder->count() + 1));
    stopAndSettle();
    camera->CameraClose();
    QVERIFY(camera->GetImage(second.data.data()));
    QVERIFY(!camera->GetImage(second.data.data()));
    QVERIFY(grab(colour, recorder->count() + 1));
    stopAndSettle();
    camera->CameraClose();
    QVERIFY(camera->CameraOpen());
    QVERIFY(!camera->GetImage(second.data.data()));
}

void tst_Frames::firstFrameAfterStartDelay()
{
    QVERIFY(camera->CameraOpen());
    recorder->restart();
    camera->CameraStart();
    QVERIFY(recorder->waitFor(3));
    const QVector<qint64> times = recorder->times();
    QVERIFY2(times.first() >= 300, qPrintable(QString::number(times.first())));
    // Every pass ends with a 50 ms pause.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= 49,
                 qPrintable(QString::number(times[i] - times[i - 1])));
}

void tst_Frames::latestFrameWins()
{
    QVERIFY(grab(true, 1));
    const int before = recorder->count();
    QVERIFY(recorder->waitFor(before + 3));
    stopAndSettle();
    const cv::Mat last = recorder->last();
    GuardedBuffer copy(size_t(kLargestWidth) * kLargestHeight * 4);
    QVERIFY(camera->GetImage(copy.data.data()));
    const int got = vcampattern::decodeSequence(copy.data.data(), kLargestWidth, kLargestHeight, 4);
    QVERIFY(got >= 0);
    QCOMPARE(got, vcampattern::decodeSequence(last.data, last.cols, last.rows, 4));
}

void tst_Frames::checkFpsCountsPublishedFrames()
{
    int frames = -1;
    QVERIFY(!camera->CheckFPS(frames));
    QCOMPARE(frames, 0);
    QVERIFY(grab(false, 1));
    // The first probe after creation reports every frame published so far.
    QVERIFY(camera->CheckFPS(frames));
    QVERIFY(frames >= 1);

    const int before = recorder->count();
    QTest::qWait(1000);
    QVERIFY(camera->CheckFPS(frames));
    const int signalled = recorder->count() - before;
    // The probe and the count are read a moment apart at both ends: a frame
    // may fall in between each time.
    QVERIFY2(qAbs(frames - signalled) <= 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(frames).arg(signalled)));
    // A 20 fps camera read by a loop that pauses 50 ms after every frame.
    QVERIFY2(frames >= 1 && frames <= 21, qPrintable(QString::number(frames)));

    stopAndSettle();
    camera->CheckFPS(frames);
    QVERIFY(!camera->CheckFPS(frames));
    QCOMPARE(frames, 0);
}

// A receiver inside the pass holds it for ten camera periods now and then.
// Meanwhile the device fills its four buffers and drops what comes after, as
// a camera does. The next pass takes the newest of the four and publishes
// only that one: the three older ones are neither decoded, counted nor
// signalled. (Reading the oldest, as a plain read does, would give the frame
// right after the held one.)
void tst_Frames::newestFrameAfterALongPass()
{
    constexpr int kHolds = 3;
    constexpr int kHoldMs = 333;
    constexpr int kBuffers = 4;
    std::mutex mutex;
    QVector<int> signalled;  // guarded by mutex
    QVector<int> held;       // guarded by mutex
    recorder->setHook([&](const cv::Mat &frame) {
        const int number = sequenceOf(frame);
        bool hold = false;
        {
            std::lock_guard<std::mutex> locker(mutex);
            signalled.append(number);
            // Every other frame from the third on, so the pass after a held
            // one runs as usual.
            hold = signalled.size() >= 3 && signalled.size() % 2 == 1 && held.size() < kHolds;
            if (hold)
                held.append(number);
        }
        if (hold)
            QThread::msleep(kHoldMs);
    });
    int frames = 0;
    camera->CheckFPS(frames);
    QVERIFY(grab(true, 2 * kHolds + 4));
    stopAndSettle();
    recorder->setHook(nullptr);
    camera->CheckFPS(frames);
    camera->CameraClose();

    std::lock_guard<std::mutex> locker(mutex);
    QStringList numbers;
    for (int number : signalled)
        numbers.append(QString::number(number));
    const QString seen = numbers.join(QLatin1Char(' '));
    QCOMPARE(held.size(), kHolds);
    QVERIFY(!signalled.contains(-1));
    for (int i = 1; i < signalled.size(); ++i)
        QVERIFY2(signalled[i] > signalled[i - 1], qPrintable(seen));
    for (int number : held) {
        const int next = signalled[signalled.indexOf(number) + 1];
        QVERIFY2(next >= number + kBuffers,
                 qPrintable(QStringLiteral("frame %1 after held frame %2").arg(next).arg(number)));
    }
    // Counted are the frames the host got, not those the device made.
    QCOMPARE(frames, int(signalled.size()));
    const QStringList off = virtualcam::logLines(kNode, {QStringLiteral("streamoff")});
    QVERIFY(!off.isEmpty());
    const QRegularExpressionMatch made =
        QRegularExpression(QStringLiteral("frames=(\\d+)")).match(off.last());
    QVERIFY(made.hasMatch());
    QVERIFY2(made.captured(1).toInt() >= frames + kHolds * (kBuffers - 1), qPrintable(off.last()));
}

void tst_Frames::colourSwitchWhileOpen_data()
{
    QTest::addColumn<bool>("openedInColour");
    QTest::newRow("colour, then grey") << true;
    QTest::newRow("grey, then colour") << false;
}

void tst_Frames::colourSwitchWhileOpen()
{
    QFETCH(bool, openedInColour);
    const size_t pixels = size_t(kLargestWidth) * kLargestHeight;
    const size_t bufferBytes = openedInColour ? pixels * 4 : pixels;

    QVERIFY(grab(openedInColour, 1));
    stopAndSettle();
    GuardedBuffer before(bufferBytes);
    QVERIFY(camera->GetImage(before.data.data()));

    camera->SetColor(!openedInColour);
    QCOMPARE(camera->GetColor(), !openedInColour);
    const int count = recorder->count();
    camera->CameraStart();
    QVERIFY(recorder->waitFor(count + 1));
    stopAndSettle();
    const cv::Mat signalled = recorder->last();
    QCOMPARE(signalled.channels(), openedInColour ? 1 : 4);

    GuardedBuffer after(bufferBytes);
    QVERIFY(camera->GetImage(after.data.data()));
    QVERIFY2(after.guardIntact(), "GetImage wrote past the buffer fixed at open");
    if (openedInColour) {
        // The grey frame at the start, the rest of the earlier colour frame.
        QVERIFY(std::memcmp(after.data.data(), signalled.data, pixels) == 0);
        QVERIFY(std::memcmp(after.data.data() + pixels, before.data.data() + pixels,
                            bufferBytes - pixels)
                == 0);
    } else {
        // The first width x height bytes of the colour frame.
        QVERIFY(std::memcmp(after.data.data(), signalled.data, bufferBytes) == 0);
    }
}

void tst_Frames::heldFramesStayAsSignalled_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<bool>("queued");
    QTest::newRow("colour, held inside the pass") << true << false;
    QTest::newRow("grey, held inside the pass") << false << false;
    QTest::newRow("colour, queued to the host thread") << true << true;
    QTest::newRow("grey, queued to the host thread") << false << true;
}

// The driver reuses its frames' memory from pass to pass, but never memory
// that a receiver still holds. The receiver here keeps the last few frames by
// reference and lets go of the oldest on the host's thread, as a host that
// hands frames on does: taken inside the pass, or delivered to the host
// thread by a queued connection (a frame travels in the event as a shared
// reference).
void tst_Frames::heldFramesStayAsSignalled()
{
    QFETCH(bool, colour);
    QFETCH(bool, queued);
    std::mutex heldMutex;
    std::deque<cv::Mat> held;  // guarded by heldMutex
    QVector<int> signalled;    // read inside the pass; guarded by heldMutex
    recorder->setHook([&](const cv::Mat &frame) {
        const int number = sequenceOf(frame);
        std::lock_guard<std::mutex> locker(heldMutex);
        signalled.append(number);
        if (!queued)
            held.push_back(frame);
    });
    QObject context;  // on the host thread
    if (queued) {
        qRegisterMetaType<cv::Mat>();
        QObject::connect(
            camera, &CameraInterface::sigCaptureCompleted, &context,
            [&](const cv::Mat &frame) {
                std::lock_guard<std::mutex> locker(heldMutex);
                held.push_back(frame);
            },
            Qt::QueuedConnection);
    }

    constexpr int kHeld = 3;
    constexpr int kReleased = 6;
    constexpr int kWaitMs = 4 * kFrameWaitMs;  // nine frames or more
    QVERIFY(grab(colour, 1));
    QVector<int> atRelease;
    QElapsedTimer waited;
    waited.start();
    while (atRelease.size() < kReleased && waited.elapsed() < kWaitMs) {
        QTest::qWait(10);
        std::unique_lock<std::mutex> locker(heldMutex);
        while (held.size() > size_t(kHeld)) {
            const cv::Mat oldest = held.front();
            held.pop_front();
            locker.unlock();
            atRelease.append(sequenceOf(oldest));
            locker.lock();
        }
    }
    stopAndSettle();
    recorder->setHook(nullptr);
    QObject::disconnect(camera, &CameraInterface::sigCaptureCompleted, &context, nullptr);
    QCOMPARE(atRelease.size(), kReleased);
    // Frames reach either receiver in the order they were signalled.
    std::lock_guard<std::mutex> locker(heldMutex);
    for (int i = 0; i < atRelease.size(); ++i) {
        QVERIFY(signalled[i] >= 0);
        QCOMPARE(atRelease[i], signalled[i]);
    }
}

void tst_Frames::frameBufferStaysWhileHeld_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<bool>("receiverKeeps");
    QTest::newRow("colour, GetImage alone") << true << false;
    QTest::newRow("grey, GetImage alone") << false << false;
    QTest::newRow("colour, GetImage and a queued receiver keeping frames") << true << true;
    QTest::newRow("grey, GetImage and a queued receiver keeping frames") << false << true;
}

// A frame decoded in the open's mode becomes the frame buffer itself, and its
// memory goes back to the driver's pool once neither the buffer nor a
// receiver holds it. Memory lent again while either does would be decoded
// into while GetImage copies it, or while a receiver keeps it. GetImage here
// leaves each frame signalled for the pause after it and then a little
// longer each time, so that its copies fall all over the next read and
// decode, while the frame is still ready. Every copy must be a frame as it
// was signalled, each once, in order; every frame a receiver kept must be as
// signalled when it lets go.
void tst_Frames::frameBufferStaysWhileHeld()
{
    QFETCH(bool, colour);
    QFETCH(bool, receiverKeeps);
    // Deep copies of the latest frames signalled, by sequence number; enough
    // of them for a copy or a kept frame to find its own.
    constexpr size_t kRecent = 8;
    constexpr int kKept = 3;
    // How long after the pass's pause a copy comes, ms: through the look for
    // the camera's next frame (30 fps, so one is nearly always waiting) and
    // the decode, of a few milliseconds.
    const std::vector<int> lateMs{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16};
    const int kCopies = 4 * int(lateMs.size());
    constexpr int kPassPauseMs = 50;
    std::mutex mutex;                    // guards what follows
    std::map<int, cv::Mat> asSignalled;  // filled inside the pass
    std::deque<cv::Mat> kept;
    recorder->setHook([&](const cv::Mat &frame) {
        const int sequence = sequenceOf(frame);
        cv::Mat copy = frame.clone();
        std::lock_guard<std::mutex> locker(mutex);
        asSignalled[sequence] = copy;
        while (asSignalled.size() > kRecent)
            asSignalled.erase(asSignalled.begin());
    });
    QObject context;  // on the host thread
    if (receiverKeeps) {
        qRegisterMetaType<cv::Mat>();
        QObject::connect(
            camera, &CameraInterface::sigCaptureCompleted, &context,
            [&](const cv::Mat &frame) {
                std::lock_guard<std::mutex> locker(mutex);
                kept.push_back(frame);
            },
            Qt::QueuedConnection);
    }
    // Whether a frame (copied out, or kept) is the one signalled with the
    // sequence it shows. A frame copied during the emission may come before
    // the hook stored it.
    const auto asWasSignalled = [&](const cv::Mat &frame) {
        const int sequence = sequenceOf(frame);
        if (sequence < 0)
            return false;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            {
                std::lock_guard<std::mutex> locker(mutex);
                const auto it = asSignalled.find(sequence);
                if (it != asSignalled.end())
                    return std::memcmp(it->second.data, frame.data,
                                       frame.total() * frame.elemSize())
                        == 0;
            }
            if (waited.elapsed() > kFrameWaitMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    QVERIFY(grab(colour, 1));
    std::atomic<bool> polling{true};
    std::mutex copiesMutex;  // guards copied and copiesUnlike
    QVector<int> copied;
    int copiesUnlike = 0;
    std::thread poller([&] {
        cv::Mat buffer(kLargestHeight, kLargestWidth, colour ? CV_8UC4 : CV_8UC1);
        size_t next = 0;
        int seen = recorder->count();
        while (polling) {
            if (recorder->count() == seen) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            seen = recorder->count();
            std::this_thread::sleep_for(
                std::chrono::milliseconds(kPassPauseMs + lateMs[next++ % lateMs.size()]));
            if (camera->GetImage(buffer.data)) {
                const bool same = asWasSignalled(buffer);
                std::lock_guard<std::mutex> locker(copiesMutex);
                copied.append(sequenceOf(buffer));
                copiesUnlike += same ? 0 : 1;
            }
        }
    });
    const auto copyCount = [&] {
        std::lock_guard<std::mutex> locker(copiesMutex);
        return copied.size();
    };
    int keptUnlike = 0, released = 0;
    QElapsedTimer waited;
    waited.start();
    while ((copyCount() < kCopies || (receiverKeeps && released < kCopies))
           && waited.elapsed() < 4 * kFrameWaitMs) {
        QTest::qWait(10);
        std::unique_lock<std::mutex> locker(mutex);
        while (kept.size() > size_t(kKept)) {
            const cv::Mat oldest = kept.front();
            kept.pop_front();
            locker.unlock();
            keptUnlike += asWasSignalled(oldest) ? 0 : 1;
            ++released;
            locker.lock();
        }
    }
    polling = false;
    poller.join();
    stopAndSettle();
    recorder->setHook(nullptr);
    QObject::disconnect(camera, &CameraInterface::sigCaptureCompleted, &context, nullptr);
    {
        // Let go of the frames under the lock the receivers wrote them under.
        std::lock_guard<std::mutex> locker(mutex);
        asSignalled.clear();
        kept.clear();
    }

    std::lock_guard<std::mutex> locker(copiesMutex);
    QVERIFY2(copied.size() >= kCopies, qPrintable(QString::number(copied.size())));
    QCOMPARE(copiesUnlike, 0);
    for (int i = 1; i < copied.size(); ++i)
        QVERIFY2(copied[i] > copied[i - 1], "a frame copied out twice, or out of order");
    if (receiverKeeps) {
        QVERIFY(released >= kCopies);
        QCOMPARE(keptUnlike, 0);
    }
}

QTEST_MAIN(tst_Frames)
#include "tst_frames.moc"
