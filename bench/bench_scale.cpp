// SPDX-License-Identifier: Apache-2.0
// 1, 4 and 8 cameras grabbing at once: 1920x1080 BGRA, the virtual cameras
// paced at 20 fps as real ones are. A host thread takes the frames with
// GetImage every 10 ms. Eight cameras also run beside eight raw V4L2 readers
// with the driver's pause (bench/rawv4l2reader.h), taken from the same way,
// in interleaved rounds. Needs LD_PRELOAD of libvirtualcam.so and
// VCAM_DEVICES naming at least 8 nodes, /dev/video0 to /dev/video7.
#include "benchplugin.h"
#include "benchsupport.h"

#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
#include "rawv4l2reader.h"
#endif

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kHostPollMs = 10;

// Written by one capture thread, read by the host thread between windows.
struct CameraFigures {
    // The slot adds one after storing the CPU time, and the benchmark reads this count before that
    // time. A frame landing between the two reads can therefore shift the CPU time by that frame,
    // but a counted frame is never missing from it.
    std::atomic<int> frames{0};
    // Running CPU total of the capture thread, in seconds, sampled at its latest frame. The
    // difference of two samples covers whole passes, wherever the window's edges fall.
    std::atomic<double> cpuAtLastFrame{0};
};

// The host's side: a timer on the host thread that takes a frame from every
// source every 10 ms (takeAll answers how many it got), and one measured
// window of it.
class HostPoll
{
public:
    // Seconds of wall time and of process CPU time, and the frames taken from all sources
    // together.
    struct Window {
        double wall = 0, process = 0;
        int taken = 0;
    };

    // The timer starts here but fires only while this thread runs an event loop, so takeAll is
    // called inside runEventLoop. Whatever takeAll refers to must outlive this object.
    explicit HostPoll(std::function<int()> takeAll)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, takeAll] { taken += takeAll(); });
        timer.start(kHostPollMs);
    }

    // Lets it run for ms; its figures, also as the iteration's time and
    // counters.
    Window measure(benchmark::State &state, int ms, int count)
    {
        // Drops the frames taken while the sources settled. A plain int is enough, as the timer's
        // slot runs on the thread that calls measure().
        taken = 0;
        const double wall0 = bench::wallSeconds();
        const double process0 = bench::processCpuSeconds();
        bench::runEventLoop(ms);
        Window w;
        w.wall = bench::wallSeconds() - wall0;
        w.process = bench::processCpuSeconds() - process0;
        w.taken = taken;
        state.SetIterationTime(w.wall);
        // Per source: 960 frames taken from 8 cameras in 6 s give 960 / 6 / 8 = 20.
        state.counters["getimage_per_s"] = w.taken / w.wall / count;
        // CPU seconds per wall second is the average number of busy cores: 2.4 s over a 6 s window
        // is 0.4 cores, or 0.05 for each of 8 cameras.
        state.counters["process_cores_per_camera"] = w.process / w.wall / count;
        state.counters["process_cores"] = w.process / w.wall;
        return w;
    }

private:
    QTimer timer;
    int taken = 0;
};

