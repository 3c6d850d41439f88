// SPDX-License-Identifier: Apache-2.0
// The decoding floor: what the decode of one photographic Motion-JPEG frame
// costs, apart from the capture and the hand-off. OpenCV's way (the capture's
// cv::imdecode into the frame it keeps, then cv::cvtColor), the driver's
// decoder, and TurboJPEG's BGRA decode as the library's own floor, on the
// same frames in one process.
//
//   bench_decode [FRAMES_DIR]      (or BENCH_JPEG_DIR)
//
// FRAMES_DIR holds the JPEG files bench/make_frames writes, grouped by the
// size their header gives as the virtual camera groups them; every frame is
// read into memory first. Rounds (BENCH_ROUNDS, 3) interleave the
// variants pass by pass, each over all frames of a size BENCH_DECODE_PASSES
// (6) times. The ratios take the median over the rounds, of the decoding
// thread's CPU time and of the whole process's, since cv::cvtColor runs
// partly on OpenCV's thread pool. Exits with 77 when there are no frames.
#include "benchsupport.h"

#include "mjpegdecoder.h"
#include "vcamjpegfiles.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Longer than OpenCV's pool threads spin waiting for the next job.
constexpr useconds_t kPoolSettleUs = 10000;

enum class Variant {
    OpenCvBgra,
    OpenCvGrey,
    DriverBgra,
    DriverGrey,
    DriverBgraThenGrey,
    TurboJpegBgra,
};

const char *variantName(Variant variant)
{
    switch (variant) {
    case Variant::OpenCvBgra:
        return "opencv_bgra";
    case Variant::OpenCvGrey:
        return "opencv_grey";
    case Variant::DriverBgra:
        return "driver_bgra";
    case Variant::DriverGrey:
        return "driver_grey";
    case Variant::DriverBgraThenGrey:
        return "driver_bgra_cvtcolor_grey";
    case Variant::TurboJpegBgra:
        return "turbojpeg_bgra";
    }
    return "?";
}

std::vector<Variant> variants()
{
    std::vector<Variant> all{Variant::OpenCvBgra, Variant::OpenCvGrey, Variant::DriverBgra,
                             Variant::DriverGrey, Variant::DriverBgraThenGrey};
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
    all.push_back(Variant::TurboJpegBgra);
#endif
    return all;
}

struct FrameSet {
    cv::Size size;
    std::vector<std::vector<unsigned char>> jpegs;
};

