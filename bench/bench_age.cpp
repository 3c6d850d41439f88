// SPDX-License-Identifier: Apache-2.0
// How old a frame is when the host gets it, and what it costs: the virtual
// camera paced at its own 30 fps (it offers no other rate, so the driver's
// 20 fps request lands there), a host thread calling GetImage every
// millisecond, and for every frame it gets, age = when it got it minus when
// the camera made the frame. CPU per frame is the process's CPU time over
// the run, less the polling thread's, per frame got (the camera's producer
// thread is in it too, the same for every source).
//
// Which frame it got: with the test pattern, the sequence number in its
// pixels; with photographic frames (VCAM_JPEG_DIR, as bench/make_frames
// writes them), the file its pixels are (the camera shows file
// sequence % count), and of the frames that showed that file the newest one
// made before it was got, so the files must span more camera periods than
// any age (run.sh makes 32). The time the camera made the frame comes from
// the virtual camera (vcam_frame_made_ns).
//
// Sources, in interleaved rounds: the driver, taken with GetImage (driver,
// and in grey driver_grey) or by a receiver that keeps the signalled frame and
// never calls GetImage (driver_signal; the polling thread reads the kept
// frame); the hand-written OpenCV loop
// with the driver's pacing (read, BGRA, copy out under a mutex, 50 ms pause)
// with OpenCV's four buffers and with one and two; and a raw V4L2 reader with
// the same pause that decodes with TurboJPEG into a reused buffer: with four
// buffers taking the newest ready one (the older ones queued again
// undecoded; in grey too, raw_newest4_grey), and with one. Grey frames cannot
// be told apart, so grey sources give rate and CPU only. One process per frame size (VCAM_SIZES
// holds one size). Needs LD_PRELOAD of libvirtualcam.so, VCAM_DEVICES=/dev/video0 and VCAM_FPS=30.
#include "benchplugin.h"
#include "benchsupport.h"

#include "vcamjpegfiles.h"
#include "virtualcampattern.h"

#include <QCoreApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <unistd.h>

#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
#include "rawv4l2reader.h"
#endif

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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
    // Copies the newest frame out once: BGRA, or grey for a grey source.
    virtual bool get(unsigned char *out) = 0;
    int width = 0, height = 0;
    bool colour = true;  // grey frames cannot be told apart: rate and CPU only
};

// How the host takes frames from the driver.
enum class HostPattern {
    GetImage,      // a host thread copies each frame out with GetImage
    KeepSignalled  // a receiver keeps the cv::Mat signalled and never calls GetImage
};

class DriverAgeSource : public AgeSource
{
public:
    DriverAgeSource(CameraInterface *factory, HostPattern pattern, bool colour)
        : factory(factory), pattern(pattern)
    {
        this->colour = colour;
    }
    ~DriverAgeSource() override { stop(); }

    bool start() override
    {
        camera = factory->CreateNewCamera(
            PluginHost::descriptorFor("AGE-0001", QString::fromStdString(kNode)));
        camera->SetColor(colour);
        if (pattern == HostPattern::KeepSignalled)
            // Runs inside the pass: all it costs there is a reference.
            QObject::connect(camera, &CameraInterface::sigCaptureCompleted,
                             [this](const cv::Mat &frame) {
                                 std::lock_guard<std::mutex> lock(keptMutex);
                                 kept = frame;
                                 keptFresh = true;
                             });
        if (!camera->CameraOpen())
            return false;
        camera->GetImageResolution(width, height);
        camera->CameraStart();
        return true;
    }

    void stop() override
    {
        bench::disposeCamera(camera);
        std::lock_guard<std::mutex> lock(keptMutex);
        kept.release();
    }

    bool get(unsigned char *out) override
    {
        if (pattern == HostPattern::GetImage)
            return camera->GetImage(out);
        // The polling thread reads the kept frame for the age, outside the
        // pass and outside the CPU counted.
        cv::Mat frame;
        {
            std::lock_guard<std::mutex> lock(keptMutex);
            if (!keptFresh)
                return false;
            keptFresh = false;
            frame = kept;
        }
        std::memcpy(out, frame.data, frame.total() * frame.elemSize());
        return true;
    }

private:
    CameraInterface *factory;
    const HostPattern pattern;
    CameraInterface *camera = nullptr;
    std::mutex keptMutex;
    cv::Mat kept;
    bool keptFresh = false;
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

#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
class RawAgeSource : public AgeSource
{
public:
    RawAgeSource(unsigned buffers, bool colour) : reader(kNode, buffers, colour)
    {
        this->colour = colour;
    }

