// SPDX-License-Identifier: Apache-2.0
// The open/start/stop/close lifecycle through the plug-in on the virtual
// camera: every operation in every state, and the timings the loop fixes.
#include "cameratest.h"
#include "guardedbuffer.h"
#include "lifecyclecall.h"
#include "virtualcamcontrol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>

#include <sys/resource.h>

namespace {
// The capture thread's wait before its first read.
constexpr qint64 kStartDelayMs = 300;
// Marks the process that runs one test function for its parent.
constexpr char kChildVariable[] = "TST_LIFECYCLE_CHILD";
// The size that the child's virtual camera offers: its colour buffer is
// 256 MiB, its grey one 64 MiB.
constexpr int kHugeSide = 8192;
// Generous: under ThreadSanitizer the first such frame takes seconds.
constexpr int kHugeFrameWaitMs = 60000;
// Address space left above what the open device keeps: room for what an open
// takes for a moment (OpenCV's 192 MiB colour frame, dropped once the capture
// hands over raw buffers) and for a grey buffer, none for a colour one.
constexpr qint64 kHeadroomBytes = 224 * 1024 * 1024;

qint64 addressSpaceBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

enum class State { Closed, Open, Grabbing, Stopping };
}  // namespace

Q_DECLARE_METATYPE(State)

class tst_Lifecycle : public CameraTest
{
    Q_OBJECT

public:
    tst_Lifecycle() : CameraTest("LIFECYCLE-1") {}

private Q_SLOTS:
    void stateTable_data();
    void stateTable();
    void closeEndsWithinOnePass();
    void openWithoutDeviceNodeFails();
    void secondObjectOnAHeldDeviceFailsItsOpen_data();
    void secondObjectOnAHeldDeviceFailsItsOpen();
    void restartAfterFailedOpen();
    void stopDuringStartDelayReadsNothing();
    void endDuringStartDelay_data();
    void endDuringStartDelay();
    void stopThenStart_data();
    void stopThenStart();
    void openWithoutMemoryForTheBuffer();

private:
    // In the parent: runs the current test function in a child with the
    // extra environment, checks that it passed, and answers false. In the
    // child: answers true.
    bool inChild(const QStringList &environment);

    void enter(State state);
    // Settles and tells which state the object is in, by frames flowing and
    // by whether the device is open.
    State observe();
};

void tst_Lifecycle::enter(State state)
{
    if (state == State::Closed)
        return;
    QVERIFY(camera->CameraOpen());
    if (state == State::Open)
        return;
    QVERIFY(camera->CameraStart());
    QVERIFY(recorder->waitFor(recorder->count() + 1));
    if (state == State::Stopping)
        camera->CameraStop();
}

State tst_Lifecycle::observe()
{
    // Past a start delay and a pass, then a window several passes long.
    QTest::qWait(600);
    const int before = recorder->count();
    QTest::qWait(600);
    if (recorder->count() > before)
        return State::Grabbing;
    return virtualcam::deviceOpen(kNode) ? State::Open : State::Closed;
}

