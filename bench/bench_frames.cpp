// SPDX-License-Identifier: Apache-2.0
// The frame path: the plug-in against the OpenCV loop a user would write to
// hand frames to another thread, on the virtual camera in unpaced mode; and
// the hand-off of one frame (GetImage) against memcpy.
//
// One process serves one frame size, the one the virtual camera offers
// (VCAM_SIZES holds one size, so the driver's "largest size" is that one).
// bench/run.sh runs it once per size. Needs LD_PRELOAD of libvirtualcam.so,
// VCAM_DEVICES=/dev/video0 and VCAM_UNPACED=1.
#include "benchplugin.h"
#include "benchsupport.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

const std::string kNode = "/dev/video0";
// Frames a source delivers before the measured ones: the first reads, the
// allocator and the caches settle.
constexpr int kWarmupFrames = 5;
// A measured window that takes longer than this is reported as an error.
constexpr double kWindowTimeoutS = 120;
// Between a frame's publication and a timed hand-off: the pass has left the
// lock and sleeps, so the hand-off measures the copy, not a wait.
constexpr useconds_t kAfterPublishUs = 5000;

enum class Kind { Driver, Plain, PlainPaused, ReadOnly, ReadOnlyPaused };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Driver:
        return "driver";
    case Kind::Plain:
        return "plain";
    case Kind::PlainPaused:
        return "plain_paused";
    case Kind::ReadOnly:
        return "read_only";
    case Kind::ReadOnlyPaused:
        return "read_only_paused";
    }
    return "?";
}

// Counts published frames and takes snapshots on the publishing thread, at
// the same point of the pass for every source: inside the frame lock, after
// the copy into the buffer. Whole passes lie between two snapshots.
class FrameWindow
{
public:
    FrameWindow(int warmup, int frames) : warmup(warmup), frames(frames) {}

    void onFrame()
    {
        const int k = ++seen;
        if (k == 1)
            publisher.store(pthread_self());
        if (k == warmup)
            first = bench::Snapshot::now();
        if (k == warmup + frames) {
            last = bench::Snapshot::now();
            done.store(true);
        }
        published.release();
    }

    bool complete() const { return done.load(); }
    int publishedFrames() const { return seen.load(); }
    pthread_t publishingThread() const { return publisher.load(); }

    const int warmup;
    const int frames;
    bench::Snapshot first, last;  // written before done is set
    QSemaphore published;

private:
    std::atomic<int> seen{0};
    std::atomic<bool> done{false};
    std::atomic<pthread_t> publisher{};
};

class FrameSource
{
public:
    virtual ~FrameSource() = default;
    virtual bool start(bool colour, FrameWindow *window) = 0;
    virtual void stop() = 0;
    virtual bool get(unsigned char *buffer) = 0;
    virtual size_t bufferBytes() const = 0;
};

// The plug-in as a host drives it: open, start, frames through the signal
// (connected directly, so the receiver runs inside the pass) and GetImage.
class DriverSource : public FrameSource
{
public:
    explicit DriverSource(CameraInterface *factory) : factory(factory) {}
    ~DriverSource() override { stop(); }

    bool start(bool colour, FrameWindow *window) override
    {
        camera = factory->CreateNewCamera(
            PluginHost::descriptorFor("BENCH-0001", QString::fromStdString(kNode)));
        camera->SetColor(colour);
        if (!camera->CameraOpen())
            return false;
        int width = 0, height = 0;
        camera->GetImageResolution(width, height);
        bytes = size_t(width) * size_t(height) * (colour ? 4 : 1);
        QObject::connect(camera, &CameraInterface::sigCaptureCompleted,
                         [window](const cv::Mat &) { window->onFrame(); });
        camera->CameraStart();
        return true;
    }

    void stop() override { bench::disposeCamera(camera); }

    bool get(unsigned char *buffer) override { return camera->GetImage(buffer); }
    size_t bufferBytes() const override { return bytes; }

private:
    CameraInterface *factory;
    CameraInterface *camera = nullptr;
    size_t bytes = 0;
};

