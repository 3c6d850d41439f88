// SPDX-License-Identifier: Apache-2.0
// Host-thread time taken by the connection watchdogs of 1, 4 and 16 camera
// objects: each runs a full discovery scan once a second on the thread that
// made it. Runs inside tests/sandbox's udevsandbox, with a udev database at
// the driver's real paths (/run/udev/data, /dev/v4l/by-id): 50 USB records,
// 16 of them the watched cameras with their links and nodes.
#include "benchplugin.h"
#include "benchsupport.h"
#include "udevfixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRecords = 50;
constexpr int kCameras = 16;

QString serialOf(int i)
{
    return QStringLiteral("Acme_%1").arg(i, 4, 10, QLatin1Char('0'));
}

bool buildDatabase()
{
    static bool built = false;
    if (built)
        return true;
    if (!QFileInfo(QStringLiteral("/run/udev/data")).isWritable())
        return false;
    UdevFixture fixture(QStringLiteral("/run/udev/data"), QStringLiteral("/dev/v4l/by-id"),
                        QStringLiteral("/dev"));
    for (int i = 0; i < kRecords; ++i) {
        UdevCamera camera;
        camera.device.serial = serialOf(i);
        camera.node = QStringLiteral("video%1").arg(2 * i);
        if (i < kCameras) {
            camera.device.model = QStringLiteral("HD WebCam");
            if (fixture.addCamera(camera).isEmpty())
                return false;
        } else {
            camera.device.model = QStringLiteral("USB Receiver");
            camera.device.interfaces = QStringLiteral(":030101:030102:");
            if (fixture.addDevice(camera.device).isEmpty())
                return false;
        }
    }
    built = true;
    return true;
}

void watchdogs(benchmark::State &state, int objects)
{
    CameraInterface *factory = bench::pluginFactory();
    if (!factory || !buildDatabase()) {
        state.SkipWithError(factory ? "needs a writable /run/udev/data: run inside udevsandbox"
                                    : "cannot load the plug-in");
        return;
    }
    if (factory->FindCameras().size() != kCameras) {
        state.SkipWithError("the scan does not list the fixture's cameras");
        return;
    }
    const int seconds = bench::envInt("BENCH_WATCHDOG_S", 5);
    std::vector<std::unique_ptr<CameraInterface>> cameras;
    for (int i = 0; i < objects; ++i)
        cameras.emplace_back(factory->CreateNewCamera(PluginHost::descriptorFor(
            serialOf(i).toUtf8(), QStringLiteral("/dev/video%1").arg(2 * i))));
    // The watchdog timers are the factory's children; counting their ticks
    // tells how many scans the window held.
    int ticks = 0;
    for (QTimer *timer : factory->findChildren<QTimer *>())
        QObject::connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
    int lost = 0;
    for (const auto &camera : cameras)
        QObject::connect(camera.get(), &CameraInterface::sigCameraLost, [&lost] { ++lost; });
    // Past the first tick, which comes a second after creation.
    bench::runEventLoop(1500);
    for (auto _ : state) {
        ticks = 0;
        const double wall0 = bench::wallSeconds();
        const double cpu0 = bench::threadCpuSeconds();
        bench::runEventLoop(seconds * 1000);
        const double cpu = bench::threadCpuSeconds() - cpu0;
        const double wall = bench::wallSeconds() - wall0;
        state.SetIterationTime(wall);
        state.counters["host_ms_per_s"] = cpu * 1e3 / wall;
        state.counters["host_share"] = cpu / wall;
        state.counters["scans_per_s"] = ticks / wall;
        state.counters["ms_per_scan"] = ticks ? cpu * 1e3 / ticks : 0;
    }
    if (lost)
        state.SkipWithError("a watched camera was reported lost");
    cameras.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::AddCustomContext("udev_records", std::to_string(kRecords));
    benchmark::AddCustomContext("udev_cameras", std::to_string(kCameras));
    benchmark::AddCustomContext("TZ", bench::envString("TZ", "unset"));
    for (int objects : {1, 4, 16})
        benchmark::RegisterBenchmark(("Watchdog/objects:" + std::to_string(objects)).c_str(),
                                     watchdogs, objects)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