void tst_Lifecycle::stateTable_data()
{
    QTest::addColumn<State>("from");
    QTest::addColumn<LifecycleCall>("operation");
    QTest::addColumn<bool>("answer");  // of the operations that answer
    QTest::addColumn<State>("to");

    struct Row {
        const char *name;
        State from;
        LifecycleCall operation;
        bool answer;
        State to;
    };
    const Row rows[] = {
        {"closed: open", State::Closed, LifecycleCall::Open, true, State::Open},
        {"closed: start", State::Closed, LifecycleCall::Start, true, State::Closed},
        {"closed: stop", State::Closed, LifecycleCall::Stop, true, State::Closed},
        {"closed: close", State::Closed, LifecycleCall::Close, true, State::Closed},
        {"closed: lost", State::Closed, LifecycleCall::Lost, true, State::Closed},
        {"closed: restart", State::Closed, LifecycleCall::Restart, true, State::Grabbing},
        {"open: open", State::Open, LifecycleCall::Open, true, State::Open},
        {"open: start", State::Open, LifecycleCall::Start, true, State::Grabbing},
        {"open: stop", State::Open, LifecycleCall::Stop, true, State::Open},
        {"open: close", State::Open, LifecycleCall::Close, true, State::Closed},
        {"open: lost", State::Open, LifecycleCall::Lost, true, State::Closed},
        {"open: restart", State::Open, LifecycleCall::Restart, true, State::Grabbing},
        {"grabbing: open", State::Grabbing, LifecycleCall::Open, true, State::Open},
        {"grabbing: start", State::Grabbing, LifecycleCall::Start, true, State::Grabbing},
        {"grabbing: stop", State::Grabbing, LifecycleCall::Stop, true, State::Open},
        {"grabbing: close", State::Grabbing, LifecycleCall::Close, true, State::Closed},
        {"grabbing: lost", State::Grabbing, LifecycleCall::Lost, true, State::Closed},
        {"grabbing: restart", State::Grabbing, LifecycleCall::Restart, true, State::Grabbing},
        {"stopping: open", State::Stopping, LifecycleCall::Open, true, State::Open},
        {"stopping: start", State::Stopping, LifecycleCall::Start, true, State::Grabbing},
        {"stopping: stop", State::Stopping, LifecycleCall::Stop, true, State::Open},
        {"stopping: close", State::Stopping, LifecycleCall::Close, true, State::Closed},
        {"stopping: lost", State::Stopping, LifecycleCall::Lost, true, State::Closed},
        {"stopping: restart", State::Stopping, LifecycleCall::Restart, true, State::Grabbing},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.from << row.operation << row.answer << row.to;
}

void tst_Lifecycle::stateTable()
{
    QFETCH(State, from);
    QFETCH(LifecycleCall, operation);
    QFETCH(bool, answer);
    QFETCH(State, to);

    enter(from);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(makeLifecycleCall(camera, operation), answer);
    QCOMPARE(int(observe()), int(to));
}

void tst_Lifecycle::closeEndsWithinOnePass()
{
    enter(State::Grabbing);
    QElapsedTimer timer;
    timer.start();
    camera->CameraClose();
    // One pass: a read at 20 fps, a conversion and the 50 ms pause; the bound
    // is generous for a loaded machine.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!virtualcam::deviceOpen(kNode));
}

void tst_Lifecycle::openWithoutDeviceNodeFails()
{
    _cameraInfo info = PluginHost::descriptorFor("LIFECYCLE-2", kNode);
    info.properties.remove(QLatin1String(kDeviceNodeProperty));
    std::unique_ptr<CameraInterface> bare(factory->CreateNewCamera(info));
    QVERIFY(!bare->CameraOpen());
    QVERIFY(bare->CameraStart());
    QVERIFY(bare->CameraRestart());
    QVERIFY(!factory->CameraOpen());
    bare->CameraClose();
}

void tst_Lifecycle::secondObjectOnAHeldDeviceFailsItsOpen_data()
{
    QTest::addColumn<State>("first");
    QTest::newRow("first open") << State::Open;
    QTest::newRow("first grabbing") << State::Grabbing;
}

// A host that makes two objects for one camera gets the device once: the
// second open is refused and says so, and the first goes on undisturbed.
void tst_Lifecycle::secondObjectOnAHeldDeviceFailsItsOpen()
{
    QFETCH(State, first);
    enter(first);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<CameraInterface> second(factory->CreateNewCamera(camera->getCameraInfo()));
    QVERIFY(!second->CameraOpen());
    // Start answers true all the same, and grabs nothing.
    QVERIFY(second->CameraStart());
    second->CameraClose();
    second.reset();
    QCOMPARE(int(observe()), int(first));
}

void tst_Lifecycle::restartAfterFailedOpen()
{
    QVERIFY(virtualcam::setSwitch(QStringLiteral("unplug")));
    QTest::qWait(50);  // the switch is looked at every 20 ms
    QVERIFY(!camera->CameraOpen());
    QVERIFY(camera->CameraRestart());
    QCOMPARE(int(observe()), int(State::Closed));

    virtualcam::clearSwitch(QStringLiteral("unplug"));
    QTest::qWait(50);
    QVERIFY(camera->CameraRestart());
    QCOMPARE(int(observe()), int(State::Grabbing));
}

void tst_Lifecycle::stopDuringStartDelayReadsNothing()
{
    QVERIFY(camera->CameraOpen());
    camera->CameraStart();
    camera->CameraStop();
    QTest::qWait(800);
    QCOMPARE(recorder->count(), 0);
    // The capture streams on at its first read.
    QVERIFY(virtualcam::logLines(kNode, {QStringLiteral("streamon")}).isEmpty());
    QCOMPARE(int(observe()), int(State::Open));
}

void tst_Lifecycle::endDuringStartDelay_data()
{
    addEndingRows();
}

// An end within the 300 ms start delay cuts it short: the operation returns
// before the delay is over, and nothing was read.
void tst_Lifecycle::endDuringStartDelay()
{
    QFETCH(Ending, ending);
    QVERIFY(camera->CameraOpen());
    QElapsedTimer sinceStart;
    sinceStart.start();
    camera->CameraStart();
    end(ending);
    const qint64 elapsedMs = sinceStart.elapsed();
    qInfo("ended %lld ms after CameraStart", elapsedMs);
    QVERIFY2(elapsedMs < kStartDelayMs, qPrintable(QString::number(elapsedMs)));
    QTest::qWait(kStartDelayMs * 2);
    QVERIFY(!recorder || recorder->count() == 0);
    // The capture streams on at its first read.
    QVERIFY(virtualcam::logLines(kNode, {QStringLiteral("streamon")}).isEmpty());
}

void tst_Lifecycle::stopThenStart_data()
{
    QTest::addColumn<bool>("threadEnded");
    QTest::newRow("start before the pass ends") << false;
    QTest::newRow("start after the thread ended") << true;
}

void tst_Lifecycle::stopThenStart()
{
    QFETCH(bool, threadEnded);
    enter(State::Grabbing);
    camera->CameraStop();
    if (threadEnded)
        QTest::qWait(500);
    const int before = recorder->count();
    recorder->restart();
    QVERIFY(camera->CameraStart());
    QVERIFY(recorder->waitFor(before + 2));
    if (threadEnded) {
        // The same thread runs again, from its 300 ms start delay.
        QVERIFY2(recorder->times().first() >= 300,
                 qPrintable(QString::number(recorder->times().first())));
    }
}

bool tst_Lifecycle::inChild(const QStringList &environment)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return true;
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    for (const QString &setting : environment)
        variables.insert(setting.section(QLatin1Char('='), 0, 0),
                         setting.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(variables);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(QTest::currentTestFunction())});
    const bool ended = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail(("child failed:\n" + output).constData(), __FILE__, __LINE__);
    return false;
}