// What a user writes by hand: a thread that reads, converts in place and
// copies into one buffer under a mutex, and a getter that copies out under
// the same mutex. A new matrix every pass, as the driver makes one.
class PlainSource : public FrameSource
{
public:
    explicit PlainSource(Kind kind) : kind(kind) {}
    ~PlainSource() override { stop(); }

    bool start(bool colour, FrameWindow *window) override
    {
        if (!bench::openLikeTheDriver(capture, kNode))
            return false;
        const size_t pixels = size_t(capture.get(cv::CAP_PROP_FRAME_WIDTH))
                            * size_t(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        handoff.allocate(pixels * (colour ? 4 : 1));
        const int code = colour ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2GRAY;
        thread.start([this, code, window] { loop(code, window); });
        return true;
    }

    void stop() override { thread.stop(); }

    bool get(unsigned char *out) override { return handoff.take(out); }
    size_t bufferBytes() const override { return handoff.bytes(); }

private:
    void loop(int code, FrameWindow *window)
    {
        while (thread.running) {
            cv::Mat frame;
            capture >> frame;
            if (frame.empty())
                continue;
            {
                QMutexLocker locker(&handoff.mutex);
                if (kind != Kind::ReadOnly && kind != Kind::ReadOnlyPaused) {
                    cv::cvtColor(frame, frame, code);
                    std::memcpy(handoff.data(), frame.data, handoff.bytes());
                    handoff.markReady();
                }
                window->onFrame();
            }
            if (kind == Kind::PlainPaused || kind == Kind::ReadOnlyPaused)
                usleep(50 * 1000);
        }
    }

    const Kind kind;
    bench::CaptureLoop thread;
    cv::VideoCapture &capture = thread.capture;
    bench::HandoffBuffer handoff;
};

std::unique_ptr<FrameSource> makeSource(Kind kind)
{
    if (kind == Kind::Driver) {
        CameraInterface *factory = bench::pluginFactory();
        return factory ? std::make_unique<DriverSource>(factory) : nullptr;
    }
    return std::make_unique<PlainSource>(kind);
}

std::string frameSize()
{
    const std::string sizes = bench::envString("VCAM_SIZES", "640x480");
    return sizes.substr(0, sizes.find(','));
}

struct PassFigures {
    std::vector<double> cpuMs, processCpuMs, fps, faults;
};
// By "<colour>/<kind>", over the rounds.
std::map<std::string, PassFigures> passResults;

// Waits for published frames and takes each with get(), as a host thread
// reacting to the signal would.
void consume(FrameSource &source, FrameWindow &window, int &taken)
{
    std::unique_ptr<unsigned char[]> out(new unsigned char[source.bufferBytes()]);
    const double deadline = bench::wallSeconds() + kWindowTimeoutS;
    while (!window.complete() && bench::wallSeconds() < deadline) {
        if (!window.published.tryAcquire(1, 100))
            continue;
        // The driver answers false while the signal is out; the frame stays
        // ready, so look again shortly.
        for (int tries = 0; tries < 100; ++tries) {
            if (source.get(out.get())) {
                ++taken;
                break;
            }
            usleep(200);
        }
    }
}

void framePass(benchmark::State &state, bool colour, Kind kind)
{
    const int frames = bench::envInt("BENCH_FRAMES", 60);
    for (auto _ : state) {
        std::unique_ptr<FrameSource> source = makeSource(kind);
        FrameWindow window(kWarmupFrames, frames);
        if (!source || !source->start(colour, &window)) {
            state.SkipWithError("cannot open the camera (is the virtual camera preloaded?)");
            break;
        }
        int taken = 0;
        consume(*source, window, taken);
        source->stop();
        if (!window.complete()) {
            state.SkipWithError("no frames within the time limit");
            break;
        }
        const double wall = window.last.wall - window.first.wall;
        const double cpuMs = (window.last.threadCpu - window.first.threadCpu) * 1e3 / frames;
        const double processMs = (window.last.processCpu - window.first.processCpu) * 1e3 / frames;
        const double faults = double(window.last.threadFaults - window.first.threadFaults) / frames;
        state.SetIterationTime(wall / frames);
        state.counters["fps"] = frames / wall;
        state.counters["cpu_ms_per_frame"] = cpuMs;
        state.counters["process_cpu_ms_per_frame"] = processMs;
        state.counters["faults_per_frame"] = faults;
        state.counters["taken"] = taken;
        PassFigures &figures =
            passResults[std::string(colour ? "bgra" : "grey") + "/" + kindName(kind)];
        figures.cpuMs.push_back(cpuMs);
        figures.processCpuMs.push_back(processMs);
        figures.fps.push_back(frames / wall);
        figures.faults.push_back(faults);
    }
}

// Medians over the rounds and the ratios driver / plain loop.
void frameRatio(benchmark::State &state, bool colour)
{
    const std::string prefix = std::string(colour ? "bgra" : "grey") + "/";
    for (auto _ : state) {
    }
    const auto figures = [&](Kind kind) -> const PassFigures * {
        const auto it = passResults.find(prefix + kindName(kind));
        return it == passResults.end() || it->second.cpuMs.empty() ? nullptr : &it->second;
    };
    const PassFigures *driver = figures(Kind::Driver);
    const PassFigures *plain = figures(Kind::Plain);
    if (!driver || !plain) {
        state.SkipWithError("needs the driver and plain runs of this size");
        return;
    }
    state.counters["driver_cpu_ms"] = bench::median(driver->cpuMs);
    state.counters["plain_cpu_ms"] = bench::median(plain->cpuMs);
    state.counters["ratio_cpu"] = bench::median(driver->cpuMs) / bench::median(plain->cpuMs);
    state.counters["ratio_process_cpu"] =
        bench::median(driver->processCpuMs) / bench::median(plain->processCpuMs);
    state.counters["driver_fps"] = bench::median(driver->fps);
    state.counters["plain_fps"] = bench::median(plain->fps);
    state.counters["driver_faults"] = bench::median(driver->faults);
    state.counters["plain_faults"] = bench::median(plain->faults);
    if (const PassFigures *paused = figures(Kind::PlainPaused)) {
        state.counters["plain_paused_cpu_ms"] = bench::median(paused->cpuMs);
        state.counters["ratio_cpu_vs_paused"] =
            bench::median(driver->cpuMs) / bench::median(paused->cpuMs);
    }
    if (const PassFigures *read = figures(Kind::ReadOnly))
        state.counters["read_decode_cpu_ms"] = bench::median(read->cpuMs);
    if (const PassFigures *read = figures(Kind::ReadOnlyPaused))
        state.counters["read_decode_paused_cpu_ms"] = bench::median(read->cpuMs);
}

// --- Hand-off of one 1920x1080 BGRA frame --------------------------------

std::map<std::string, std::vector<double>> handoffUs;

// One get() per published frame, timed alone, once the pass has left the lock.
void handoffGet(benchmark::State &state, Kind kind)
{
    std::unique_ptr<FrameSource> source = makeSource(kind);
    FrameWindow window(1, INT_MAX);
    if (!source || !source->start(true, &window)) {
        state.SkipWithError("cannot open the camera");
        return;
    }
    std::unique_ptr<unsigned char[]> out(new unsigned char[source->bufferBytes()]);
    std::memset(out.get(), 0, source->bufferBytes());
    std::vector<double> &times = handoffUs[kind == Kind::Driver ? "getimage" : "plain_get"];
    for (auto _ : state) {
        window.published.acquire(std::max(0, window.published.available()));
        if (!window.published.tryAcquire(1, 10000)) {
            state.SkipWithError("no frame");
            break;
        }
        usleep(kAfterPublishUs);
        const double t0 = bench::wallSeconds();
        const bool copied = source->get(out.get());
        const double t1 = bench::wallSeconds();
        if (!copied) {
            state.SkipWithError("no frame ready after publication");
            break;
        }
        state.SetIterationTime(t1 - t0);
        times.push_back((t1 - t0) * 1e6);
    }
    source->stop();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source->bufferBytes()));
}

