// SPDX-License-Identifier: Apache-2.0
// Random operation sequences on four virtual cameras through the plug-in, as
// a host could send them, while the cameras are unplugged, replugged and send
// broken frames. After every step the frame hand-off must still hold:
//   - GetImage never writes past a buffer sized by the rule fixed at open;
//   - it copies each published frame at most once, and leaves the memory
//     alone when it answers false;
//   - a copied frame is a whole frame: when every frame the copy can come
//     from was published whole in the open's colour mode, its sequence blocks
//     decode and name one of those frames;
//   - CheckFPS's counts add up to the frames signalled;
//   - the watchdog's lost and restart signals alternate.
// At the end no thread of ours is left. The run is replayable from the seed
// and step count it prints (STRESS_SEED, STRESS_STEPS).
#include "cameratest.h"
#include "guardedbuffer.h"
#include "ownedhandles.h"
#include "udevfixture.h"
#include "udevsandboxplaces.h"
#include "virtualcamcontrol.h"
#include "virtualcampattern.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kCameras = 4;
constexpr quint32 kDefaultSeed = 20240611;
constexpr int kDefaultSteps = 1500;
// The virtual camera looks at its switch files every 20 ms.
constexpr int kSwitchSettleMs = 50;
constexpr int kThreadsGoneWaitMs = 20000;
constexpr int kOperationsKept = 24;

// One frame as the signal carried it, recorded on the capture thread.
struct Published {
    int session;
    int sequence;  // -1 when its pattern did not decode
    int channels;
    int width;
    int height;
};

// Everything the test knows about one camera object.
struct Camera {
    QString node;    // "/dev/videoN"
    QString device;  // "videoN", the switch directory
    QString serial;
    CameraInterface *object = nullptr;

    // Host-side model of the object's state.
    bool threadExists = false;  // open, grabbing or stopping
    bool everOpened = false;
    bool colourAtOpen = false;
    int width = 0;
    int height = 0;
    int session = 0;           // counts successful opens
    int lastCopiedIndex = -1;  // in published
    int sizeCheckedUpTo = 0;
    bool unplugged = false;

    int trueGetImages = 0;
    qint64 fpsTotal = 0;
    int lostSignals = 0;
    int restartSignals = 0;

    // Written on the capture thread by the frame signal.
    std::mutex mutex;                  // visible to ThreadSanitizer, unlike QMutex's contended path
    std::vector<Published> published;  // guarded by mutex
    std::atomic<int> currentSession{0};
    QMetaObject::Connection connection;

    int publishedCount()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return int(published.size());
    }
};

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

QStringList threadNames()
{
    QStringList names;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

quint32 envNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

}  // namespace

class tst_Stress : public CameraTest
{
    Q_OBJECT

public:
    tst_Stress() : CameraTest(QByteArray(), Places::UdevSandbox) {}

private Q_SLOTS:
    void randomOperations();

private:
    void step(Camera &camera);
    void checkGetImage(Camera &camera);
    void checkFps(Camera &camera);
    void afterOpen(Camera &camera, bool opened);
    void setUnplugged(Camera &camera, bool unplugged);
    void note(const Camera &camera, const QString &what);
    QString history() const;

    std::unique_ptr<UdevFixture> fixture;
    std::array<std::unique_ptr<Camera>, kCameras> cameras;
    QRandomGenerator random;
    std::deque<QString> operations;
    int stepNumber = 0;
};

void tst_Stress::note(const Camera &camera, const QString &what)
{
    operations.push_back(QStringLiteral("step %1 %2: %3").arg(stepNumber).arg(camera.device, what));
    if (operations.size() > size_t(kOperationsKept))
        operations.pop_front();
}

