// SPDX-License-Identifier: Apache-2.0
// One discovery scan (scanUsbCameras) over a udev database of 5, 50 and 500
// records with their by-id links, built on tmpfs as /run/udev/data and /dev
// are on a real machine. Two shapes: every record a camera with its link
// (the most work per record: one by-id listing each), and two cameras among
// other USB devices (the usual machine), also as twins without a serial
// number (one by-id name, a by-path listing each).
#include "benchsupport.h"
#include "udevfixture.h"
#include "udevscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

namespace {

struct Tree {
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<UdevFixture> fixture;
};

QString fixtureBase()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
}

// Built once per shape and kept for the process, since Google Benchmark calls
// a benchmark function several times while it settles the iteration count.
UdevFixture *tree(int records, int cameras, bool twins)
{
    static std::map<std::tuple<int, int, bool>, Tree> trees;
    Tree &t = trees[{records, cameras, twins}];
    if (t.fixture)
        return t.fixture.get();
    t.root = std::make_unique<QTemporaryDir>(fixtureBase() + QStringLiteral("/bench_scan-XXXXXX"));
    if (!t.root->isValid())
        return nullptr;
    t.fixture = std::make_unique<UdevFixture>(t.root->filePath(QStringLiteral("data")),
                                              t.root->filePath(QStringLiteral("by-id")),
                                              t.root->filePath(QStringLiteral("dev")));
    for (int i = 0; i < records; ++i) {
        UdevCamera camera;
        camera.device.serial = QStringLiteral("Acme_%1").arg(i, 4, 10, QLatin1Char('0'));
        if (twins && i < cameras) {
            camera.device.serial = QStringLiteral("Acme_HD_WebCam");
            camera.device.hasSerialNumber = false;
        }
        // Several records share a time, so the name order is exercised too.
        camera.device.mtimeMs = 1700000000000 + (i % 7) * 1000;
        camera.node = QStringLiteral("video%1").arg(2 * i);
        if (i < cameras) {
            camera.device.model = QStringLiteral("HD WebCam");
            if (t.fixture->addCamera(camera).isEmpty())
                return nullptr;
        } else {
            camera.device.model = QStringLiteral("USB Receiver");
            camera.device.interfaces = QStringLiteral(":030101:030102:");
            if (t.fixture->addDevice(camera.device).isEmpty())
                return nullptr;
        }
    }
    return t.fixture.get();
}

void scan(benchmark::State &state, int records, int cameras, bool twins)
{
    UdevFixture *fixture = tree(records, cameras, twins);
    if (!fixture) {
        state.SkipWithError("cannot build the udev fixture");
        return;
    }
    const QString dataDir = fixture->udevDataDir();
    const QString byIdDir = fixture->byIdDir();
    const QString byPathDir = fixture->byPathDir();
    int found = 0;
    for (auto _ : state) {
        const QVector<_cameraInfo> list = scanUsbCameras(dataDir, byIdDir, byPathDir);
        found = list.size();
        benchmark::DoNotOptimize(list.constData());
    }
    if (found != cameras)
        state.SkipWithError("the scan did not find every camera of the fixture");
    state.counters["cameras"] = cameras;
    state.counters["per_record"] = benchmark::Counter(
        records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::AddCustomContext("fixture_base", fixtureBase().toStdString());
    benchmark::AddCustomContext("TZ", bench::envString("TZ", "unset"));
    for (int records : {5, 50, 500}) {
        for (int cameras : {records, 2}) {
            const std::string name =
                "Scan/records:" + std::to_string(records) + "/cameras:" + std::to_string(cameras);
            benchmark::RegisterBenchmark(name.c_str(), scan, records, cameras, false)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.5);
        }
    }
    benchmark::RegisterBenchmark("Scan/records:50/cameras:2/twins", scan, 50, 2, true)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