constexpr size_t kHandoffBytes = size_t(1920) * 1080 * 4;

// memcpy of a source that another thread has just written, as GetImage finds
// the frame buffer after a pass.
void memcpyFreshSource(benchmark::State &state)
{
    std::unique_ptr<unsigned char[]> frame(new unsigned char[kHandoffBytes]);
    std::unique_ptr<unsigned char[]> source(new unsigned char[kHandoffBytes]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[kHandoffBytes]);
    std::memset(frame.get(), 0x5a, kHandoffBytes);
    std::memset(out.get(), 0, kHandoffBytes);
    QSemaphore request, written;
    std::atomic<bool> quit{false};
    std::thread writer([&] {
        for (;;) {
            request.acquire();
            if (quit)
                return;
            std::memcpy(source.get(), frame.get(), kHandoffBytes);
            written.release();
        }
    });
    std::vector<double> &times = handoffUs["memcpy_fresh"];
    for (auto _ : state) {
        request.release();
        written.acquire();
        usleep(kAfterPublishUs);
        const double t0 = bench::wallSeconds();
        std::memcpy(out.get(), source.get(), kHandoffBytes);
        benchmark::ClobberMemory();
        const double t1 = bench::wallSeconds();
        state.SetIterationTime(t1 - t0);
        times.push_back((t1 - t0) * 1e6);
    }
    quit = true;
    request.release();
    writer.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHandoffBytes));
}

