// SPDX-License-Identifier: Apache-2.0
// A small host for the soak: loads the plug-in as a host application does,
// grabs from two cameras for a given time, takes frames by GetImage and by
// the signal, reads CheckFPS once a second, and prints its resident memory
// once a minute. Meant to run inside udevsandbox with the virtual camera
// preloaded (tests/soak/soak.sh), so that the watchdogs' scans find the
// cameras' udev records.
//
//   soakhost [minutes]     default 10
#include "camerainterface.h"
#include "ownedhandles.h"
#include "udevfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPluginLoader>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kCameras = 2;
constexpr int kGetImageIntervalMs = 40;
constexpr int kFpsIntervalMs = 1000;
constexpr int kReportIntervalMs = 60 * 1000;

// Resident memory in kB, or -1 if the status file cannot be read or has no VmRSS line. From
// "VmRSS:   51234 kB" the prefix is cut, the rest trimmed and split at spaces, and the first part
// gives 51234.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Tallies for one camera. The frame signal may arrive on the capture thread, so signalled is
// atomic; copied and counted change only in timer handlers on the main thread.
struct Grabber {
    CameraInterface *camera = nullptr;
    std::vector<unsigned char> buffer;
    std::atomic<long> signalled{0};
    long copied = 0;
    long counted = 0;  // by CheckFPS
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    if (minutes <= 0) {
        std::fprintf(stderr, "soakhost: minutes must be a positive number\n");
        return 2;
    }

    QPluginLoader loader(QStringLiteral(ANALOGCAMERA_PLUGIN_PATH));
    auto *factory = qobject_cast<CameraInterface *>(loader.instance());
    if (!factory) {
        std::fprintf(stderr, "soakhost: %s\n", qPrintable(loader.errorString()));
        return 1;
    }

    UdevFixture fixture(QStringLiteral("/run/udev/data"), QStringLiteral("/dev/v4l/by-id"),
                        QStringLiteral("/dev"));
    for (int i = 0; i < kCameras; ++i) {
        // Made by a path the virtual camera does not serve (it matches its
        // paths literally), so that the real file gets created.
        const QByteArray placeholder = "/dev/./video" + QByteArray::number(i);
        // Made, and closed at once.
        UniqueFd(::open(placeholder.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        UdevCamera entry;
        entry.device.model = QStringLiteral("Soak WebCam");
        entry.device.serial = QStringLiteral("Soak_WebCam_%1").arg(i);
        entry.node = QStringLiteral("video%1").arg(i);
        if (fixture.addCamera(entry).isEmpty()) {
            std::fprintf(stderr, "soakhost: cannot write the udev records (not in udevsandbox?)\n");
            return 1;
        }
    }

    const QVector<_cameraInfo> found = factory->FindCameras();
    if (found.size() != kCameras) {
        std::fprintf(stderr, "soakhost: %d cameras found, %d expected\n", int(found.size()),
                     kCameras);
        return 1;
    }

    std::vector<std::unique_ptr<Grabber>> grabbers;
    for (const _cameraInfo &info : found) {
        auto grabber = std::make_unique<Grabber>();
        grabber->camera = factory->CreateNewCamera(info);
        Grabber *raw = grabber.get();
        QObject::connect(grabber->camera, &CameraInterface::sigCaptureCompleted,
                         [raw](const cv::Mat &) { ++raw->signalled; });
        QObject::connect(grabber->camera, &CameraInterface::sigCameraLost, [&info] {
            std::fprintf(stderr, "soakhost: camera %s reported lost\n", info.serial);
        });
        grabber->camera->SetColor(true);
        if (!grabber->camera->CameraOpen()) {
            std::fprintf(stderr, "soakhost: %s does not open\n", info.serial);
            return 1;
        }
        int width = 0, height = 0;
        grabber->camera->GetImageResolution(width, height);
        grabber->buffer.resize(size_t(width) * size_t(height) * 4);
        grabber->camera->CameraStart();
        std::printf("soak: %s at %dx%d\n", info.serial, width, height);
        grabbers.push_back(std::move(grabber));
    }

    QElapsedTimer clock;
    clock.start();
    QTimer take;
    QObject::connect(&take, &QTimer::timeout, [&] {
        for (auto &g : grabbers)
            g->copied += g->camera->GetImage(g->buffer.data()) ? 1 : 0;
    });
    take.start(kGetImageIntervalMs);
    QTimer fps;
    QObject::connect(&fps, &QTimer::timeout, [&] {
        for (auto &g : grabbers) {
            int frames = 0;
            g->camera->CheckFPS(frames);
            g->counted += frames;
        }
    });
    fps.start(kFpsIntervalMs);

    int minute = 0;
    std::printf("soak: minute 0 rss_kb %ld\n", residentKb());
    std::fflush(stdout);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        ++minute;
        long signalled = 0, copied = 0;
        for (auto &g : grabbers) {
            signalled += g->signalled;
            copied += g->copied;
        }
        std::printf("soak: minute %d rss_kb %ld frames_signalled %ld frames_copied %ld\n", minute,
                    residentKb(), signalled, copied);
        std::fflush(stdout);
        if (minute >= minutes)
            app.quit();
    });
    report.start(kReportIntervalMs);
    app.exec();

    int status = 0;
    for (auto &g : grabbers) {
        g->camera->CameraClose();
        // A camera that stopped delivering would make the memory figures
        // meaningless.
        if (g->signalled == 0 || g->counted == 0) {
            std::fprintf(stderr, "soakhost: a camera delivered no frames\n");
            status = 1;
        }
        delete g->camera;
    }
    std::printf("soak: done after %lld s\n", clock.elapsed() / 1000);
    return status;
}
