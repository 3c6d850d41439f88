// SPDX-License-Identifier: Apache-2.0
// Host calls that re-enter the driver: calls queued to the host thread that
// run while a close waits for a pass held by a slow direct receiver, on this
// camera and on another; lifecycle calls and deletion from a direct receiver,
// on the capture thread; and the context object of a queued frame slot.
#include "cameratest.h"
#include "hangguard.h"
#include "lifecyclecall.h"
#include "passholder.h"
#include "virtualcamcontrol.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {
const QString kOtherNode = QStringLiteral("/dev/video1");
// An operation that has not returned by then is deadlocked.
constexpr int kHangMs = 60000;
// How long a direct receiver holds a pass at most while it waits for the
// host thread; generous for a loaded machine.
constexpr int kHoldMs = 20000;
// The work of a vision host's direct receiver, after what it waits for.
constexpr unsigned long kReceiverWorkMs = 40;
constexpr int kGreyBytes = 1920 * 1080;

// The warnings Qt's log takes while it is installed, from any thread (the
// watchdog's info lines are left out).
class MessageLog
{
public:
    MessageLog()
    {
        current = this;
        previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return recorded;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageLog *const log = current;
        if (type != QtDebugMsg && type != QtInfoMsg) {
            std::lock_guard<std::mutex> locker(log->mutex);
            // A spinning wait writes hundreds of thousands a second.
            if (log->recorded.size() < 1000)
                log->recorded.append(text);
        }
        log->previous(type, context, text);
    }

    static inline MessageLog *current = nullptr;
    QtMessageHandler previous = nullptr;
    mutable std::mutex mutex;  // guards recorded
    QStringList recorded;
};
}  // namespace

class tst_Reentry : public CameraTest
{
    Q_OBJECT

public:
    tst_Reentry() : CameraTest("REENTRY-0001") {}

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void callQueuedBeforeClose_data();
    void callQueuedBeforeClose();
    void callFromDirectReceiver_data();
    void callFromDirectReceiver();
    void queuedSlotGoesWithTheCamera();

private:
    // Opens, starts, waits for frames and closes target: whether frames came
    // and the device is closed afterwards.
    bool grabsAgain(CameraInterface *target, FrameRecorder &frames, const QString &node);

    QPointer<CameraInterface> other;
    std::unique_ptr<FrameRecorder> otherRecorder;
};

void tst_Reentry::initTestCase()
{
    CameraTest::initTestCase();
    if (!factory)
        return;
    qRegisterMetaType<cv::Mat>();
}

void tst_Reentry::cleanup()
{
    // Before its recorder, whose receiver may be running inside a pass.
    delete other.data();
    otherRecorder.reset();
    CameraTest::cleanup();
}

bool tst_Reentry::grabsAgain(CameraInterface *target, FrameRecorder &frames, const QString &node)
{
    if (!target->CameraOpen())
        return false;
    target->CameraStart();
    const bool came = frames.waitFor(frames.count() + 2);
    {
        HangGuard guard("CameraClose after the nested call", kHangMs);
        target->CameraClose();
    }
    return came && !virtualcam::deviceOpen(node);
}

void tst_Reentry::callQueuedBeforeClose_data()
{
    QTest::addColumn<LifecycleCall>("call");
    QTest::addColumn<bool>("onOther");  // the call is for another camera

    const std::pair<const char *, LifecycleCall> calls[] = {
        {"start", LifecycleCall::Start},
        {"open", LifecycleCall::Open},
        {"close", LifecycleCall::Close},
        {"lost", LifecycleCall::Lost},
        {"restart", LifecycleCall::Restart},
        {"delete", LifecycleCall::Delete},
        {"deleteLater and a nested loop", LifecycleCall::DeleteLater},
    };
    for (const bool onOther : {false, true}) {
        for (const auto &[name, call] : calls) {
            QTest::addRow("%s %s", onOther ? "other camera:" : "this camera:", name)
                << call << onOther;
        }
    }
}