// Opens all cameras before starting any, lets them settle, then compares each camera's figures
// before and after a window of host polling. Setup and teardown stay outside the reported time.
void grabAtOnce(benchmark::State &state, int count)
{
    CameraInterface *factory = bench::pluginFactory();
    if (!factory) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    std::vector<std::unique_ptr<CameraInterface>> cameras;
    // Held by pointer because the slots keep the address of their entry, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<CameraFigures>> figures;
    for (int i = 0; i < count; ++i) {
        const QString node = QStringLiteral("/dev/video%1").arg(i);
        cameras.emplace_back(factory->CreateNewCamera(
            PluginHost::descriptorFor(QByteArray("SCALE-") + QByteArray::number(i), node)));
        CameraInterface *camera = cameras.back().get();
        figures.push_back(std::make_unique<CameraFigures>());
        CameraFigures *f = figures.back().get();
        // Without a context object the lambda runs directly on the emitting thread, so
        // threadCpuSeconds() reads the clock of the capture thread, not the host's.
        QObject::connect(camera, &CameraInterface::sigCaptureCompleted, [f](const cv::Mat &) {
            f->cpuAtLastFrame = bench::threadCpuSeconds();
            ++f->frames;
        });
        camera->SetColor(true);
        if (!camera->CameraOpen()) {
            state.SkipWithError("cannot open a virtual camera (VCAM_DEVICES?)");
            return;
        }
    }
    int width = 0, height = 0;
    cameras.front()->GetImageResolution(width, height);
    // One buffer serves every camera in turn, since the frames are only copied and never looked
    // at. It is sized from the first camera, so no other may deliver larger frames.
    std::unique_ptr<unsigned char[]> out(new unsigned char[size_t(width) * size_t(height) * 4]);
    auto poll = std::make_unique<HostPoll>([&] {
        int taken = 0;
        for (const auto &camera : cameras)
            taken += camera->GetImage(out.get()) ? 1 : 0;
        return taken;
    });
    for (const auto &camera : cameras)
        camera->CameraStart();
    // Two seconds for all cameras to reach their pace; the poll already runs, as it will in the
    // window.
    bench::runEventLoop(2000);

    const int seconds = bench::envInt("BENCH_SCALE_S", 6);
    for (auto _ : state) {
        std::vector<int> frames0;
        std::vector<double> cpu0;
        for (const auto &f : figures) {
            frames0.push_back(f->frames);
            cpu0.push_back(f->cpuAtLastFrame);
        }
        const double wall = poll->measure(state, seconds * 1000, count).wall;

        // Starts above any real rate, so the first camera replaces it.
        double minFps = 1e9, sumFps = 0;
        std::vector<double> cpuPerFrame;
        for (size_t i = 0; i < figures.size(); ++i) {
            const int frames = figures[i]->frames - frames0[i];
            const double fps = frames / wall;
            minFps = std::min(minFps, fps);
            sumFps += fps;
            // A camera that delivered nothing has no cost per frame and would divide by zero. It
            // still pulls fps_min down to 0.
            if (frames > 0)
                cpuPerFrame.push_back((figures[i]->cpuAtLastFrame - cpu0[i]) * 1e3 / frames);
        }
        state.counters["fps_per_camera"] = sumFps / count;
        state.counters["fps_min"] = minFps;
        state.counters["capture_cpu_ms_per_frame"] = bench::median(cpuPerFrame);
        // Milliseconds per frame times frames per second: 5 ms at 20 fps is 5 * 1e-3 * 20 = 0.1
        // cores.
        state.counters["capture_cores_per_camera"] =
            bench::median(cpuPerFrame) * 1e-3 * sumFps / count;
    }
    // The poll goes first: its lambda refers to the cameras and the buffer, and no tick may reach
    // a closed or deleted camera.
    poll.reset();
    for (const auto &camera : cameras)
        camera->CameraClose();
    cameras.clear();
    // No event loop runs between two benchmarks, so objects handed to deleteLater() are deleted
    // here rather than lingering into the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
// The counterpart of grabAtOnce for the raw readers. It reports only the counters
// HostPoll::measure sets, so those are the ones to compare between the two.
void rawAtOnce(benchmark::State &state, int count)
{
    std::vector<std::unique_ptr<bench::RawV4l2Reader>> readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back(
            std::make_unique<bench::RawV4l2Reader>("/dev/video" + std::to_string(i), 4, true));
        if (!readers.back()->start()) {
            state.SkipWithError("cannot open a virtual camera (VCAM_DEVICES?)");
            return;
        }
    }
    // The size is read from a reader that has already started, and the buffer is shared as in
    // grabAtOnce.
    std::unique_ptr<unsigned char[]> out(
        new unsigned char[size_t(readers.front()->width) * size_t(readers.front()->height) * 4]);
    auto poll = std::make_unique<HostPoll>([&] {
        int taken = 0;
        for (const auto &reader : readers)
            taken += reader->get(out.get()) ? 1 : 0;
        return taken;
    });
    bench::runEventLoop(2000);

    const int seconds = bench::envInt("BENCH_SCALE_S", 6);
    for (auto _ : state)
        poll->measure(state, seconds * 1000, count);
    // As above, the timer must stop before the readers it polls are destroyed.
    poll.reset();
    readers.clear();
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    // Takes the benchmark flags out of argv before Qt sees the rest. The application object must
    // exist before any HostPoll timer or event loop runs.
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    bench::addMallocContext();
    for (int count : {1, 4, 8})
        benchmark::RegisterBenchmark(
            ("Scale/1920x1080_bgra_20fps/cameras:" + std::to_string(count)).c_str(), grabAtOnce,
            count)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    // Registration order is run order by default: driver round 1, raw round 1, driver round 2 and
    // so on, so a slow drift of the machine touches both alike.
    const int rounds = bench::envInt("BENCH_ROUNDS", 3);
    for (int round = 1; round <= rounds; ++round) {
        const std::string tail = "/cameras:8/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(("Scale/1920x1080_bgra_20fps/driver" + tail).c_str(),
                                     grabAtOnce, 8)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
        benchmark::RegisterBenchmark(("Scale/1920x1080_bgra_20fps/raw" + tail).c_str(), rawAtOnce,
                                     8)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