QString tst_Stress::history() const
{
    QStringList lines;
    for (const QString &line : operations)
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

void tst_Stress::setUnplugged(Camera &camera, bool unplugged)
{
    if (unplugged) {
        QVERIFY(virtualcam::setSwitch(QStringLiteral("unplug"), camera.device));
        QVERIFY(fixture->removeCamera(camera.serial));
    } else {
        virtualcam::clearSwitch(QStringLiteral("unplug"), camera.device);
        QVERIFY(fixture->replugCamera(camera.serial));
    }
    camera.unplugged = unplugged;
    // So that the next open meets the device as the model has it.
    QTest::qWait(kSwitchSettleMs);
}

void tst_Stress::afterOpen(Camera &camera, bool opened)
{
    // An open closes first, whatever its outcome.
    camera.threadExists = opened;
    if (!opened)
        return;
    camera.everOpened = true;
    camera.colourAtOpen = camera.object->GetColor();
    camera.object->GetImageResolution(camera.width, camera.height);
    ++camera.session;
    camera.currentSession = camera.session;
}

void tst_Stress::checkFps(Camera &camera)
{
    // The driver counts a frame just before it signals it.
    const int before = camera.publishedCount();
    int frames = -1;
    const bool answer = camera.object->CheckFPS(frames);
    const int after = camera.publishedCount();
    QVERIFY2(answer == (frames != 0), qPrintable(history()));
    camera.fpsTotal += frames;
    QVERIFY2(camera.fpsTotal >= before && camera.fpsTotal <= after + 1,
             qPrintable(QStringLiteral("CheckFPS total %1, signalled %2..%3\n%4")
                            .arg(camera.fpsTotal)
                            .arg(before)
                            .arg(after)
                            .arg(history())));
}

void tst_Stress::checkGetImage(Camera &camera)
{
    const int frameBytes =
        camera.everOpened ? camera.width * camera.height * (camera.colourAtOpen ? 4 : 1) : 0;
    GuardedBuffer buffer(static_cast<size_t>(frameBytes));

    const int before = camera.publishedCount();
    const bool copied = camera.object->GetImage(buffer.data.data());
    const int after = camera.publishedCount();

    const std::ptrdiff_t pastFrame = buffer.firstGuardWritten();
    if (pastFrame >= 0)
        QFAIL(qPrintable(QStringLiteral("GetImage wrote past %1 bytes, at %2\n%3")
                             .arg(frameBytes)
                             .arg(pastFrame)
                             .arg(history())));
    if (!copied) {
        QVERIFY2(buffer.untouched(),
                 qPrintable(QStringLiteral("GetImage false but wrote\n") + history()));
        return;
    }
    QVERIFY2(camera.everOpened,
             qPrintable(QStringLiteral("a frame before any open\n") + history()));
    ++camera.trueGetImages;
    QVERIFY2(camera.trueGetImages <= after,
             qPrintable(QStringLiteral("%1 frames copied, %2 signalled\n%3")
                            .arg(camera.trueGetImages)
                            .arg(after)
                            .arg(history())));

    // The copy is the latest frame at the moment GetImage held the lock:
    // one of published[before - 1 .. after - 1].
    std::vector<Published> candidates;
    {
        std::lock_guard<std::mutex> locker(camera.mutex);
        for (int i = qMax(before - 1, 0); i < after; ++i)
            candidates.push_back(camera.published[size_t(i)]);
    }
    const int wantChannels = camera.colourAtOpen ? 4 : 1;
    const bool allWhole =
        !candidates.empty()
        && std::all_of(candidates.begin(), candidates.end(), [&](const Published &p) {
               return p.session == camera.session && p.sequence >= 0 && p.channels == wantChannels;
           });
    if (!allWhole)
        return;
    const int sequence =
        vcampattern::decodeSequence(buffer.data.data(), camera.width, camera.height, wantChannels);
    QVERIFY2(sequence >= 0, qPrintable(QStringLiteral("a torn frame\n") + history()));
    // A garbage frame repeats the previous pixels, so a sequence can be
    // signalled twice; the latest frame that shows it is the one copied.
    int index = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].sequence == sequence)
            index = qMax(before - 1, 0) + int(i);
    }
    QVERIFY2(index >= 0,
             qPrintable(QStringLiteral("copied sequence %1 was not among the frames signalled\n%2")
                            .arg(sequence)
                            .arg(history())));
    QVERIFY2(index > camera.lastCopiedIndex,
             qPrintable(QStringLiteral("frame %1 copied again after %2\n%3")
                            .arg(index)
                            .arg(camera.lastCopiedIndex)
                            .arg(history())));
    camera.lastCopiedIndex = index;
}

