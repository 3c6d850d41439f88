// How old a frame is when the host gets it: the virtual camera paced at its
// own 30 fps (it offers no other rate, so the driver's 20 fps request lands
// there), a host thread calling GetImage every millisecond, and for every
// frame it gets, age = when it got it minus when the camera made the frame.
// The frame's sequence number comes from the test pattern in its pixels, the
// time the camera made it from the virtual camera (vcam_frame_made_ns).
//
// Sources, in interleaved rounds: the driver, and the hand-written loop with
// the driver's pacing (read, BGRA, copy out under a mutex, 50 ms pause) with
// OpenCV's four buffers and with one and two. One process per frame size
// (VCAM_SIZES holds one size). Needs LD_PRELOAD of libvirtualcam.so,
// VCAM_DEVICES=/dev/video0 and VCAM_FPS=30.
#include "benchplugin.h"
#include "benchsupport.h"

#include "virtualcampattern.h"

#include <QCoreApplication>

#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

namespace {

const std::string kNode = "/dev/video0";
constexpr useconds_t kPollUs = 1000;
constexpr useconds_t kPassPauseUs = 50 * 1000;
// Frames of the first second are not counted: the stream settles.
constexpr double kSettleS = 1.0;

using MadeNsFn = int64_t (*)(const char *, uint32_t);

class AgeSource
{
public:
    virtual ~AgeSource() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool get(unsigned char *bgra) = 0;
    int width = 0, height = 0;
};

class DriverAgeSource : public AgeSource
{
public:
    explicit DriverAgeSource(CameraInterface *factory) : factory(factory) {}
    ~DriverAgeSource() override { stop(); }

    bool start() override
    {
        camera = factory->CreateNewCamera(
            PluginHost::descriptorFor("AGE-0001", QString::fromStdString(kNode)));
        camera->SetColor(true);
        if (!camera->CameraOpen())
            return false;
        camera->GetImageResolution(width, height);
        camera->CameraStart();
        return true;
    }

    void stop() override { bench::disposeCamera(camera); }

    bool get(unsigned char *bgra) override { return camera->GetImage(bgra); }

private:
    CameraInterface *factory;
    CameraInterface *camera = nullptr;
};

// The loop a user writes, paced like the driver; buffers 0 leaves OpenCV's
// default (four).
class PlainAgeSource : public AgeSource
{
public:
    explicit PlainAgeSource(int buffers) : buffers(buffers) {}
    ~PlainAgeSource() override { stop(); }

    bool start() override
    {
        if (!bench::openLikeTheDriver(capture, kNode))
            return false;
        if (buffers > 0)
            capture.set(cv::CAP_PROP_BUFFERSIZE, buffers);
        width = int(capture.get(cv::CAP_PROP_FRAME_WIDTH));
        height = int(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        handoff.allocate(size_t(width) * size_t(height) * 4);
        thread.start([this] { loop(); });
        return true;
    }

    void stop() override { thread.stop(); }

    bool get(unsigned char *bgra) override { return handoff.take(bgra); }

private:
    void loop()
    {
        usleep(300 * 1000);
        while (thread.running) {
            cv::Mat image;
            capture >> image;
            if (!image.empty() && image.cols == width && image.rows == height) {
                QMutexLocker locker(&handoff.mutex);
                cv::cvtColor(image, image, cv::COLOR_BGR2BGRA);
                std::memcpy(handoff.data(), image.data, handoff.bytes());
                handoff.markReady();
            }
            usleep(kPassPauseUs);
        }
    }

    const int buffers;
    bench::CaptureLoop thread;
    cv::VideoCapture &capture = thread.capture;
    bench::HandoffBuffer handoff;
};

struct AgeFigures {
    std::vector<double> medianMs, p90Ms, fps;
};
std::map<std::string, AgeFigures> ageResults;

void frameAge(benchmark::State &state, const std::string &name, int buffers)
{
    const auto madeNs = reinterpret_cast<MadeNsFn>(dlsym(RTLD_DEFAULT, "vcam_frame_made_ns"));
    if (!madeNs) {
        state.SkipWithError("the virtual camera is not preloaded");
        return;
    }
    const double seconds = bench::envInt("BENCH_AGE_S", 8);
    for (auto _ : state) {
        std::unique_ptr<AgeSource> source;
        if (name == "driver") {
            if (CameraInterface *factory = bench::pluginFactory())
                source = std::make_unique<DriverAgeSource>(factory);
        } else {
            source = std::make_unique<PlainAgeSource>(buffers);
        }
        if (!source || !source->start()) {
            state.SkipWithError("cannot open the camera");
            return;
        }
        std::unique_ptr<unsigned char[]> bgra(
            new unsigned char[size_t(source->width) * size_t(source->height) * 4]);
        std::vector<double> ages;
        int unknown = 0;
        const double settled = bench::wallSeconds() + kSettleS;
        const double end = settled + seconds;
        while (bench::wallSeconds() < end) {
            if (source->get(bgra.get()) && bench::wallSeconds() >= settled) {
                const double takenNs = bench::wallSeconds() * 1e9;
                const int sequence =
                    vcampattern::decodeSequence(bgra.get(), source->width, source->height, 4);
                const int64_t made = sequence >= 0 ? madeNs(kNode.c_str(), uint32_t(sequence)) : 0;
                if (made > 0)
                    ages.push_back((takenNs - double(made)) / 1e6);
                else
                    ++unknown;
            }
            usleep(kPollUs);
        }
        source->stop();
        if (ages.empty()) {
            state.SkipWithError("no frames");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["age_median_ms"] = bench::median(ages);
        state.counters["age_p90_ms"] = bench::percentile(ages, 0.9);
        state.counters["fps"] = double(ages.size() + size_t(unknown)) / seconds;
        state.counters["frames"] = double(ages.size());
        state.counters["unknown"] = unknown;
        AgeFigures &f = ageResults[name];
        f.medianMs.push_back(bench::median(ages));
        f.p90Ms.push_back(bench::percentile(ages, 0.9));
        f.fps.push_back(double(ages.size() + size_t(unknown)) / seconds);
    }
}

// Medians over the rounds, per source.
void ageSummary(benchmark::State &state, const std::string &name)
{
    for (auto _ : state) {
    }
    const auto it = ageResults.find(name);
    if (it == ageResults.end()) {
        state.SkipWithError("no rounds");
        return;
    }
    state.counters["age_median_ms"] = bench::median(it->second.medianMs);
    state.counters["age_p90_ms"] = bench::median(it->second.p90Ms);
    state.counters["fps"] = bench::median(it->second.fps);
}

std::string frameSize()
{
    const std::string sizes = bench::envString("VCAM_SIZES", "1280x720");
    return sizes.substr(0, sizes.find(','));
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::AddCustomContext("frame_size", frameSize());
    const std::string base = "FrameAge/" + frameSize() + "/";
    const std::vector<std::pair<std::string, int>> sources = {
        {"driver", 0}, {"plain", 0}, {"plain_buffers1", 1}, {"plain_buffers2", 2}};
    const int rounds = bench::envInt("BENCH_ROUNDS", 3);
    for (int round = 1; round <= rounds; ++round) {
        for (const auto &s : sources)
            benchmark::RegisterBenchmark(
                (base + s.first + "/round:" + std::to_string(round)).c_str(), frameAge, s.first,
                s.second)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    for (const auto &s : sources)
        benchmark::RegisterBenchmark((base + s.first + "/median").c_str(), ageSummary, s.first)
            ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
