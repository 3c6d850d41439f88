// SPDX-License-Identifier: Apache-2.0
// The virtual UVC device behind the preload library: configuration, the
// request log, controls, run-time switches, buffers, the producer thread
// and the V4L2 requests. virtualcam.cpp routes libc calls here.
//
// A virtual fd is a real eventfd, readable while a filled buffer waits or
// the device is gone, so select() and poll() work without interposing.
#include "vcamdevice.h"

#include "vcamframe.h"
#include "vcamjpegfiles.h"
#include "vcamlibc.h"
#include "vcamyuyvframe.h"
#include "virtualcampattern.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vcamdevice {

using namespace vcamlibc;

namespace {

// ------------------------------------------------------------------- config

struct Size {
    uint32_t width, height;
};

// Settings read from the VCAM_ environment variables by config() and constant afterwards, which is
// why threads read them without a lock. After config() returns, sizes and rates each hold at least
// one entry, so other code takes element 0 as the default without checking.
struct Config {
    std::vector<std::string> paths;
    std::vector<Size> sizes;
    std::vector<uint32_t> rates;
    // When set, the producer fills a buffer as soon as one is queued instead of waiting for the
    // next frame period.
    bool unpaced = false;
    std::string logPath;
    std::string controlDir;
    std::string jpegDir;
    uint32_t maxBuffers = 32;              // uvcvideo's limit
    uint32_t fourcc = V4L2_PIX_FMT_MJPEG;  // the one format offered
};

// Empty pieces are dropped, so "a::b" gives two entries, and a null string gives an empty list. An
// unset VCAM_DEVICES therefore means no virtual camera at all.
std::vector<std::string> split(const char *s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (; s && *s; ++s) {
        if (*s == sep) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += *s;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

const Config &config()
{
    // Built once, never destroyed: producer threads may outlive static
    // destructors when a process exits with a stream running.
    static const Config *cfg = [] {
        Config *c = new Config;
        c->paths = split(getenv("VCAM_DEVICES"), ':');
        if (const char *f = getenv("VCAM_FORMAT")) {
            if (strcmp(f, "YUYV") == 0)
                c->fourcc = V4L2_PIX_FMT_YUYV;
            else if (strcmp(f, "MJPG") != 0)
                fprintf(stderr, "virtualcam: ignoring format '%s' (MJPG or YUYV)\n", f);
        }
        // Unusable entries are reported and left out rather than ending the program. The upper
        // bound of 8192 also keeps sizeImage within 32 bits: 8192 x 8192 x 2 is 134217728 bytes.
        for (const std::string &s : split(
                 getenv("VCAM_SIZES") ? getenv("VCAM_SIZES") : "640x480,320x240,1280x720,1920x1080",
                 ',')) {
            unsigned w = 0, h = 0;
            // Two YUYV pixels share their chroma: the width is even.
            if (sscanf(s.c_str(), "%ux%u", &w, &h) == 2
                && vcampattern::sizeSupported(int(w), int(h)) && w <= 8192 && h <= 8192
                && (c->fourcc != V4L2_PIX_FMT_YUYV || w % 2 == 0))
                c->sizes.push_back({w, h});
            else
                fprintf(stderr, "virtualcam: ignoring size '%s' (minimum %dx%d, even for YUYV)\n",
                        s.c_str(), vcampattern::kMinWidth, vcampattern::kMinHeight);
        }
        if (c->sizes.empty())
            c->sizes.push_back({640, 480});
        for (const std::string &s :
             split(getenv("VCAM_FPS") ? getenv("VCAM_FPS") : "30,25,20,15,10,5", ',')) {
            const long r = strtol(s.c_str(), nullptr, 10);
            // strtol gives 0 for text that is no number, so such entries fall out here. A rate of
            // 0 must not get through, because producerMain divides by it.
            if (r > 0 && r <= 1000)
                c->rates.push_back(uint32_t(r));
        }
        if (c->rates.empty())
            c->rates.push_back(30);
        const char *u = getenv("VCAM_UNPACED");
        // Unset, empty and "0" mean paced; any other text turns pacing off.
        c->unpaced = u && *u && strcmp(u, "0") != 0;
        if (getenv("VCAM_LOG"))
            c->logPath = getenv("VCAM_LOG");
        if (getenv("VCAM_CONTROL_DIR"))
            c->controlDir = getenv("VCAM_CONTROL_DIR");
        if (getenv("VCAM_JPEG_DIR"))
            c->jpegDir = getenv("VCAM_JPEG_DIR");
        if (const char *m = getenv("VCAM_MAX_BUFFERS")) {
            const long n = strtol(m, nullptr, 10);
            // maxBuffers still holds its default of 32 here and serves as the upper limit; a
            // number outside 1 to 32 leaves it unchanged.
            if (n >= 1 && n <= long(c->maxBuffers))
                c->maxBuffers = uint32_t(n);
        }
        return c;
    }();
    return *cfg;
}

bool offersMjpeg()
{
    return config().fourcc == V4L2_PIX_FMT_MJPEG;
}

// Read at the first stream-on, never destroyed (as the config). A camera
// that offers no Motion-JPEG has no use for them.
const vcamframe::JpegFiles &jpegFiles()
{
    static const vcamframe::JpegFiles *files = [] {
        auto *f = new vcamframe::JpegFiles;
        if (!config().jpegDir.empty() && offersMjpeg())
            f->load(config().jpegDir);
        return f;
    }();
    return *files;
}

// ---------------------------------------------------------------------- log

std::mutex g_logMutex;  // protects g_logFd and keeps lines whole
int g_logFd = -1;

void logLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one line and appends it with a single write. Does nothing without a log path, so callers
// need not check. It takes only g_logMutex, as the innermost lock, and may thus be called with a
// device's mutex held.
void logLine(const char *fmt, ...)
{
    const Config &cfg = config();
    if (cfg.logPath.empty())
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had. Clamping to 510 cuts a long line
    // to what is in the buffer and leaves room for the newline.
    if (n > int(sizeof line) - 2)
        n = int(sizeof line) - 2;
    line[n++] = '\n';
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Opened on the first line and kept for the life of the process. It goes through real_open so
    // that the library's own file does not pass through the routed open. If opening fails, the
    // line is lost and the next one tries again.
    if (g_logFd < 0)
        g_logFd = real_open()(cfg.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // O_APPEND and one write per line keep lines whole across processes.
    if (g_logFd >= 0 && write(g_logFd, line, size_t(n)) < 0)
        return;
}

// A fourcc holds its first character in the lowest byte, so 0x47504A4D reads "MJPG". Unprintable
// bytes, which an application may well pass in a request, become '?' to keep the log readable.
std::string fourccText(uint32_t f)
{
    char s[5] = {char(f & 0xFF), char((f >> 8) & 0xFF), char((f >> 16) & 0xFF),
                 char((f >> 24) & 0xFF), 0};
    for (int i = 0; i < 4; ++i) {
        if (s[i] < 32 || s[i] > 126)
            s[i] = '?';
    }
    return s;
}

// ----------------------------------------------------------------- controls

struct ControlInfo {
    uint32_t id;
    const char *name;   // as in the log
    const char *label;  // as QUERYCTRL reports it
    uint32_t type;
    int32_t minimum, maximum, step, defaultValue;
};

// Typical UVC webcam ranges, ordered by id for V4L2_CTRL_FLAG_NEXT_CTRL.
constexpr ControlInfo kControls[] = {
    {V4L2_CID_BRIGHTNESS, "brightness", "Brightness", V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0},
    {V4L2_CID_CONTRAST, "contrast", "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 64, 1, 32},
    {V4L2_CID_SATURATION, "saturation", "Saturation", V4L2_CTRL_TYPE_INTEGER, 0, 128, 1, 64},
    {V4L2_CID_HUE, "hue", "Hue", V4L2_CTRL_TYPE_INTEGER, -40, 40, 1, 0},
    {V4L2_CID_GAMMA, "gamma", "Gamma", V4L2_CTRL_TYPE_INTEGER, 72, 500, 1, 100},
    {V4L2_CID_GAIN, "gain", "Gain", V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 0},
    {V4L2_CID_SHARPNESS, "sharpness", "Sharpness", V4L2_CTRL_TYPE_INTEGER, 0, 6, 1, 3},
    {V4L2_CID_EXPOSURE_AUTO, "exposure_auto", "Auto Exposure", V4L2_CTRL_TYPE_MENU, 0, 3, 1,
     V4L2_EXPOSURE_APERTURE_PRIORITY},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "exposure_absolute", "Exposure Time, Absolute",
     V4L2_CTRL_TYPE_INTEGER, 1, 5000, 1, 156},
};
// Also the length of Device::controls: entry i there is the current value of kControls[i].
constexpr int kControlCount = int(sizeof kControls / sizeof kControls[0]);

// The result indexes both kControls and Device::controls; -1 means the camera has no such control.
int controlIndex(uint32_t id)
{
    for (int i = 0; i < kControlCount; ++i) {
        if (kControls[i].id == id)
            return i;
    }
    return -1;
}

// A UVC camera offers only manual and aperture priority.
bool menuItemValid(uint32_t id, int64_t value)
{
    // The menu spans 0 to 3, but only 1 (manual) and 3 (aperture priority) exist. The 64-bit
    // parameter takes an unsigned menu index as well as a signed control value without either
    // changing meaning.
    return id == V4L2_CID_EXPOSURE_AUTO
        && (value == V4L2_EXPOSURE_MANUAL || value == V4L2_EXPOSURE_APERTURE_PRIORITY);
}

// ----------------------------------------------------------------- switches

struct Switches {
    bool unplug = false;
    bool stall = false;
    // These four counts are read by everyNth: 0 turns the fault off, 1 hits every frame, and n
    // hits one frame in n.
    long corruptEvery = 0;
    long garbageEvery = 0;
    long emptyEvery = 0;
    long otherSizeEvery = 0;
};

// A switch file's value: 0 if absent, its number if it holds one, else 1.
long readSwitch(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return 0;
    char buf[32] = {0};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const long v = strtol(buf, nullptr, 10);
    // An empty file, text, or a number of 0 or less all count as 1. A switch is therefore turned
    // off by removing its file, not by writing 0 into it.
    return v > 0 ? v : 1;
}

// Looks up six names, each in up to two places, so one call may open twelve files. The producer
// and the ioctls go through the cache in currentSwitches for that reason.
Switches readSwitches(const std::string &deviceName)
{
    Switches s;
    const Config &cfg = config();
    if (cfg.controlDir.empty())
        return s;
    // A per-device file takes precedence over the global one.
    auto get = [&](const char *name) {
        const long v = readSwitch(cfg.controlDir + "/" + deviceName + "/" + name);
        // readSwitch returns non-zero for any file it can open, so a device's own file wins even
        // over a larger global number: 3 in the device's directory beats 10 in the common one.
        return v ? v : readSwitch(cfg.controlDir + "/" + name);
    };
    s.unplug = get("unplug") != 0;
    s.stall = get("stall") != 0;
    s.corruptEvery = get("corrupt");
    s.garbageEvery = get("garbage");
    s.emptyEvery = get("empty");
    s.otherSizeEvery = get("othersize");
    return s;
}

// Hits the last frame of each group of n: with n = 3 the sequences 2, 5, 8. Frame 0 is therefore
// spared unless n is 1.
bool everyNth(long n, uint32_t sequence)
{
    return n > 0 && (sequence % uint32_t(n)) == uint32_t(n - 1);
}

// ------------------------------------------------------------------ devices

constexpr int64_t kSwitchPollNs = 20 * 1000 * 1000;  // how stale a switch may be
// Also bounds how long a blocked DQBUF goes without looking at the unplug switch.
constexpr int64_t kIdleTickNs = 50 * 1000 * 1000;    // producer wake-up while waiting
// Length of the g_isVirtual array; openVirtual refuses a descriptor at or above it with EMFILE.
constexpr int kMaxFd = 65536;

// The same clock as the buffer timestamps and MadeTime, so the values can be compared and
// subtracted directly.
int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

struct Device;

// One per successful open. The descriptor table and calls in progress own it through shared_ptr;
// Device::files and Device::holder hold plain pointers, which closeVirtual removes before it lets
// go of its own reference.
struct OpenFile {
    Device *dev = nullptr;
    int fd = -1;
    bool nonblock = false;
    bool dead = false;       // the device was unplugged while this was open
    bool signalled = false;  // the eventfd counter is non-zero
};

// When a frame was written into its buffer, by sequence number.
struct MadeTime {
    // The default marks an entry as unused. With 0 instead, frameMadeNs would report a time for
    // frame 0 before it was made.
    uint32_t sequence = UINT32_MAX;
    int64_t monotonicNs = 0;
};
// A newer frame overwrites an older one 1024 numbers later: sequence 1030 takes entry 6, where 6
// was. At 30 fps the table reaches back about 34 seconds.
constexpr uint32_t kMadeTimes = 1024;

struct BufferSlot {
    // A buffer goes round in this order: QBUF makes it Queued, the producer Filling and then Done,
    // DQBUF Idle again. Stream-off sends it back to Idle from any state. The queued and done lists
    // hold the indices of the buffers in those two states and must change together with this
    // field.
    enum State { Idle, Queued, Filling, Done } state = Idle;
    uint32_t bytesused = 0;
    uint32_t sequence = 0;
    timeval timestamp = {0, 0};
    bool mapped = false;  // mmap'd once (unmapping is not seen)
};

// One camera for the life of the process, shared by the files open on it and by its producer
// thread. Where both locks are needed, mutex is taken before switchMutex, never the other way
// round. The producer gives up mutex while it reads switches or fills a buffer; format and buffers
// stay fixed then, because the requests that change them are refused during streaming and teardown
// waits for the thread.
struct Device {
    int index = 0;
    std::string path;
    std::string name;  // last path component, for the control directory

    std::mutex mutex;            // protects every member below
    std::condition_variable cv;  // buffers queued/done, stop, unplug
    uint32_t width = 0, height = 0, fps = 0;
    int32_t controls[kControlCount] = {};
    std::vector<OpenFile *> files;
    // Null while nobody has claimed the camera. Set by acquire and cleared by releaseHolder, which
    // keeps it in step with nodeLock.
    OpenFile *holder = nullptr;  // the file that set the format or owns buffers
    int nodeLock = -1;           // the node's file, locked while a file of this process holds it
    std::vector<BufferSlot> buffers;
    size_t bufferLength = 0;  // V4L2 length of each buffer
    size_t bufferStride = 0;  // page-aligned distance between buffers
    int memfd = -1;           // backing store, mapped by the reader
    uint8_t *map = nullptr;   // the producer's mapping of memfd
    size_t mapLength = 0;
    // Buffer indices, oldest first: QBUF feeds queued, the producer moves an index on to done,
    // DQBUF takes it from there.
    std::deque<uint32_t> queued, done;
    bool streaming = false;
    bool stopProducer = false;
    std::thread producer;
    // The number of the next frame, counted from 0 at each stream-on. Lost frames use up numbers
    // too, so a reader sees a gap for them.
    uint32_t sequence = 0;
    // delivered counts filled buffers, whether or not the reader ever dequeues them; dropped
    // counts frames that came due with no buffer queued.
    uint64_t delivered = 0, dropped = 0;
    int64_t buildNs = 0;        // CPU spent writing frames
    int64_t threadCpuNs = 0;    // CPU of the whole producer thread, set as it ends
    MadeTime made[kMadeTimes];  // the latest frames, at sequence % kMadeTimes
    vcamframe::FrameBuilder builder;

    // Switch cache, refreshed at most every kSwitchPollNs.
    std::mutex switchMutex;  // protects switches and switchesReadNs
    Switches switches;
    int64_t switchesReadNs = 0;
};

namespace {

// Never destroyed, for the same reason as the config.
std::vector<Device *> &devices()
{
    // Built on first use, one device per configured path, starting at the first listed size and
    // rate and at default control values. Closing a file does not reset these, so the next open
    // finds the settings the last user left.
    static std::vector<Device *> *devs = [] {
        auto *v = new std::vector<Device *>;
        const Config &cfg = config();
        for (size_t i = 0; i < cfg.paths.size(); ++i) {
            Device *d = new Device;
            d->index = int(i);
            d->path = cfg.paths[i];
            // "/dev/video0" becomes "video0", the directory name under which readSwitches looks
            // for this camera's own files. A path without a slash is used whole.
            const size_t slash = d->path.rfind('/');
            d->name = slash == std::string::npos ? d->path : d->path.substr(slash + 1);
            d->width = cfg.sizes[0].width;
            d->height = cfg.sizes[0].height;
            d->fps = cfg.rates[0];
            for (int c = 0; c < kControlCount; ++c)
                d->controls[c] = kControls[c].defaultValue;
            v->push_back(d);
        }
        return v;
    }();
    return *devs;
}

// As uvcvideo treats it: the exposure time belongs to the manual mode.
// Under automatic exposure QUERYCTRL flags it inactive and S_CTRL is
// refused with EACCES before anything reaches the camera. Called with
// d->mutex held.
bool exposureTimeLocked(const Device *d, uint32_t id)
{
    // The default exposure mode is aperture priority, so the exposure time is refused until
    // exposure_auto has been set to manual.
    return id == V4L2_CID_EXPOSURE_ABSOLUTE
        && d->controls[controlIndex(V4L2_CID_EXPOSURE_AUTO)] != V4L2_EXPOSURE_MANUAL;
}

}  // namespace

// Compares the text exactly: a symbolic link or another spelling of the same path is not
// recognised. Returns null when the path is not a virtual camera.
Device *deviceForPath(const char *path)
{
    if (!path)
        return nullptr;
    for (Device *d : devices()) {
        if (d->path == path)
            return d;
    }
    return nullptr;
}

namespace {

// Takes switchMutex alone, so it can be called with or without d->mutex. With force the files are
// read now; otherwise the answer may be up to 20 ms old, which spares the producer and busy ioctl
// callers the file accesses.
Switches currentSwitches(Device *d, bool force = false)
{
    std::lock_guard<std::mutex> lock(d->switchMutex);
    const int64_t now = nowNs();
    if (force || now - d->switchesReadNs >= kSwitchPollNs) {
        d->switches = readSwitches(d->name);
        d->switchesReadNs = now;
    }
    return d->switches;
}

// fd table: a flag array for the fast "not ours" check on every call, and a
// map holding the files alive while a call uses them.
std::atomic<bool> g_isVirtual[kMaxFd];
std::mutex g_filesMutex;  // protects g_files
std::map<int, std::shared_ptr<OpenFile>> &files()
{
    static auto *m = new std::map<int, std::shared_ptr<OpenFile>>;
    return *m;
}

}  // namespace

// Takes no lock, since ordinary descriptors come through here as well. The range check has to come
// before the array access; the acquire pairs with the release stores in openVirtual and
// closeVirtual.
bool isVirtual(int fd)
{
    return fd >= 0 && fd < kMaxFd && g_isVirtual[fd].load(std::memory_order_acquire);
}

// Hands out a shared_ptr copy so that a close in another thread cannot free the OpenFile while the
// caller is using it. Null means an ordinary descriptor, or one whose close has already taken it
// out of the table.
std::shared_ptr<OpenFile> lookup(int fd)
{
    if (!isVirtual(fd))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_filesMutex);
    auto it = files().find(fd);
    return it == files().end() ? nullptr : it->second;
}

namespace {

// Makes each file's eventfd readable exactly when select/poll should wake:
// a filled buffer waits for its holder, or the device is gone.
void updateReadiness(Device *d)
{
    for (OpenFile *f : d->files) {
        // Called with d->mutex held. Only the holder is woken for frames; other open files become
        // readable solely through an unplug.
        const bool ready = f->dead || (f == d->holder && d->streaming && !d->done.empty());
        if (ready && !f->signalled) {
            // One count is written on the change to ready and none after it, however many frames
            // pile up, so that a single read brings the counter back to zero.
            const uint64_t one = 1;
            if (write(f->fd, &one, sizeof one) == sizeof one)
                f->signalled = true;
        } else if (!ready && f->signalled) {
            uint64_t v = 0;
            // An eventfd read takes the whole count. EAGAIN means it was already zero, so the flag
            // is cleared in that case too. The descriptor is non-blocking, so this cannot hang
            // with the mutex held.
            if (read(f->fd, &v, sizeof v) == sizeof v || errno == EAGAIN)
                f->signalled = false;
        }
    }
}

// The producer must have stopped first, as it writes through d->map. Copes with a half-finished
// REQBUFS, where map may be null or memfd -1. Mappings the reader made are its own and last until
// it unmaps them.
void releaseBuffers(Device *d)
{
    if (d->map)
        munmap(d->map, d->mapLength);
    if (d->memfd >= 0)
        real_close()(d->memfd);
    d->map = nullptr;
    d->memfd = -1;
    d->mapLength = 0;
    d->buffers.clear();
    d->queued.clear();
    d->done.clear();
}

void producerMain(Device *d);

// Stops the producer; called with d->mutex held through `lock`.
void stopStreaming(Device *d, std::unique_lock<std::mutex> &lock)
{
    d->stopProducer = true;
    d->cv.notify_all();
    // The producer can get here itself, through unplug(). A thread cannot join itself, so it
    // detaches and then leaves its loop. For other callers the mutex has to be released during the
    // join, because the producer needs it to finish; device state may therefore change across this
    // call.
    if (d->producer.joinable()) {
        if (d->producer.get_id() == std::this_thread::get_id()) {
            d->producer.detach();
        } else {
            lock.unlock();
            d->producer.join();
            lock.lock();
        }
    }
    if (d->streaming) {
        // The divisor is 1 when nothing was delivered, which avoids dividing by zero. producerMain
        // stores its CPU time as its last act, so after a join the figure covers the whole thread.
        const double n = d->delivered ? double(d->delivered) : 1.0;
        logLine("%s streamoff frames=%llu dropped=%llu build_us_per_frame=%.1f "
                "thread_us_per_frame=%.1f",
                d->path.c_str(), (unsigned long long)d->delivered, (unsigned long long)d->dropped,
                double(d->buildNs) / 1000.0 / n, double(d->threadCpuNs) / 1000.0 / n);
    }
    d->streaming = false;
    // Like vb2: stream-off returns every buffer to the application.
    d->queued.clear();
    d->done.clear();
    for (BufferSlot &b : d->buffers)
        b.state = BufferSlot::Idle;
    // With done empty the holder's descriptor must stop being readable, or its select() would
    // return for a frame that is gone.
    updateReadiness(d);
}

// The device is a model per process; across processes the holder takes an
// exclusive lock on the file at the device's path, where there is a regular
// one (the sandbox's placeholder node). So a second process's claim fails
// with EBUSY as on uvcvideo, and the holder has the node open in /proc, as
// a process streaming from the kernel's node has. Without such a file each
// process has a camera of its own.
bool lockNode(Device *d)
{
    if (d->nodeLock >= 0)
        return true;
    // Read-only access is enough for flock. O_NONBLOCK keeps the open from hanging on a special
    // file, and O_NOFOLLOW makes a symbolic link fail, which counts as having no file to lock.
    const int fd = real_open()(d->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        real_close()(fd);
        return true;
    }
    // LOCK_NB gives an immediate refusal instead of waiting for the other process; acquire()
    // passes it on and the request ends in EBUSY.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        real_close()(fd);
        return false;
    }
    // The lock lasts as long as this descriptor stays open, so it is kept until releaseHolder
    // closes it.
    d->nodeLock = fd;
    return true;
}

// Clears the holder and the lock across processes together; clearing only the pointer would keep
// other processes locked out. Closing the descriptor is what drops the flock.
void releaseHolder(Device *d)
{
    d->holder = nullptr;
    if (d->nodeLock >= 0)
        real_close()(d->nodeLock);
    d->nodeLock = -1;
}

// Unplug: every open file turns dead (ENODEV from now on, readable and
// POLLERR), and the device forgets its holder as a re-plugged camera would.
void unplug(Device *d, std::unique_lock<std::mutex> &lock)
{
    // Has to come before releaseBuffers: the producer may be writing into the mapping that it
    // removes.
    if (d->streaming || d->producer.joinable())
        stopStreaming(d, lock);
    bool any = false;
    for (OpenFile *f : d->files) {
        // Read before the flag is set, so the log gets a line only when a file was still alive.
        // Nothing sets dead back to false: a program has to close and reopen after the camera
        // returns.
        any = any || !f->dead;
        f->dead = true;
    }
    releaseBuffers(d);
    releaseHolder(d);
    if (any)
        logLine("%s unplugged", d->path.c_str());
    updateReadiness(d);
    // Wakes a DQBUF blocked in another thread, which then finds its file dead and returns ENODEV.
    d->cv.notify_all();
}

// Fails with ENODEV if the file is dead or the unplug switch is set.
bool checkAlive(OpenFile *f, std::unique_lock<std::mutex> &lock)
{
    // May release the lock for a while, because unplug() joins the producer. Callers therefore run
    // this before they look at device state, or look again afterwards, as the DQBUF loop does with
    // streaming.
    if (!f->dead && currentSwitches(f->dev).unplug)
        unplug(f->dev, lock);
    return !f->dead;
}

// Distance is both areas minus twice their overlap. With the default sizes a request for 9999x9999
// covers each of them fully, so 1920x1080 gives 99980001 - 2073600 = 97906401, the least, and the
// largest size wins. An offered size has distance 0 to itself. On a tie the earlier entry in the
// list stays.
Size nearestSize(uint32_t w, uint32_t h)
{
    // The UVC driver's choice: least area outside the overlap of both.
    const Config &cfg = config();
    Size best = cfg.sizes[0];
    uint64_t bestD = UINT64_MAX;
    for (const Size &s : cfg.sizes) {
        // The overlap is no larger than either area, so the unsigned subtraction below cannot go
        // negative. The casts make the products 64-bit, as a caller may pass any 32-bit width and
        // height.
        const uint64_t overlap = uint64_t(std::min(w, s.width)) * std::min(h, s.height);
        const uint64_t dist = uint64_t(w) * h + uint64_t(s.width) * s.height - 2 * overlap;
        if (dist < bestD) {
            bestD = dist;
            best = s;
        }
    }
    return best;
}

uint32_t nearestRate(uint32_t numerator, uint32_t denominator)
{
    const Config &cfg = config();
    if (numerator == 0 || denominator == 0)
        return cfg.rates[0];
    // V4L2 gives the time per frame, so the rate is the inverse: 1001/30000 asks for 29.97 and
    // gets 30. On a tie the earlier rate stays: 2/25 asks for 12.5, as far from 15 as from 10, and
    // the default list yields 15.
    const double want = double(denominator) / numerator;
    uint32_t best = cfg.rates[0];
    for (uint32_t r : cfg.rates) {
        if (std::abs(double(r) - want) < std::abs(double(best) - want))
            best = r;
    }
    return best;
}

Size otherSize(const Device *d)
{
    // The smallest offered size that is not the negotiated one.
    const Config &cfg = config();
    Size best = {0, 0};
    for (const Size &s : cfg.sizes) {
        if (s.width == d->width && s.height == d->height)
            continue;
        if (best.width == 0 || uint64_t(s.width) * s.height < uint64_t(best.width) * best.height)
            best = s;
    }
    if (best.width == 0)  // only one size offered: half of it, if it holds the pattern
        best = {d->width / 2 / 16 * 16, d->height / 2 / 16 * 16};
    // Halves, then rounds down to a multiple of 16: 640x480 gives 320x240, and 1000x562 gives
    // 496x272. If the pattern does not fit, produceFrame gets 0 bytes and falls back to the normal
    // frame.
    return best;
}

// Motion-JPEG frames get as much room as YUYV ones, as uvcvideo gives them.
size_t sizeImage(uint32_t w, uint32_t h)
{
    return size_t(w) * h * 2;
}

// Leaves f->type as the caller set it. A compressed format has no fixed line length, so
// bytesperline is 0 for Motion-JPEG; for YUYV it is two bytes per pixel, 1280 at a width of 640.
void fillFormat(uint32_t width, uint32_t height, v4l2_format *f)
{
    memset(&f->fmt.pix, 0, sizeof f->fmt.pix);
    f->fmt.pix.width = width;
    f->fmt.pix.height = height;
    f->fmt.pix.pixelformat = config().fourcc;
    f->fmt.pix.field = V4L2_FIELD_NONE;
    f->fmt.pix.bytesperline = offersMjpeg() ? 0 : width * 2;
    f->fmt.pix.sizeimage = uint32_t(sizeImage(width, height));
    f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
}

// Callers check index first. The type is saved because the structure is cleared before it is
// filled in.
void fillBuffer(const Device *d, uint32_t index, v4l2_buffer *b)
{
    const BufferSlot &s = d->buffers[index];
    const uint32_t type = b->type;
    memset(b, 0, sizeof *b);
    b->index = index;
    b->type = type;
    b->memory = V4L2_MEMORY_MMAP;
    b->length = uint32_t(d->bufferLength);
    // The reader hands this offset back to mmap; mmapVirtual divides it by the same stride to find
    // the buffer.
    b->m.offset = uint32_t(index * d->bufferStride);
    b->field = V4L2_FIELD_NONE;
    // videobuf2 reports MAPPED only for a buffer that has been mapped.
    b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (s.mapped)
        b->flags |= V4L2_BUF_FLAG_MAPPED;
    if (s.state == BufferSlot::Queued || s.state == BufferSlot::Filling)
        b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (s.state == BufferSlot::Done)
        b->flags |= V4L2_BUF_FLAG_DONE;
    b->bytesused = s.bytesused;
    b->sequence = s.sequence;
    b->timestamp = s.timestamp;
}

// Writes frame `sequence` into buffer memory; faults chosen by switches.
uint32_t produceFrame(Device *d, const Switches &sw, uint32_t sequence, uint8_t *out,
                      size_t capacity, uint32_t width, uint32_t height)
{
    // The order decides which fault wins when several fall on one frame: empty, garbage, other
    // size, then corrupt. With garbage at 4 and corrupt at 2, frames 3 and 7 are garbage while 1
    // and 5 are cut short.
    if (everyNth(sw.emptyEvery, sequence))
        return 0;
    if (everyNth(sw.garbageEvery, sequence)) {
        // No SOI marker: the decoder rejects it outright.
        uint32_t x = sequence * 2654435761u + 1;
        // The bytes depend only on the sequence number, so a run can be repeated exactly.
        const size_t n = std::min<size_t>(4096, capacity);
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = uint8_t(x);
        }
        out[0] = 0x00;
        return uint32_t(n);
    }
    // Both writers return the bytes written, with 0 for a frame they could not make in this size
    // or space.
    const auto pattern = [&](uint32_t w, uint32_t h) {
        return offersMjpeg() ? d->builder.build(int(w), int(h), sequence, out, capacity)
                             : vcamframe::buildYuyv(int(w), int(h), sequence, out, capacity);
    };
    // The negotiated format does not change, so the reader gets an image whose size contradicts
    // what S_FMT told it. The sequence number in the pattern is still the right one.
    if (everyNth(sw.otherSizeEvery, sequence)) {
        const Size o = otherSize(d);
        const size_t n = pattern(o.width, o.height);
        if (n)
            return uint32_t(n);
    }
    size_t n = 0;
    const std::vector<uint8_t> *file = jpegFiles().frame(width, height, sequence);
    // A recorded JPEG replaces the pattern when there is one for this size. One larger than the
    // buffer is passed over for the generated pattern, since the copy would run past the end.
    if (file && file->size() <= capacity) {
        memcpy(out, file->data(), file->size());
        n = file->size();
    } else {
        n = pattern(width, height);
    }
    if (everyNth(sw.corruptEvery, sequence))
        return uint32_t(n / 2);  // cut in the middle of the number band's rows
    return uint32_t(n);
}

// Body of the producer thread, started by STREAMON. Each round waits, checks the switches, claims
// the oldest queued buffer, fills it and publishes it as done. It holds d->mutex except while
// waiting, reading switches and filling, and after each of these it tests stopProducer again
// before going on to another frame.
void producerMain(Device *d)
{
    const bool unpaced = config().unpaced;
    std::unique_lock<std::mutex> lock(d->mutex);
    if (offersMjpeg() && !d->builder.ready())
        d->builder.init();
    // Worked out once, which is why S_PARM is refused while streaming. 20 fps gives 50000000 ns.
    const int64_t periodNs = 1000000000LL / d->fps;
    // Copied so that the frame can be built without the mutex. They cannot go stale, because S_FMT
    // is refused as long as buffers exist.
    const uint32_t width = d->width, height = d->height;
    int64_t next = nowNs() + periodNs;
    while (!d->stopProducer) {
        if (unpaced) {
            // The wait ends after 50 ms even with nothing queued, so an unplug is noticed while
            // the reader is idle.
            d->cv.wait_for(lock, std::chrono::nanoseconds(kIdleTickNs),
                           [d] { return d->stopProducer || !d->queued.empty(); });
        } else {
            // Turns the time left until next into a steady_clock deadline; one already past
            // returns at once. The predicate tests only the stop request, so a QBUF notification
            // does not bring the frame forward.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::nanoseconds(next - nowNs());
            d->cv.wait_until(lock, deadline, [d] { return d->stopProducer; });
        }
        if (d->stopProducer)
            break;
        // Reading the switches may touch several files, and ioctls should not wait for that. A
        // stop can arrive meanwhile, hence the second test after locking again.
        lock.unlock();
        const Switches sw = currentSwitches(d);
        lock.lock();
        if (d->stopProducer)
            break;
        if (sw.unplug) {
            // Runs stopStreaming on this very thread, which detaches it, so the loop must end here
            // without touching the buffers again.
            unplug(d, lock);
            break;
        }
        if (!unpaced) {
            const int64_t now = nowNs();
            if (now < next)
                continue;  // woken early
            // Adding to the old target, not to the current time, keeps small delays from adding
            // up. At 30 fps a thread still more than about 67 ms behind after this step drops the
            // missed slots and starts afresh.
            next += periodNs;
            // Far behind (a loaded machine): resynchronise instead of bursting.
            if (now - next > 2 * periodNs)
                next = now + periodNs;
        }
        // A stall uses up no sequence numbers and counts no drops, so numbering goes on without a
        // gap when it ends. An unpaced stream without a buffer simply waits, so it loses nothing.
        if (sw.stall || (unpaced && d->queued.empty()))
            continue;
        // Taken before looking for a buffer: if frames 6 and 7 find none queued, the reader sees 5
        // followed by 8.
        const uint32_t seq = d->sequence++;
        if (d->queued.empty()) {
            ++d->dropped;  // the reader is behind: the frame is lost, as on USB
            continue;
        }
        const uint32_t idx = d->queued.front();
        d->queued.pop_front();
        // The reference outlives the unlocked stretch below because REQBUFS, which replaces the
        // vector, is refused while streaming.
        BufferSlot &slot = d->buffers[idx];
        slot.state = BufferSlot::Filling;
        uint8_t *mem = d->map + idx * d->bufferStride;
        const size_t cap = d->bufferLength;
        // Fill without the lock: stream-off joins this thread before it
        // touches the buffers, so the memory stays ours meanwhile.
        lock.unlock();
        timespec t0, t1;
        // Counts this thread's CPU time only, so build_us_per_frame does not grow when other
        // programs take the processor.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        const uint32_t used = produceFrame(d, sw, seq, mem, cap, width, height);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        lock.lock();
        d->buildNs += (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
        slot.bytesused = used;
        slot.sequence = seq;
        // The reader sees microseconds, while made keeps the same instant in nanoseconds for
        // frameMadeNs.
        slot.timestamp = {ts.tv_sec, ts.tv_nsec / 1000};
        d->made[seq % kMadeTimes] = {seq, int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec};
        slot.state = BufferSlot::Done;
        // The slot is filled in completely before its index is listed, all under the mutex. Then
        // both kinds of waiter are woken: select() and poll() through the eventfd, a blocked DQBUF
        // through the condition variable.
        d->done.push_back(idx);
        ++d->delivered;
        updateReadiness(d);
        d->cv.notify_all();
    }
    timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    d->threadCpuNs = cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
}

// ------------------------------------------------------------------- ioctls

int fail(int e)
{
    errno = e;
    return -1;
}

// UVC's privilege rule: the first file to set the format, rate or buffers
// holds the device until it frees its buffers or closes.
bool acquire(OpenFile *f)
{
    // Called with d->mutex held. Repeating it from the holder changes nothing; the file lock is
    // tried only when the camera is unclaimed in this process. False becomes EBUSY in the callers.
    Device *d = f->dev;
    if (d->holder && d->holder != f)
        return false;
    if (!d->holder && !lockNode(d))
        return false;
    d->holder = f;
    return true;
}

}  // namespace

// Handles one V4L2 request with d->mutex held, returning 0, or -1 with errno set. A dead file gets
// ENODEV whatever it asks. The lock is released only where a request waits or joins the producer,
// so the others appear atomic to the rest of the process.
int ioctlVirtual(OpenFile *f, unsigned long request, void *arg)
{
    Device *d = f->dev;
    std::unique_lock<std::mutex> lock(d->mutex);
    if (!checkAlive(f, lock))
        return fail(ENODEV);
    // Requests below read through arg without a further check. VIDIOC_LOG_STATUS takes no
    // argument, so a null there is legitimate; it goes on to the default case.
    if (!arg && request != VIDIOC_LOG_STATUS)
        return fail(EFAULT);

    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        memset(cap, 0, sizeof *cap);
        snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "uvcvideo");
        snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "Virtual Camera %d",
                 d->index);
        snprintf(reinterpret_cast<char *>(cap->bus_info), sizeof cap->bus_info, "usb-vcam-%d",
                 d->index + 1);
        // The kernel's version encoding, here 6.1.0.
        cap->version = (6u << 16) | (1u << 8);
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
        // uvcvideo's metadata node belongs to the same device.
        cap->capabilities = cap->device_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *fd = static_cast<v4l2_fmtdesc *>(arg);
        // Applications count index up until EINVAL, so refusing 1 is what tells them there is a
        // single format.
        if (fd->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || fd->index != 0)
            return fail(EINVAL);
        const uint32_t index = fd->index, type = fd->type;
        memset(fd, 0, sizeof *fd);
        fd->index = index;
        fd->type = type;
        const bool mjpeg = offersMjpeg();
        fd->flags = mjpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
        snprintf(reinterpret_cast<char *>(fd->description), sizeof fd->description, "%s",
                 mjpeg ? "Motion-JPEG" : "YUYV 4:2:2");
        fd->pixelformat = config().fourcc;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *fs = static_cast<v4l2_frmsizeenum *>(arg);
        const Config &cfg = config();
        if (fs->pixel_format != cfg.fourcc || fs->index >= cfg.sizes.size())
            return fail(EINVAL);
        fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        fs->discrete.width = cfg.sizes[fs->index].width;
        fs->discrete.height = cfg.sizes[fs->index].height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *fi = static_cast<v4l2_frmivalenum *>(arg);
        const Config &cfg = config();
        // Serves as a membership test: an offered size is nearest to itself, so a different answer
        // means the size is not offered.
        const Size s = nearestSize(fi->width, fi->height);
        if (fi->pixel_format != cfg.fourcc || s.width != fi->width || s.height != fi->height
            || fi->index >= cfg.rates.size())
            return fail(EINVAL);
        fi->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        fi->discrete.numerator = 1;
        fi->discrete.denominator = cfg.rates[fi->index];
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto *fmt = static_cast<v4l2_format *>(arg);
        if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        fillFormat(d->width, d->height, fmt);
        return 0;
    }
    // Both round the request to an offered size and write back the result; only S_FMT claims the
    // camera and changes it. A foreign pixel format is not an error: fillFormat replaces it with
    // the one offered, so the application must read the structure again.
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto *fmt = static_cast<v4l2_format *>(arg);
        if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        const uint32_t reqW = fmt->fmt.pix.width, reqH = fmt->fmt.pix.height;
        const uint32_t reqFourcc = fmt->fmt.pix.pixelformat;
        const Size s = nearestSize(reqW, reqH);
        if (request == VIDIOC_S_FMT) {
            // Existing buffers were sized for the current format, so they have to be freed with
            // REQBUFS 0 before it may change.
            if (!acquire(f) || !d->buffers.empty()) {
                logLine("%s s_fmt error=EBUSY requested=%s:%ux%u", d->path.c_str(),
                        fourccText(reqFourcc).c_str(), reqW, reqH);
                return fail(EBUSY);
            }
            d->width = s.width;
            d->height = s.height;
            logLine("%s s_fmt fourcc=%s width=%u height=%u requested=%s:%ux%u", d->path.c_str(),
                    fourccText(config().fourcc).c_str(), s.width, s.height,
                    fourccText(reqFourcc).c_str(), reqW, reqH);
        }
        fillFormat(s.width, s.height, fmt);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto *p = static_cast<v4l2_streamparm *>(arg);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            const uint32_t num = p->parm.capture.timeperframe.numerator;
            const uint32_t den = p->parm.capture.timeperframe.denominator;
            if (!acquire(f) || d->streaming) {
                logLine("%s s_parm error=EBUSY requested=%u/%u", d->path.c_str(), num, den);
                return fail(EBUSY);
            }
            d->fps = nearestRate(num, den);
            logLine("%s s_parm fps=%u requested=%u/%u", d->path.c_str(), d->fps, num, den);
        }
        // Clears the request, which was copied to num and den above, and reports the rate in force
        // as 1/fps for both G_PARM and S_PARM.
        memset(&p->parm, 0, sizeof p->parm);
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe.numerator = 1;
        p->parm.capture.timeperframe.denominator = d->fps;
        p->parm.capture.readbuffers = 0;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int *>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *static_cast<int *>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMINPUT: {
        auto *in = static_cast<v4l2_input *>(arg);
        if (in->index != 0)
            return fail(EINVAL);
        memset(in, 0, sizeof *in);
        snprintf(reinterpret_cast<char *>(in->name), sizeof in->name, "Camera 1");
        in->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *r = static_cast<v4l2_requestbuffers *>(arg);
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (!acquire(f) || d->streaming)
            return fail(EBUSY);
        // A new request replaces the old buffers. A count of 0 only frees them and also gives up
        // the camera, so that another file or process can claim it.
        releaseBuffers(d);
        logLine("%s reqbufs count=%u", d->path.c_str(), r->count);
        if (r->count == 0) {
            releaseHolder(d);
            return 0;
        }
        // The number granted may be smaller than the number asked for; it is written back to
        // r->count below.
        const uint32_t count = std::min(r->count, config().maxBuffers);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        d->bufferLength = sizeImage(d->width, d->height);
        // Rounded up to whole pages, since mmap accepts only page-aligned offsets. With 4096-byte
        // pages, 800x600 needs 960000 bytes and gets 962560; 640x480 needs 614400 and fits 150
        // pages exactly.
        d->bufferStride = (d->bufferLength + page - 1) / page * page;
        d->mapLength = d->bufferStride * count;
        d->memfd = memfd_create("vcam-buffers", MFD_CLOEXEC);
        // After a failure the file still holds the camera but has no buffers, so STREAMON answers
        // EINVAL until a REQBUFS succeeds.
        if (d->memfd < 0 || ftruncate(d->memfd, off_t(d->mapLength)) != 0) {
            releaseBuffers(d);
            return fail(ENOMEM);
        }
        void *m =
            real_mmap()(nullptr, d->mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, d->memfd, 0);
        if (m == MAP_FAILED) {
            releaseBuffers(d);
            return fail(ENOMEM);
        }
        d->map = static_cast<uint8_t *>(m);
        d->buffers.assign(count, BufferSlot());
        r->count = count;
        r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= d->buffers.size())
            return fail(EINVAL);
        fillBuffer(d, b->index, b);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (d->holder != f && d->holder)
            return fail(EBUSY);
        // The index is tested before it is used. Requiring Idle refuses a buffer queued twice,
        // which would otherwise be listed twice in queued. Streaming is not required: buffers
        // queued beforehand are kept and used after STREAMON.
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP
            || b->index >= d->buffers.size() || d->buffers[b->index].state != BufferSlot::Idle)
            return fail(EINVAL);
        d->buffers[b->index].state = BufferSlot::Queued;
        d->queued.push_back(b->index);
        fillBuffer(d, b->index, b);
        d->cv.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (d->holder != f && d->holder)
            return fail(EBUSY);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP
            || !d->streaming)
            return fail(EINVAL);
        while (d->done.empty()) {
            if (f->nonblock)
                return fail(EAGAIN);
            // Releases the mutex while waiting, so the producer and QBUF can go on. The unplug
            // switch is only a file and notifies nobody, hence the wake-up every 50 ms and the
            // fresh checks after it.
            d->cv.wait_for(lock, std::chrono::nanoseconds(kIdleTickNs));
            if (!checkAlive(f, lock))
                return fail(ENODEV);
            if (!d->streaming)
                return fail(EINVAL);
        }
        const uint32_t idx = d->done.front();
        d->done.pop_front();
        // Set to Idle before fillBuffer, so the flags returned show the buffer as neither queued
        // nor done. The readiness update then clears the eventfd if this was the last waiting
        // frame.
        d->buffers[idx].state = BufferSlot::Idle;
        fillBuffer(d, idx, b);
        updateReadiness(d);
        return 0;
    }
    case VIDIOC_STREAMON: {
        if (*static_cast<int *>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->buffers.empty())
            return fail(EINVAL);
        if (d->holder != f)
            return fail(EBUSY);
        if (d->streaming)
            return 0;
        // Assigning to a std::thread that is still joinable ends the program, so an old thread is
        // collected first, without the mutex that it needs to finish.
        if (d->producer.joinable()) {
            lock.unlock();
            d->producer.join();
            lock.lock();
        }
        d->streaming = true;
        d->stopProducer = false;
        d->sequence = 0;
        // Numbering restarts at 0, so times left from the previous run would otherwise be returned
        // for this run's frames.
        std::fill(std::begin(d->made), std::end(d->made), MadeTime());
        d->delivered = d->dropped = 0;
        d->buildNs = d->threadCpuNs = 0;
        // The first call loads the recorded JPEGs, so that cost falls in STREAMON and not in the
        // producer's first frame period.
        const size_t files = jpegFiles().count(d->width, d->height);
        logLine("%s streamon width=%u height=%u fps=%u%s%s", d->path.c_str(), d->width, d->height,
                d->fps, files ? (" jpeg_files=" + std::to_string(files)).c_str() : "",
                config().unpaced ? " unpaced" : "");
        d->producer = std::thread(producerMain, d);
        return 0;
    }
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int *>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (d->holder != f && d->holder)
            return fail(EBUSY);
        // Also valid before STREAMON, when it just returns the queued buffers to Idle.
        stopStreaming(d, lock);
        return 0;
    }
    case VIDIOC_QUERYCTRL: {
        auto *q = static_cast<v4l2_queryctrl *>(arg);
        int i = -1;
        if (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
            const uint32_t after =
                q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            // Picks the first control with a larger id, which works because the table is sorted.
            // Starting from 0 plus the flag an application walks the whole table and gets EINVAL
            // after the last entry.
            for (int c = 0; c < kControlCount && i < 0; ++c) {
                if (kControls[c].id > after)
                    i = c;
            }
        } else {
            i = controlIndex(q->id);
        }
        if (i < 0)
            return fail(EINVAL);
        const ControlInfo &c = kControls[i];
        memset(q, 0, sizeof *q);
        q->id = c.id;
        q->type = c.type;
        snprintf(reinterpret_cast<char *>(q->name), sizeof q->name, "%s", c.label);
        q->minimum = c.minimum;
        q->maximum = c.maximum;
        q->step = c.step;
        q->default_value = c.defaultValue;
        if (exposureTimeLocked(d, c.id))
            q->flags |= V4L2_CTRL_FLAG_INACTIVE;
        return 0;
    }
    case VIDIOC_QUERYMENU: {
        auto *m = static_cast<v4l2_querymenu *>(arg);
        // Applications walk the menu from 0 to 3; EINVAL for 0 and 2 tells them to leave those
        // entries out.
        if (!menuItemValid(m->id, m->index))
            return fail(EINVAL);
        const uint32_t id = m->id, index = m->index;
        memset(m, 0, sizeof *m);
        m->id = id;
        m->index = index;
        snprintf(reinterpret_cast<char *>(m->name), sizeof m->name, "%s",
                 index == V4L2_EXPOSURE_MANUAL ? "Manual Mode" : "Aperture Priority Mode");
        return 0;
    }
    case VIDIOC_G_CTRL: {
        auto *c = static_cast<v4l2_control *>(arg);
        const int i = controlIndex(c->id);
        if (i < 0)
            return fail(EINVAL);
        c->value = d->controls[i];
        return 0;
    }
    case VIDIOC_S_CTRL: {
        auto *c = static_cast<v4l2_control *>(arg);
        const int i = controlIndex(c->id);
        if (i < 0) {
            logLine("%s s_ctrl id=0x%08x value=%d error=EINVAL", d->path.c_str(), c->id, c->value);
            return fail(EINVAL);
        }
        const ControlInfo &info = kControls[i];
        if (exposureTimeLocked(d, info.id)) {
            logLine("%s s_ctrl name=%s value=%d error=EACCES", d->path.c_str(), info.name,
                    c->value);
            return fail(EACCES);
        }
        // A menu value outside the choices is refused, not clamped, since the neighbouring number
        // would be a different mode.
        if (info.type == V4L2_CTRL_TYPE_MENU) {
            if (!menuItemValid(info.id, c->value)) {
                logLine("%s s_ctrl name=%s value=%d error=EINVAL", d->path.c_str(), info.name,
                        c->value);
                return fail(EINVAL);
            }
            d->controls[i] = c->value;
            logLine("%s s_ctrl name=%s value=%d", d->path.c_str(), info.name, c->value);
            return 0;
        }
        // uvcvideo clamps integer controls into range.
        const int32_t v = std::max(info.minimum, std::min(info.maximum, c->value));
        // A brightness of 100 is stored as 64 and logged as value=64 requested=100. The stored
        // value also goes back to the caller through c->value.
        d->controls[i] = v;
        if (v != c->value)
            logLine("%s s_ctrl name=%s value=%d requested=%d", d->path.c_str(), info.name, v,
                    c->value);
        else
            logLine("%s s_ctrl name=%s value=%d", d->path.c_str(), info.name, v);
        c->value = v;
        return 0;
    }
    default:
        // The usual answer for a request the device does not know.
        return fail(ENOTTY);
    }
}