// The machine's copy speed: the same two buffers again and again.
void memcpyRepeated(benchmark::State &state)
{
    std::unique_ptr<unsigned char[]> source(new unsigned char[kHandoffBytes]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[kHandoffBytes]);
    std::memset(source.get(), 0x5a, kHandoffBytes);
    std::memset(out.get(), 0, kHandoffBytes);
    std::vector<double> &times = handoffUs["memcpy_repeated"];
    for (auto _ : state) {
        const double t0 = bench::wallSeconds();
        std::memcpy(out.get(), source.get(), kHandoffBytes);
        benchmark::ClobberMemory();
        const double t1 = bench::wallSeconds();
        state.SetIterationTime(t1 - t0);
        times.push_back((t1 - t0) * 1e6);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHandoffBytes));
}

void handoffRatio(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const auto med = [](const char *name) {
        const auto it = handoffUs.find(name);
        return it == handoffUs.end() ? 0.0 : bench::median(it->second);
    };
    const double getImage = med("getimage");
    if (getImage <= 0 || med("memcpy_fresh") <= 0) {
        state.SkipWithError("needs the GetImage and memcpy runs");
        return;
    }
    state.counters["getimage_us"] = getImage;
    state.counters["plain_get_us"] = med("plain_get");
    state.counters["memcpy_fresh_us"] = med("memcpy_fresh");
    state.counters["memcpy_repeated_us"] = med("memcpy_repeated");
    state.counters["ratio_vs_memcpy_fresh"] = getImage / med("memcpy_fresh");
    if (med("memcpy_repeated") > 0)
        state.counters["ratio_vs_memcpy_repeated"] = getImage / med("memcpy_repeated");
    if (med("plain_get") > 0)
        state.counters["ratio_vs_plain_get"] = getImage / med("plain_get");
}