std::string sizeName(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The frames of each size, the sizes from the smallest, each size's frames in
// the order of their names, read as the virtual camera reads them.
std::vector<FrameSet> readFrames(const std::string &dir)
{
    vcamframe::JpegFiles files;
    files.load(dir);
    std::vector<FrameSet> sets;
    for (const vcamframe::JpegFiles::Size &size : files.sizes()) {
        FrameSet set;
        set.size = cv::Size(int(size.width), int(size.height));
        for (uint32_t i = 0; i < files.count(size.width, size.height); ++i)
            set.jpegs.push_back(*files.frame(size.width, size.height, i));
        sets.push_back(std::move(set));
    }
    std::sort(sets.begin(), sets.end(),
              [](const FrameSet &a, const FrameSet &b) { return a.size.area() < b.size.area(); });
    return sets;
}

// What each variant keeps from frame to frame, as a capture and the driver
// keep their frames: after the first decode nothing is allocated.
class Decoder
{
public:
    Decoder(Variant variant, cv::Size size) : variant(variant), size(size)
    {
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
        if (variant == Variant::TurboJpegBgra) {
            turbo = tjInitDecompress();
            turboFrame.create(size, CV_8UC4);
        }
#endif
    }
    ~Decoder()
    {
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
        if (turbo)
            tjDestroy(turbo);
#endif
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Adds the thread CPU time of cv::imdecode to imdecodeCpu, if given.
    bool decode(const std::vector<unsigned char> &jpeg, double *imdecodeCpu = nullptr)
    {
        switch (variant) {
        case Variant::OpenCvBgra:
            return decodeWithOpenCv(jpeg, cv::COLOR_BGR2BGRA, imdecodeCpu);
        case Variant::OpenCvGrey:
            return decodeWithOpenCv(jpeg, cv::COLOR_BGR2GRAY, imdecodeCpu);
        case Variant::DriverBgra:
            return decodeMjpegToBgra(jpeg.data(), jpeg.size(), bgra, size);
        case Variant::DriverGrey:
            return decodeMjpegToGrey(jpeg.data(), jpeg.size(), grey, rows, size);
        case Variant::DriverBgraThenGrey:
            if (!decodeMjpegToBgra(jpeg.data(), jpeg.size(), bgra, size))
                return false;
            cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
            return true;
        case Variant::TurboJpegBgra:
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
            return turbo
                && tjDecompress2(turbo, jpeg.data(), (unsigned long)jpeg.size(), turboFrame.data,
                                 size.width, 0, size.height, TJPF_BGRA, 0)
                       == 0;
#else
            return false;
#endif
        }
        return false;
    }

    // The frame the last decode wrote.
    const cv::Mat &frame() const
    {
        switch (variant) {
        case Variant::OpenCvBgra:
        case Variant::DriverBgra:
            return bgra;
        case Variant::TurboJpegBgra:
            return turboFrame;
        default:
            return grey;
        }
    }

    const char *error() const
    {
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
        if (variant == Variant::TurboJpegBgra)
            return turbo ? tjGetErrorStr2(turbo) : "no TurboJPEG handle";
#endif
        return "the frame did not decode";
    }

private:
    bool decodeWithOpenCv(const std::vector<unsigned char> &jpeg, int code, double *imdecodeCpu)
    {
        const cv::Mat encoded(1, int(jpeg.size()), CV_8U, const_cast<unsigned char *>(jpeg.data()));
        const double t0 = imdecodeCpu ? bench::threadCpuSeconds() : 0;
        const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_COLOR, &bgr);
        if (imdecodeCpu)
            *imdecodeCpu += bench::threadCpuSeconds() - t0;
        if (decoded.empty() || decoded.size() != size)
            return false;
        cv::cvtColor(bgr, code == cv::COLOR_BGR2BGRA ? bgra : grey, code);
        return true;
    }

    const Variant variant;
    const cv::Size size;
    cv::Mat bgr, bgra, grey, rows, turboFrame;
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
    tjhandle turbo = nullptr;
#endif
};

bool sameBytes(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    const size_t rowBytes = size_t(a.cols) * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
            return false;
    return true;
}

// Every variant decodes every frame, and the driver's frames are OpenCV's
// byte for byte; what the variants beside them give is recorded. False, with
// the reason printed, when a frame fails.
bool checkFrames(const FrameSet &set)
{
    const std::string name = sizeName(set.size);
    std::map<Variant, std::unique_ptr<Decoder>> decoders;
    for (Variant v : variants())
        decoders[v] = std::make_unique<Decoder>(v, set.size);
    std::map<Variant, int> differing;
    for (size_t i = 0; i < set.jpegs.size(); ++i) {
        for (auto &[v, decoder] : decoders) {
            if (!decoder->decode(set.jpegs[i])) {
                fprintf(stderr, "bench_decode: %s frame %zu, %s: %s\n", name.c_str(), i,
                        variantName(v), decoder->error());
                return false;
            }
        }
        const auto same = [&](Variant v, Variant reference) {
            return sameBytes(decoders[v]->frame(), decoders[reference]->frame());
        };
        for (Variant v : {Variant::DriverBgra, Variant::TurboJpegBgra})
            if (decoders.count(v) && !same(v, Variant::OpenCvBgra))
                ++differing[v];
        for (Variant v : {Variant::DriverGrey, Variant::DriverBgraThenGrey})
            if (!same(v, Variant::OpenCvGrey))
                ++differing[v];
    }
    for (Variant v : {Variant::DriverBgra, Variant::DriverGrey}) {
        if (differing[v] != 0) {
            fprintf(stderr, "bench_decode: %s: %s differs from OpenCV's on %d of %zu frames\n",
                    name.c_str(), variantName(v), differing[v], set.jpegs.size());
            return false;
        }
    }
    for (Variant v : {Variant::DriverBgraThenGrey, Variant::TurboJpegBgra}) {
        if (decoders.count(v))
            benchmark::AddCustomContext(
                name + "_" + variantName(v) + "_vs_opencv",
                differing[v] == 0 ? "identical" : std::to_string(differing[v]) + " frames differ");
    }
    return true;
}

struct Figures {
    std::vector<double> cpuMs, processCpuMs, imdecodeCpuMs;
};
// By "<size>/<variant>", over the rounds.
std::map<std::string, Figures> results;

// What one variant spent over a round's measured passes.
struct Spent {
    double threadCpu = 0, processCpu = 0, imdecodeCpu = 0;
    long faults = 0;
};

// One round: a pass of every variant over the frames to allocate what it
// keeps and to warm the caches, then the measured passes, each of which runs
// every variant over all frames, starting each time at another variant so
// that none always follows the same one.
void decodeRound(benchmark::State &state, const FrameSet *set)
{
    const int passes = std::max(1, bench::envInt("BENCH_DECODE_PASSES", 6));
    const std::vector<Variant> all = variants();
    for (auto _ : state) {
        std::map<Variant, std::unique_ptr<Decoder>> decoders;
        std::map<Variant, Spent> spent;
        bool decoded = true;
        for (Variant v : all) {
            decoders[v] = std::make_unique<Decoder>(v, set->size);
            for (const auto &jpeg : set->jpegs)
                decoded = decoders[v]->decode(jpeg) && decoded;
        }
        for (int pass = 0; pass < passes && decoded; ++pass) {
            for (size_t k = 0; k < all.size(); ++k) {
                const Variant v = all[(size_t(pass) + k) % all.size()];
                Decoder &decoder = *decoders[v];
                Spent &s = spent[v];
                const bool splitImdecode = v == Variant::OpenCvBgra || v == Variant::OpenCvGrey;
                const bench::Snapshot first = bench::Snapshot::now();
                for (const auto &jpeg : set->jpegs)
                    decoded =
                        decoder.decode(jpeg, splitImdecode ? &s.imdecodeCpu : nullptr) && decoded;
                // OpenCV's pool threads spin a while after a job: that belongs
                // to the pass that gave it, not to the next variant's.
                usleep(kPoolSettleUs);
                const bench::Snapshot last = bench::Snapshot::now();
                benchmark::DoNotOptimize(decoder.frame().data);
                s.threadCpu += last.threadCpu - first.threadCpu;
                s.processCpu += last.processCpu - first.processCpu;
                s.faults += last.threadFaults - first.threadFaults;
            }
        }
        if (!decoded) {
            state.SkipWithError("a frame did not decode");
            break;
        }
        const double frames = double(passes) * double(set->jpegs.size());
        long faults = 0;
        for (Variant v : all) {
            const Spent &s = spent[v];
            const std::string name = variantName(v);
            Figures &figures = results[sizeName(set->size) + "/" + name];
            figures.cpuMs.push_back(s.threadCpu * 1e3 / frames);
            figures.processCpuMs.push_back(s.processCpu * 1e3 / frames);
            state.counters[name + "_ms"] = figures.cpuMs.back();
            state.counters[name + "_process_ms"] = figures.processCpuMs.back();
            if (v == Variant::OpenCvBgra) {
                figures.imdecodeCpuMs.push_back(s.imdecodeCpu * 1e3 / frames);
                state.counters["opencv_imdecode_ms"] = figures.imdecodeCpuMs.back();
            }
            faults += s.faults;
        }
        state.counters["faults_per_frame"] = double(faults) / (frames * double(all.size()));
    }
}

// Medians over the rounds and their ratios, in thread CPU or, with process,
// in the CPU of the whole process (OpenCV's thread pool included).
void decodeRatio(benchmark::State &state, const FrameSet *set, bool process)
{
    for (auto _ : state) {
    }
    const std::string prefix = sizeName(set->size) + "/";
    const auto ms = [&](Variant v) {
        const auto it = results.find(prefix + variantName(v));
        if (it == results.end())
            return 0.0;
        return bench::median(process ? it->second.processCpuMs : it->second.cpuMs);
    };
    for (Variant v : variants()) {
        if (ms(v) <= 0) {
            state.SkipWithError("needs every variant's rounds of this size");
            return;
        }
        state.counters[std::string(variantName(v)) + "_ms"] = ms(v);
    }
    if (!process) {
        const auto it = results.find(prefix + variantName(Variant::OpenCvBgra));
        state.counters["opencv_imdecode_ms"] = bench::median(it->second.imdecodeCpuMs);
    }
    state.counters["colour_driver_vs_opencv"] = ms(Variant::DriverBgra) / ms(Variant::OpenCvBgra);
    state.counters["grey_driver_vs_opencv"] = ms(Variant::DriverGrey) / ms(Variant::OpenCvGrey);
    state.counters["driver_grey_vs_colour"] = ms(Variant::DriverGrey) / ms(Variant::DriverBgra);
    state.counters["driver_grey_vs_bgra_cvtcolor"] =
        ms(Variant::DriverGrey) / ms(Variant::DriverBgraThenGrey);
#ifdef ANALOGCAMERA_HAVE_TURBOJPEG
    state.counters["turbojpeg_vs_driver_colour"] =
        ms(Variant::TurboJpegBgra) / ms(Variant::DriverBgra);
#endif
}

void registerBenchmarks(const std::vector<FrameSet> &sets)
{
    const int rounds = bench::envInt("BENCH_ROUNDS", 3);
    for (const FrameSet &set : sets) {
        const std::string base = "Decode/" + sizeName(set.size) + "/";
        // Each round interleaves the variants, so that drift on a shared
        // machine falls on all of them alike.
        for (int round = 1; round <= rounds; ++round)
            benchmark::RegisterBenchmark((base + "round:" + std::to_string(round)).c_str(),
                                         decodeRound, &set)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "ratio").c_str(), decodeRatio, &set, false)
            ->Iterations(1);
        benchmark::RegisterBenchmark((base + "ratio_process").c_str(), decodeRatio, &set, true)
            ->Iterations(1);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string dir = argc > 1 ? argv[1] : bench::envString("BENCH_JPEG_DIR", "");
    if (dir.empty()) {
        fprintf(stderr, "usage: %s FRAMES_DIR (or BENCH_JPEG_DIR)\n", argv[0]);
        return 2;
    }
    const std::vector<FrameSet> sets = readFrames(dir);
    if (sets.empty()) {
        fprintf(stderr, "bench_decode: no JPEG frames in %s\n", dir.c_str());
        return 77;
    }
    benchmark::AddCustomContext("frames_dir", dir);
    benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
    for (const FrameSet &set : sets) {
        benchmark::AddCustomContext(sizeName(set.size) + "_frames",
                                    std::to_string(set.jpegs.size()));
        if (!checkFrames(set))
            return 1;
    }
#ifndef ANALOGCAMERA_HAVE_TURBOJPEG
    benchmark::AddCustomContext("turbojpeg", "not built (no libturbojpeg)");
#endif
    registerBenchmarks(sets);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