// Creates the eventfd that stands for the camera and registers it. Opening claims nothing: several
// files may be open at once, and the first to set something becomes holder. A write-only open is
// refused.
int openVirtual(Device *d, int flags)
{
    const int accmode = flags & O_ACCMODE;
    if (accmode != O_RDWR && accmode != O_RDONLY)
        return fail(EINVAL);
    // Whether unplugged is read fresh: a test removes the switch and opens.
    if (currentSwitches(d, true).unplug) {
        logLine("%s open-failed errno=ENOENT", d->path.c_str());
        return fail(ENOENT);
    }
    // The number comes from the kernel, so it cannot collide with another open descriptor. The
    // eventfd is non-blocking whatever the caller asked; the caller's O_NONBLOCK is kept in
    // f->nonblock, where DQBUF looks at it.
    const int efd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (efd < 0)
        return -1;
    if (efd >= kMaxFd) {
        real_close()(efd);
        return fail(EMFILE);
    }
    auto f = std::make_shared<OpenFile>();
    f->dev = d;
    f->fd = efd;
    f->nonblock = (flags & O_NONBLOCK) != 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->files.push_back(f.get());
    }
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        files()[efd] = f;
    }
    // Set last, so that a thread which sees the flag also finds the entry in the table.
    g_isVirtual[efd].store(true, std::memory_order_release);
    logLine("%s open fd=%d", d->path.c_str(), efd);
    return efd;
}