// An open whose frame buffer cannot be allocated: the address space is capped
// between what the device needs and what a colour buffer needs.
void tst_Lifecycle::openWithoutMemoryForTheBuffer()
{
    // The sanitizers' allocators abort on a failed allocation unless told
    // to answer it as malloc does; AddressSanitizer's quarantine would also
    // keep the open's short-lived frame mapped, as malloc does not.
    const auto options = [](const char *name, const char *extra) {
        const QString current = qEnvironmentVariable(name);
        return QLatin1String(name) + QLatin1Char('=') + current + (current.isEmpty() ? "" : ":")
             + QLatin1String(extra);
    };
    // One device buffer from the start: the open asks for one after its
    // size, but OpenCV's first four would otherwise outgrow any cap that
    // leaves the frame buffer short.
    if (!inChild({QStringLiteral("VCAM_SIZES=%1x%1").arg(kHugeSide),
                  QStringLiteral("VCAM_MAX_BUFFERS=1"),
                  options("ASAN_OPTIONS", "allocator_may_return_null=1:quarantine_size_mb=0"),
                  options("TSAN_OPTIONS", "allocator_may_return_null=1")}))
        return;

    // A grey frame published and not taken, then the device closed.
    camera->SetColor(false);
    const qint64 before = addressSpaceBytes();
    QVERIFY(camera->CameraOpen());
    const qint64 greyBytes = qint64(kHugeSide) * kHugeSide;
    const qint64 device = addressSpaceBytes() - before - greyBytes;
    camera->CameraStart();
    QVERIFY(recorder->waitFor(1, kHugeFrameWaitMs));
    camera->CameraClose();
    GuardedBuffer copy(size_t(kHugeSide) * kHugeSide);
    const qint64 closed = addressSpaceBytes();
    qInfo("address space: %lld MiB closed, the device takes %lld MiB", closed >> 20, device >> 20);
    QVERIFY(device > 0 && closed > 0);

    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &original), 0);
    rlimit capped = original;
    capped.rlim_cur = rlim_t(closed + device + kHeadroomBytes);
    QCOMPARE(::setrlimit(RLIMIT_AS, &capped), 0);
    const QStringList buffers = {QStringLiteral("reqbufs")};
    virtualcam::reset();
    camera->SetColor(true);
    const bool openedInColour = camera->CameraOpen();
    const QStringList colourRequests = virtualcam::logLines(kNode, buffers);
    // Closed, with the size and the frame of the earlier open.
    const bool deviceLeftOpen = virtualcam::deviceOpen(kNode);
    int width = 0, height = 0;
    camera->GetImageResolution(width, height);
    const bool tookEarlierFrame = camera->GetImage(copy.data.data());
    const bool started = camera->CameraStart();
    virtualcam::reset();
    camera->SetColor(false);
    const bool openedInGrey = camera->CameraOpen();
    const QStringList greyRequests = virtualcam::logLines(kNode, buffers);
    camera->CameraClose();
    QCOMPARE(::setrlimit(RLIMIT_AS, &original), 0);

    QVERIFY(!openedInColour);
    // The device got its buffers both times: the frame buffer is what failed.
    const QString allocated = QStringLiteral("reqbufs count=4");
    QVERIFY2(colourRequests.count(allocated) >= 1,
             qPrintable(colourRequests.join(QLatin1Char(' '))));
    QCOMPARE(colourRequests.count(allocated), greyRequests.count(allocated));
    QVERIFY(!deviceLeftOpen);
    QCOMPARE(width, kHugeSide);
    QCOMPARE(height, kHugeSide);
    QVERIFY(tookEarlierFrame);
    QVERIFY2(copy.guardIntact(), "GetImage copied more than the grey buffer");
    QVERIFY(started);
    // The cap leaves the device room: a grey buffer still fits.
    QVERIFY(openedInGrey);
    QVERIFY(!virtualcam::deviceOpen(kNode));
}

QTEST_MAIN(tst_Lifecycle)
#include "tst_lifecycle.moc"