void tst_Stress::step(Camera &camera)
{
    CameraInterface *object = camera.object;
    const int pick = int(random.bounded(100));
    if (pick < 8) {
        note(camera, QStringLiteral("open"));
        const bool opened = object->CameraOpen();
        QVERIFY2(opened == !camera.unplugged, qPrintable(history()));
        afterOpen(camera, opened);
    } else if (pick < 16) {
        note(camera, QStringLiteral("start"));
        QVERIFY(object->CameraStart());
    } else if (pick < 21) {
        note(camera, QStringLiteral("stop"));
        object->CameraStop();
    } else if (pick < 25) {
        note(camera, QStringLiteral("close"));
        object->CameraClose();
        camera.threadExists = false;
    } else if (pick < 29) {
        note(camera, QStringLiteral("restart"));
        QVERIFY(object->CameraRestart());
        afterOpen(camera, !camera.unplugged);
    } else if (pick < 32) {
        note(camera, QStringLiteral("lost"));
        object->CameraLost();
        camera.threadExists = false;
    } else if (pick < 37) {
        const bool on = random.bounded(2) == 1;
        note(camera, QStringLiteral("colour %1").arg(on));
        object->SetColor(on);
    } else if (pick < 45) {
        const int value = int(random.bounded(-200, 6000));
        switch (random.bounded(7)) {
        case 0:
            note(camera, QStringLiteral("expose %1").arg(value));
            object->SetExposeTime(value);
            break;
        case 1:
            note(camera, QStringLiteral("gain %1").arg(value));
            object->SetAdjustPlus(value);
            break;
        case 2:
            note(camera, QStringLiteral("sharp %1").arg(value));
            object->SetSharp(value);
            break;
        case 3:
            note(camera, QStringLiteral("contrast %1").arg(value));
            object->SetContrast(value);
            break;
        case 4:
            note(camera, QStringLiteral("gamma %1").arg(value));
            object->SetGamma(value);
            break;
        case 5:
            note(camera, QStringLiteral("brightness %1").arg(value));
            object->SetParams(QVariant(value), SET_PARAMS_BRIGHTNESS);
            break;
        default: {
            note(camera, QStringLiteral("settings %1").arg(value));
            QJsonObject settings;
            settings.insert(QStringLiteral("gain"), value % 100);
            settings.insert(QStringLiteral("exposetime"), value);
            settings.insert(QStringLiteral("contrast"), value % 64);
            settings.insert(QStringLiteral("gammma"), 72 + value % 400);
            settings.insert(QStringLiteral("WDR"), value % 2 == 0);
            object->InitSetting(settings);
            break;
        }
        }
    } else if (pick < 70) {
        note(camera, QStringLiteral("get image"));
        checkGetImage(camera);
    } else if (pick < 78) {
        note(camera, QStringLiteral("check fps"));
        checkFps(camera);
    } else if (pick < 82) {
        note(camera, camera.unplugged ? QStringLiteral("replug") : QStringLiteral("unplug"));
        setUnplugged(camera, !camera.unplugged);
    } else if (pick < 90) {
        // Broken frames: one mode on, now and then all off.
        static const char *const kFaults[] = {"corrupt", "garbage", "empty", "othersize"};
        const QString fault = QLatin1String(kFaults[random.bounded(4)]);
        if (random.bounded(3) == 0) {
            note(camera, QStringLiteral("faults off"));
            for (const char *name : kFaults)
                virtualcam::clearSwitch(QLatin1String(name), camera.device);
        } else {
            const int every = int(random.bounded(1, 6));
            note(camera, QStringLiteral("%1 every %2").arg(fault).arg(every));
            QVERIFY(virtualcam::setSwitch(fault, camera.device, every));
        }
    } else if (pick < 92) {
        // A camera that goes quiet for a while; an end of the grabbing meanwhile
        // cuts the read's wait short.
        note(camera, QStringLiteral("stall"));
        QVERIFY(virtualcam::setSwitch(QStringLiteral("stall"), camera.device));
        QTest::qWait(int(random.bounded(50, 400)));
        virtualcam::clearSwitch(QStringLiteral("stall"), camera.device);
    } else {
        // Time for frames to flow and for the watchdogs' timers to fire.
        const int ms = int(random.bounded(20, 200));
        note(camera, QStringLiteral("wait %1 ms").arg(ms));
        QTest::qWait(ms);
    }
}