// GetImage called every millisecond while frames are published: how long a
// caller waits for the frame lock that each pass holds across its
// conversion, copy and signal.
void lockWait(benchmark::State &state)
{
    std::unique_ptr<FrameSource> source = makeSource(Kind::Driver);
    FrameWindow window(1, INT_MAX);
    if (!source || !source->start(true, &window)) {
        state.SkipWithError("cannot open the camera");
        return;
    }
    std::unique_ptr<unsigned char[]> out(new unsigned char[source->bufferBytes()]);
    const double seconds = bench::envInt("BENCH_LOCKWAIT_S", 4);
    std::vector<double> waitUs, copyUs;
    int frames0 = 0, frames = 0;
    long faults0 = 0, faults = 0;
    for (auto _ : state) {
        // From the first publication on, so that every call meets a running loop.
        window.published.acquire();
        frames0 = window.publishedFrames();
        faults0 = bench::minorFaults(RUSAGE_SELF);
        const double end = bench::wallSeconds() + seconds;
        while (bench::wallSeconds() < end) {
            const double t0 = bench::wallSeconds();
            const bool copied = source->get(out.get());
            const double us = (bench::wallSeconds() - t0) * 1e6;
            (copied ? copyUs : waitUs).push_back(us);
            usleep(1000);
        }
        state.SetIterationTime(seconds);
        frames = window.publishedFrames() - frames0;
        faults = bench::minorFaults(RUSAGE_SELF) - faults0;
    }
    source->stop();
    // The pass allocates the converted frame under the lock; page faults
    // there lengthen every wait.
    state.counters["frames"] = frames;
    state.counters["process_faults_per_frame"] = frames ? double(faults) / frames : 0;
    double total = 0;
    int waited = 0;
    for (double us : waitUs) {
        total += us;
        waited += us > 100 ? 1 : 0;
    }
    state.counters["calls_empty"] = double(waitUs.size());
    state.counters["calls_copied"] = double(copyUs.size());
    state.counters["empty_mean_us"] = waitUs.empty() ? 0 : total / double(waitUs.size());
    state.counters["empty_p99_us"] = bench::percentile(waitUs, 0.99);
    state.counters["empty_max_us"] = bench::percentile(waitUs, 1.0);
    state.counters["share_waiting_over_100us"] =
        waitUs.empty() ? 0 : double(waited) / double(waitUs.size());
    state.counters["copied_median_us"] = bench::median(copyUs);
    state.counters["copied_max_us"] = bench::percentile(copyUs, 1.0);
}

void registerBenchmarks()
{
    const std::string size = frameSize();
    const int rounds = bench::envInt("BENCH_ROUNDS", 3);
    // Rounds interleave the sources, so that drift on a shared machine falls
    // on all of them alike.
    for (bool colour : {true, false}) {
        const std::string base = "FramePath/" + size + "/" + (colour ? "bgra" : "grey") + "/";
        for (int round = 1; round <= rounds; ++round) {
            for (Kind kind : {Kind::Driver, Kind::Plain, Kind::PlainPaused}) {
                benchmark::RegisterBenchmark(
                    (base + kindName(kind) + "/round:" + std::to_string(round)).c_str(), framePass,
                    colour, kind)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
        // Read and decode alone, with and without the pause: what the pause
        // costs work that does not depend on the driver.
        if (colour)
            for (Kind kind : {Kind::ReadOnly, Kind::ReadOnlyPaused})
                benchmark::RegisterBenchmark((base + kindName(kind)).c_str(), framePass, colour,
                                             kind)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "ratio").c_str(), frameRatio, colour)->Iterations(1);
    }
    if (size == "1920x1080") {
        const int handoffs = bench::envInt("BENCH_HANDOFFS", 40);
        benchmark::RegisterBenchmark("Handoff/1920x1080_bgra/GetImage", handoffGet, Kind::Driver)
            ->Iterations(handoffs)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Handoff/1920x1080_bgra/plain_get", handoffGet, Kind::Plain)
            ->Iterations(handoffs)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Handoff/1920x1080_bgra/memcpy_fresh_source",
                                     memcpyFreshSource)
            ->Iterations(handoffs)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Handoff/1920x1080_bgra/memcpy_repeated", memcpyRepeated)
            ->Iterations(200)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Handoff/1920x1080_bgra/ratio", handoffRatio)->Iterations(1);
        benchmark::RegisterBenchmark("Handoff/1920x1080_bgra/lock_wait", lockWait)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    bench::addMallocContext();
    benchmark::AddCustomContext("frame_size", frameSize());
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