// A queued call, posted just before the host thread closes the camera while
// a slow direct receiver holds the pass, runs inside the close's wait.
void tst_Reentry::callQueuedBeforeClose()
{
    QFETCH(LifecycleCall, call);
    QFETCH(bool, onOther);

    if (onOther) {
        other = factory->CreateNewCamera(PluginHost::descriptorFor("REENTRY-0002", kOtherNode));
        QVERIFY(other);
        otherRecorder = std::make_unique<FrameRecorder>(other);
        // A camera with a pass to wait for, or one for the call to open or start.
        if (call != LifecycleCall::Open)
            QVERIFY(other->CameraOpen());
        if (call != LifecycleCall::Open && call != LifecycleCall::Start) {
            other->CameraStart();
            QVERIFY(otherRecorder->waitFor(1));
        }
    }

    QObject context;  // on the host thread
    // The held pass goes on for a while after the call has begun.
    PassHolder holder(camera, kReceiverWorkMs, kHoldMs);
    camera->SetColor(false);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    QVERIFY(recorder->waitFor(2));
    QVERIFY(holder.holdNextPass(kHoldMs));

    CameraInterface *const closing = camera;
    const QPointer<CameraInterface> closingAlive(camera);
    QPointer<CameraInterface> target = onOther ? other : closingAlive;
    const bool deletes = call == LifecycleCall::Delete || call == LifecycleCall::DeleteLater;
    if (deletes && !onOther)
        camera = nullptr;  // the fixture no longer owns it
    // Posted at no event-loop level, a deferred deletion runs in the first
    // event loop that begins, however deep.
    if (call == LifecycleCall::DeleteLater)
        makeLifecycleCall(target, call);
    // All on the host thread.
    bool called = false;
    bool inClose = false;
    bool insideClose = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            called = true;
            holder.release();
            CameraInterface *const to = target;
            if (call == LifecycleCall::DeleteLater) {
                QEventLoop loop;
                QTimer::singleShot(20, &loop, &QEventLoop::quit);
                loop.exec();
            } else {
                makeLifecycleCall(to, call);
            }
            insideClose = inClose;
        },
        Qt::QueuedConnection);
    QElapsedTimer closeTime;
    {
        HangGuard guard(QTest::currentDataTag(), kHangMs);
        inClose = true;
        closeTime.start();
        closing->CameraClose();
        inClose = false;
    }
    qInfo("%s: the close returned after %lld ms", QTest::currentDataTag(), closeTime.elapsed());
    QVERIFY2(called && insideClose, "the queued call did not run inside the close");
    // Deferred deletions of ended threads, and any pass of the other camera.
    QTest::qWait(100);

    QCOMPARE(closingAlive.isNull(), deletes && !onOther);
    // The close was asked last: whatever the call did to this camera, it is
    // closed; the other camera is as the call left it.
    QVERIFY(!virtualcam::deviceOpen(kNode));
    if (onOther) {
        QCOMPARE(other.isNull(), deletes);
        const bool otherOpen = call == LifecycleCall::Start || call == LifecycleCall::Open
                            || call == LifecycleCall::Restart;
        QCOMPARE(virtualcam::deviceOpen(kOtherNode), otherOpen);
        if (call == LifecycleCall::Start || call == LifecycleCall::Restart)
            QVERIFY(otherRecorder->waitFor(otherRecorder->count() + 2));
    }
    // Every camera left works as before.
    if (closingAlive)
        QVERIFY(grabsAgain(closingAlive, *recorder, kNode));
    if (other) {
        other->CameraClose();
        QVERIFY(grabsAgain(other, *otherRecorder, kOtherNode));
    }
}

void tst_Reentry::callFromDirectReceiver_data()
{
    QTest::addColumn<LifecycleCall>("call");
    QTest::addColumn<bool>("stillGrabbing");  // after the call
    QTest::newRow("close") << LifecycleCall::Close << false;
    QTest::newRow("lost") << LifecycleCall::Lost << false;
    QTest::newRow("open") << LifecycleCall::Open << true;
    QTest::newRow("restart") << LifecycleCall::Restart << true;
    QTest::newRow("delete") << LifecycleCall::Delete << false;
}

// A receiver connected directly runs on the capture thread, inside the pass
// that the close and the destructor wait for.
void tst_Reentry::callFromDirectReceiver()
{
    QFETCH(LifecycleCall, call);
    QFETCH(bool, stillGrabbing);

    CameraInterface *const target = camera;
    QObject context;  // on the host thread
    std::atomic<bool> armed{false};
    std::atomic<bool> returned{false};
    QObject::connect(
        target, &CameraInterface::sigCaptureCompleted, &context,
        [&](const cv::Mat &) {
            if (!armed.exchange(false))
                return;
            makeLifecycleCall(target, call);
            returned = true;
        },
        Qt::DirectConnection);
    target->SetColor(false);
    QVERIFY(target->CameraOpen());
    target->CameraStart();
    QVERIFY(recorder->waitFor(2));

    QStringList messages;
    {
        MessageLog log;
        {
            HangGuard guard(QTest::currentDataTag(), kHangMs);
            armed = true;
            QTRY_VERIFY_WITH_TIMEOUT(returned, kHangMs);
            if (call == LifecycleCall::Delete)
                camera = nullptr;  // the fixture no longer owns it
            // What the driver left for the host thread, and the pass's end.
            QTest::qWait(400);
        }
        messages = log.lines();
    }
    qInfo() << "logged:" << messages;
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(QLatin1String("capture thread")),
             qPrintable(messages.first()));

    QCOMPARE(virtualcam::deviceOpen(kNode), stillGrabbing);
    if (call == LifecycleCall::Delete)
        return;
    const int before = recorder->count();
    QTest::qWait(300);
    QCOMPARE(recorder->count() > before, stillGrabbing);
    {
        HangGuard guard("CameraClose on the host thread", kHangMs);
        camera->CameraClose();
    }
    QVERIFY(!virtualcam::deviceOpen(kNode));
    QObject::disconnect(camera, &CameraInterface::sigCaptureCompleted, &context, nullptr);
    QVERIFY(grabsAgain(camera, *recorder, kNode));
}

// The queued frame slot of the README's host, with the camera as its context:
// calls still queued when the camera is deleted go with it.
void tst_Reentry::queuedSlotGoesWithTheCamera()
{
    std::vector<unsigned char> frame(kGreyBytes);
    int ran = 0;
    bool deleted = false;
    int ranAfterDelete = 0;
    QObject::connect(camera, &CameraInterface::sigCaptureCompleted, camera,
                     [&, target = camera](const cv::Mat &) {
                         ++ran;
                         if (deleted)
                             ++ranAfterDelete;
                         target->GetImage(frame.data());
                     });
    camera->SetColor(false);
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    // Frames signalled while the host thread is busy: their calls queue up.
    QVERIFY(recorder->waitFor(1));
    QThread::msleep(1000);
    camera->CameraClose();
    const int signalled = recorder->count();
    QVERIFY2(signalled > ran, "no call was left queued");
    deleted = true;
    delete camera;
    camera = nullptr;
    QTest::qWait(200);
    QCOMPARE(ranAfterDelete, 0);
}

QTEST_MAIN(tst_Reentry)
#include "tst_reentry.moc"