void tst_Stress::randomOperations()
{
    const quint32 seed = envNumber("STRESS_SEED", kDefaultSeed);
    const int steps = int(envNumber("STRESS_STEPS", kDefaultSteps));
    qInfo("stress: seed %u, %d steps (replay with STRESS_SEED=%u STRESS_STEPS=%d)", seed, steps,
          seed, steps);
    random.seed(seed);
    virtualcam::reset();

    fixture = std::make_unique<UdevFixture>(kUdevDir, kByIdDir, kDevDir);

    // OpenCV starts its worker threads on first use and keeps them; let it
    // do so before the count that the end is held to.
    {
        cv::Mat bgr(240, 320, CV_8UC3, cv::Scalar(1, 2, 3)), out;
        cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
        cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
    }
    const int threadsBefore = threadCount();

    for (int i = 0; i < kCameras; ++i) {
        auto camera = std::make_unique<Camera>();
        camera->device = QStringLiteral("video%1").arg(i);
        camera->node = QStringLiteral("/dev/") + camera->device;
        camera->serial = QStringLiteral("Stress_WebCam_%1").arg(i);
        // The node placeholder, made by a path the virtual camera does not
        // serve (it matches its paths literally); it stays through unplugs,
        // which take the record and the link away.
        const QByteArray placeholder = "/dev/./" + camera->device.toUtf8();
        const UniqueFd fd(::open(placeholder.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        QVERIFY2(fd.valid(), placeholder.constData());
        UdevCamera entry;
        entry.device.model = QStringLiteral("Stress WebCam");
        entry.device.serial = camera->serial;
        entry.node = camera->device;
        QVERIFY(!fixture->addCamera(entry).isEmpty());
        camera->object = factory->CreateNewCamera(
            PluginHost::descriptorFor(camera->serial.toUtf8(), camera->node));
        QVERIFY(camera->object);
        Camera *raw = camera.get();
        camera->connection = QObject::connect(
            camera->object, &CameraInterface::sigCaptureCompleted, [raw](const cv::Mat &frame) {
                const int sequence = vcampattern::decodeSequence(frame.data, frame.cols, frame.rows,
                                                                 frame.channels(), frame.step);
                std::lock_guard<std::mutex> locker(raw->mutex);
                raw->published.push_back(
                    {raw->currentSession, sequence, frame.channels(), frame.cols, frame.rows});
            });
        QObject::connect(camera->object, &CameraInterface::sigCameraLost,
                         [raw] { ++raw->lostSignals; });
        QObject::connect(camera->object, &CameraInterface::sigCameraRestart,
                         [raw] { ++raw->restartSignals; });
        cameras[size_t(i)] = std::move(camera);
    }

    QElapsedTimer clock;
    clock.start();
    for (stepNumber = 0; stepNumber < steps; ++stepNumber) {
        Camera &camera = *cameras[random.bounded(kCameras)];
        step(camera);
        if (QTest::currentTestFailed())
            return;
        // Let deferred deletions and the watchdogs run between steps.
        QCoreApplication::processEvents();

        for (const auto &each : cameras) {
            QVERIFY2(each->lostSignals == each->restartSignals
                         || each->lostSignals == each->restartSignals + 1,
                     qPrintable(QStringLiteral("%1: %2 lost, %3 restart signals\n%4")
                                    .arg(each->device)
                                    .arg(each->lostSignals)
                                    .arg(each->restartSignals)
                                    .arg(history())));
            // The driver hands out only frames of the size it was opened at.
            std::lock_guard<std::mutex> locker(each->mutex);
            for (; each->sizeCheckedUpTo < int(each->published.size()); ++each->sizeCheckedUpTo) {
                const Published &p = each->published[size_t(each->sizeCheckedUpTo)];
                QVERIFY2(p.width == each->width && p.height == each->height,
                         qPrintable(QStringLiteral("%1: a %2x%3 frame from a %4x%5 open\n%6")
                                        .arg(each->device)
                                        .arg(p.width)
                                        .arg(p.height)
                                        .arg(each->width)
                                        .arg(each->height)
                                        .arg(history())));
            }
        }
        if ((stepNumber + 1) % 1000 == 0)
            qInfo("stress: %d steps, %lld s", stepNumber + 1, clock.elapsed() / 1000);
    }

    int totalFrames = 0, totalCopies = 0, totalLost = 0;
    for (const auto &camera : cameras) {
        camera->object->CameraClose();
        QObject::disconnect(camera->connection);
        totalFrames += camera->publishedCount();
        totalCopies += camera->trueGetImages;
        totalLost += camera->lostSignals;
        delete camera->object;
        camera->object = nullptr;
    }
    qInfo("stress: %d steps in %lld s; %d frames signalled, %d copied, %d loss signals", steps,
          clock.elapsed() / 1000, totalFrames, totalCopies, totalLost);

    // The virtual camera's producers stop with their streams; deferred
    // deletions run in the event loop.
    QElapsedTimer waited;
    waited.start();
    while (threadCount() > threadsBefore && waited.elapsed() < kThreadsGoneWaitMs)
        QTest::qWait(20);
    QVERIFY2(threadCount() <= threadsBefore,
             qPrintable(QStringLiteral("%1 threads left, %2 before: %3")
                            .arg(threadCount())
                            .arg(threadsBefore)
                            .arg(threadNames().join(QLatin1Char(' ')))));
    virtualcam::reset();
}

QTEST_GUILESS_MAIN(tst_Stress)
#include "tst_stress.moc"