// Taking the entry out of the table comes first, so of two closes racing on one descriptor only
// one does the cleanup. A descriptor not in the table gets an ordinary close.
int closeVirtual(int fd)
{
    std::shared_ptr<OpenFile> f;
    {
        std::lock_guard<std::mutex> lock(g_filesMutex);
        auto it = files().find(fd);
        if (it == files().end())
            return real_close()(fd);
        f = it->second;
        files().erase(it);
    }
    Device *d = f->dev;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        // Only the holder's close stops the stream and frees the buffers; closing another file
        // leaves both alone.
        if (d->holder == f.get()) {
            stopStreaming(d, lock);
            releaseBuffers(d);
            releaseHolder(d);
        }
        for (size_t i = 0; i < d->files.size(); ++i) {
            if (d->files[i] == f.get()) {
                d->files.erase(d->files.begin() + long(i));
                break;
            }
        }
    }
    logLine("%s close fd=%d", d->path.c_str(), fd);
    // Cleared before the real close: from then on the kernel may give the number to an unrelated
    // file, which must not be taken for a camera.
    g_isVirtual[fd].store(false, std::memory_order_release);
    return real_close()(fd);
}

void *mmapVirtual(OpenFile *f, void *addr, size_t len, int prot, int flags, off_t offset)
{
    Device *d = f->dev;
    std::unique_lock<std::mutex> lock(d->mutex);
    if (!checkAlive(f, lock)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    // Accepts only the offsets that QUERYBUF hands out: with a stride of 614400, offset 1228800 is
    // buffer 2. The length may not go past the stride into the next buffer, and the mapping must
    // be shared to follow what the producer writes.
    if (d->holder != f || d->bufferStride == 0 || offset < 0
        || size_t(offset) % d->bufferStride != 0
        || size_t(offset) / d->bufferStride >= d->buffers.size() || len == 0
        || len > d->bufferStride || !(flags & MAP_SHARED)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Maps the same memory the producer fills, so frames reach the reader without a copy.
    void *m = real_mmap()(addr, len, prot, flags, d->memfd, offset);
    if (m != MAP_FAILED)
        d->buffers[size_t(offset) / d->bufferStride].mapped = true;
    return m;
}

bool frameMadeNs(const char *path, uint32_t sequence, int64_t *monotonicNs)
{
    Device *d = deviceForPath(path);
    if (!d)
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    const MadeTime &m = d->made[sequence % kMadeTimes];
    // The entry may belong to another frame: once 1029 is made, asking for 5 fails. Dropped frames
    // are never recorded, so they give false as well, and *monotonicNs is then left untouched.
    if (m.sequence != sequence)
        return false;
    *monotonicNs = m.monotonicNs;
    return true;
}

bool isUnplugged(OpenFile *f)
{
    std::lock_guard<std::mutex> lock(f->dev->mutex);
    // Reports only what has been noticed so far; the switch file itself is read by checkAlive and
    // the producer.
    return f->dead;
}

}  // namespace vcamdevice