    bool start() override
    {
        const bool started = reader.start();
        width = reader.width;
        height = reader.height;
        return started;
    }

    void stop() override { reader.stop(); }

    bool get(unsigned char *out) override { return reader.get(out); }

private:
    bench::RawV4l2Reader reader;
};
#endif

// Tells when the camera made the frame a source handed out.
class FrameClock
{
public:
    FrameClock(MadeNsFn madeNs, int width, int height)
        : madeNs(madeNs), width(width), height(height)
    {
        const std::string dir = bench::envString("VCAM_JPEG_DIR", "");
        if (dir.empty())
            return;
        files.load(dir);
        const size_t count = files.count(uint32_t(width), uint32_t(height));
        for (size_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> *jpeg =
                files.frame(uint32_t(width), uint32_t(height), uint32_t(i));
            cv::Mat bgr = cv::imdecode(
                cv::Mat(1, int(jpeg->size()), CV_8U, const_cast<uint8_t *>(jpeg->data())),
                cv::IMREAD_COLOR);
            cv::Mat bgraFile;
            cv::cvtColor(bgr, bgraFile, cv::COLOR_BGR2BGRA);
            fingerprints.push_back(fingerprint(bgraFile.data));
        }
    }

    bool photographic() const { return !fingerprints.empty(); }

    // 0 when the frame cannot be told.
    int64_t made(const unsigned char *bgra, int64_t takenNs)
    {
        if (!photographic()) {
            const int sequence = vcampattern::decodeSequence(bgra, width, height, 4);
            return sequence >= 0 ? madeNs(kNode.c_str(), uint32_t(sequence)) : 0;
        }
        const std::vector<uint32_t> print = fingerprint(bgra);
        size_t file = 0;
        while (file < fingerprints.size() && fingerprints[file] != print)
            ++file;
        if (file == fingerprints.size())
            return 0;
        // The newest frame showing that file made before it was got.
        const int64_t n = int64_t(fingerprints.size());
        int64_t best = -1, bestNs = 0;
        for (int64_t s = std::max<int64_t>(0, latest - 2 * n) / n * n + int64_t(file);
             s <= latest + 8 * n; s += n) {
            const int64_t ns = madeNs(kNode.c_str(), uint32_t(s));
            if (ns > 0 && ns <= takenNs) {
                best = s;
                bestNs = ns;
            }
        }
        if (best < 0)
            return 0;
        latest = std::max(latest, best);
        return bestNs;
    }

private:
    // Pixels spread over the frame, enough to tell the files apart.
    std::vector<uint32_t> fingerprint(const unsigned char *bgra) const
    {
        std::vector<uint32_t> print;
        for (int i = 1; i <= 64; ++i) {
            const size_t x = size_t(width) * size_t(i) / 67, y = size_t(height) * size_t(i) / 67;
            uint32_t pixel;
            std::memcpy(&pixel, bgra + (y * size_t(width) + x) * 4, sizeof pixel);
            print.push_back(pixel);
        }
        return print;
    }

    const MadeNsFn madeNs;
    const int width, height;
    vcamframe::JpegFiles files;
    std::vector<std::vector<uint32_t>> fingerprints;
    int64_t latest = 0;  // the newest sequence told so far
};

struct AgeFigures {
    std::vector<double> medianMs, p90Ms, fps, cpuMs;
};
std::map<std::string, AgeFigures> ageResults;

bool endsWith(const std::string &name, const std::string &tail)
{
    return name.size() >= tail.size()
        && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// driver (GetImage), driver_signal (the signalled frame kept), driver_grey
// (GetImage of grey frames); raw_* with raw_*_grey.
std::unique_ptr<AgeSource> makeSource(const std::string &name, int buffers)
{
    const bool colour = !endsWith(name, "_grey");
    if (name.rfind("driver", 0) == 0) {
        CameraInterface *factory = bench::pluginFactory();
        if (!factory)
            return nullptr;
        return std::make_unique<DriverAgeSource>(
            factory, name == "driver_signal" ? HostPattern::KeepSignalled : HostPattern::GetImage,
            colour);
    }
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
    if (name.rfind("raw", 0) == 0)
        return std::make_unique<RawAgeSource>(unsigned(buffers), colour);
#endif
    return std::make_unique<PlainAgeSource>(buffers);
}

void frameAge(benchmark::State &state, const std::string &name, int buffers)
{
    const auto madeNs = reinterpret_cast<MadeNsFn>(dlsym(RTLD_DEFAULT, "vcam_frame_made_ns"));
    if (!madeNs) {
        state.SkipWithError("the virtual camera is not preloaded");
        return;
    }
    const double seconds = bench::envInt("BENCH_AGE_S", 8);
    for (auto _ : state) {
        std::unique_ptr<AgeSource> source = makeSource(name, buffers);
        if (!source || !source->start()) {
            state.SkipWithError("cannot open the camera");
            return;
        }
        FrameClock clock(madeNs, source->width, source->height);
        std::unique_ptr<unsigned char[]> bgra(
            new unsigned char[size_t(source->width) * size_t(source->height) * 4]);
        std::vector<double> ages;
        int unknown = 0;
        const double settled = bench::wallSeconds() + kSettleS;
        const double end = settled + seconds;
        bench::Snapshot first;
        bool counting = false;
        while (bench::wallSeconds() < end) {
            if (!counting && bench::wallSeconds() >= settled) {
                first = bench::Snapshot::now();
                counting = true;
            }
            if (source->get(bgra.get()) && counting) {
                const int64_t takenNs = int64_t(bench::wallSeconds() * 1e9);
                const int64_t made = source->colour ? clock.made(bgra.get(), takenNs) : 0;
                if (made > 0)
                    ages.push_back(double(takenNs - made) / 1e6);
                else
                    ++unknown;
            }
            usleep(kPollUs);
        }
        const bench::Snapshot last = bench::Snapshot::now();
        source->stop();
        const double frames = double(ages.size() + size_t(unknown));
        if (frames == 0) {
            state.SkipWithError("no frames");
            return;
        }
        const double cpuMs =
            ((last.processCpu - first.processCpu) - (last.threadCpu - first.threadCpu)) * 1e3
            / frames;
        const double fps = frames / (last.wall - first.wall);
        state.SetIterationTime(seconds);
        AgeFigures &f = ageResults[name];
        if (!ages.empty()) {
            state.counters["age_median_ms"] = bench::median(ages);
            state.counters["age_p90_ms"] = bench::percentile(ages, 0.9);
            f.medianMs.push_back(bench::median(ages));
            f.p90Ms.push_back(bench::percentile(ages, 0.9));
        }
        state.counters["fps"] = fps;
        state.counters["cpu_ms_per_frame"] = cpuMs;
        state.counters["frames"] = double(ages.size());
        state.counters["unknown"] = unknown;
        f.fps.push_back(fps);
        f.cpuMs.push_back(cpuMs);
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
    if (!it->second.medianMs.empty()) {
        state.counters["age_median_ms"] = bench::median(it->second.medianMs);
        state.counters["age_p90_ms"] = bench::median(it->second.p90Ms);
    }
    state.counters["fps"] = bench::median(it->second.fps);
    state.counters["cpu_ms_per_frame"] = bench::median(it->second.cpuMs);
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
    benchmark::AddCustomContext(
        "frames", bench::envString("VCAM_JPEG_DIR", "").empty() ? "test pattern" : "photographs");
    bench::addMallocContext();
    const std::vector<std::pair<std::string, int>> sources = {
        {"driver", 0},      {"driver_signal", 0},    {"driver_grey", 0},
        {"plain", 0},       {"plain_buffers1", 1},   {"plain_buffers2", 2},
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
        {"raw_newest4", 4}, {"raw_newest4_grey", 4}, {"raw_buffers1", 1},
#endif
    };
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
