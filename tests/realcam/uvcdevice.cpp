// SPDX-License-Identifier: Apache-2.0
// A USB video-class webcam in user space, plugged into the kernel's USB/IP
// host controller (vhci_hcd) over a socket pair: to that kernel it is a
// real USB camera, driven by usbcore, uvcvideo and videobuf2. It answers what
// its descriptors declare (the project's own webcam, or a real camera's set
// read from a file) and streams the JPEG files of a directory (one file per
// frame, by the frame size in their headers) as Motion-JPEG, or decoded to
// YUYV for a YUYV format, on each streaming interface's endpoint.
//
//   uvcdevice --frames DIR --log FILE --control FIFO
//             [--descriptors FILE] [--serial TEXT] [--product TEXT]
//             [--manufacturer TEXT] [--port N] [--isochronous 1]
//   uvcdevice --descriptors FILE --describe   (what the set declares)
//   uvcdevice --descriptors FILE --sizes      (its picture sizes, WxH each)
//
// Without --descriptors it is the project's own webcam: bulk, or with
// --isochronous 1 isochronous (alternate setting 1 of the streaming
// interface, selected by the host to start a stream); the serial, product
// and manufacturer options name it. Interfaces other than video ones (audio,
// HID, serial) enumerate and stay silent: their class requests are
// acknowledged and their transfers held until the host takes them back.
// Every video class request (control, probe, commit), stream start and stop,
// unlink and plug event is one line of the log; with REALCAM_TRACE set in
// the environment also every reply ("reply COMMAND SEQNUM STATUS LENGTH"). Lines written to the
// control FIFO: "detach" unplugs the camera (its socket closes, as a cable pulled out), "attach"
// plugs it back, "quit" unplugs it and ends the program.
#include "uvccontrols.h"
#include "uvcdescriptors.h"
#include "vcamjpegfiles.h"
#include "yuyvfromjpeg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace uvccam;

constexpr char kAttachPath[] = "/sys/devices/platform/vhci_hcd.0/attach";
constexpr uint32_t kHighSpeed = 3;  // enum usb_device_speed

// USB/IP commands and replies (Documentation/usb/usbip_protocol.rst).
constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr int32_t kEpipe = -32, kEconnreset = -104;
constexpr size_t kHeaderBytes = 48;
constexpr size_t kIsoDescriptorBytes = 16;

// UVC payload header bits.
constexpr uint8_t kHeaderFid = 0x01, kHeaderEof = 0x02, kHeaderEoh = 0x80;
constexpr size_t kPayloadHeaderBytes = 2;

class Log
{
public:
    explicit Log(const char *path) : file(std::fopen(path, "a")) {}
    ~Log()
    {
        if (file)
            std::fclose(file);
    }
    bool ok() const { return file != nullptr; }
    void line(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const double t = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        std::fprintf(file, "%.3f %s\n", t, text.c_str());
        std::fflush(file);
    }

private:
    std::mutex mutex;
    FILE *file;
};

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool readAll(int fd, void *buffer, size_t length)
{
    auto *p = static_cast<uint8_t *>(buffer);
    while (length > 0) {
        const ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void *buffer, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(buffer);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

struct Urb {
    uint32_t seqnum;
    uint32_t length;
    // An isochronous transfer's packets: offset and length of each.
    std::vector<std::pair<uint32_t, uint32_t>> packets;
};

// The pictures a stream sends: the JPEG files as they are, or decoded to
// YUYV once per size.
class Pictures
{
public:
    explicit Pictures(const vcamframe::JpegFiles &files) : files(files) {}
    // Frame `sequence` of the format at that size; null when there is none
    // (a format this camera sends nothing for: H.264, H.265).
    const std::vector<uint8_t> *frame(Encoding encoding, uint16_t width, uint16_t height,
                                      uint32_t sequence)
    {
        if (encoding == Encoding::MotionJpeg)
            return files.frame(width, height, sequence);
        if (encoding != Encoding::Yuyv || files.count(width, height) == 0)
            return nullptr;
        std::vector<std::vector<uint8_t>> &decoded = yuyv[{width, height}];
        if (decoded.empty())
            for (uint32_t i = 0; i < files.count(width, height); ++i)
                decoded.push_back(yuyvFromJpeg(*files.frame(width, height, i)));
        return &decoded[sequence % decoded.size()];
    }

private:
    const vcamframe::JpegFiles &files;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<std::vector<uint8_t>>> yuyv;
};

class Camera
{
public:
    Camera(const DescriptorSet &set, const vcamframe::JpegFiles &frames, Log &log, int port)
        : set(set), pictures(frames), log(log), port(port), controls(set)
    {
        for (const StreamingInterface &vs : set.streaming()) {
            streams.push_back(std::make_unique<Stream>());
            Stream *s = streams.back().get();
            s->vs = &vs;
            s->thread = std::thread([this, s] { stream(*s); });
        }
    }
    ~Camera()
    {
        detach();
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        changed.notify_all();
        for (auto &s : streams)
            s->thread.join();
    }

    bool attached() const { return fd >= 0; }
    int socket() const { return fd; }

    bool attach();
    void detach();
    // Reads and answers one request; false when the connection is gone.
    bool serve();

private:
    // One streaming interface's state: the IN transfers waiting for data on
    // its endpoint, and its sensor thread.
    struct Stream {
        const StreamingInterface *vs = nullptr;
        std::deque<Urb> urbs;
        bool streaming = false;
        uint64_t generation = 0;  // counts stream starts, so a stale frame stops
        uint8_t fid = 0;
        std::thread thread;
    };

    bool reply(uint32_t command, uint32_t seqnum, int32_t status, const std::vector<uint8_t> &data,
               uint32_t actualLength);
    // An isochronous RET_SUBMIT: the packets' data back to back, then each
    // packet's descriptor with the length it got.
    bool replyIso(const Urb &urb, const std::vector<uint8_t> &data,
                  const std::vector<uint32_t> &actualLengths);
    bool control(uint32_t seqnum, const uint8_t *setup, const std::vector<uint8_t> &out);
    Stream *streamOf(uint8_t interface);
    void startStream(Stream &s);
    void stopStream(Stream &s, const char *why);
    void stream(Stream &s);
    bool sendFrame(Stream &s, const std::vector<uint8_t> &picture,
                   std::unique_lock<std::mutex> &lock);

    const DescriptorSet &set;
    Pictures pictures;
    Log &log;
    const int port;
    Controls controls;

    int fd = -1;  // our end of the socket pair; the kernel holds the other

    // Guards what the streams share with the request loop, and every write
    // to the socket, so that replies never interleave.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Stream>> streams;
    // IN transfers to the other endpoints (status, audio, HID): never
    // answered, as a device with nothing to say.
    std::list<uint32_t> held;
    bool quitting = false;
};

bool Camera::attach()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return false;
    char line[64];
    const uint32_t devid = (1u << 16) | uint32_t(port + 2);
    std::snprintf(line, sizeof line, "%d %d %u %u", port, pair[1], devid, kHighSpeed);
    // The port is busy for a moment after an unplug.
    bool done = false;
    for (int attempt = 0; attempt < 50 && !done; ++attempt) {
        const int sysfs = ::open(kAttachPath, O_WRONLY);
        if (sysfs >= 0) {
            done = ::write(sysfs, line, std::strlen(line)) == ssize_t(std::strlen(line));
            ::close(sysfs);
        }
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(pair[1]);
    if (!done) {
        log.line(std::string("attach failed: ") + std::strerror(errno));
        ::close(pair[0]);
        return false;
    }
    fd = pair[0];
    log.line("attached port=" + std::to_string(port));
    return true;
}

void Camera::detach()
{
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &s : streams) {
            if (s->streaming)
                stopStream(*s, "detach");
            s->urbs.clear();
        }
        held.clear();
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        fd = -1;
    }
    changed.notify_all();
    log.line("detached");
}

bool Camera::reply(uint32_t command, uint32_t seqnum, int32_t status,
                   const std::vector<uint8_t> &data, uint32_t actualLength)
{
    uint8_t header[kHeaderBytes] = {};
    putBe32(header, command);
    putBe32(header + 4, seqnum);
    putBe32(header + 20, uint32_t(status));
    if (command == kRetSubmit)
        putBe32(header + 24, actualLength);
    // Every reply, to tell which transfer a host complains about.
    static const bool trace = std::getenv("REALCAM_TRACE") != nullptr;
    if (trace)
        log.line("reply " + std::to_string(command) + " " + std::to_string(seqnum) + " "
                 + std::to_string(status) + " " + std::to_string(actualLength));
    return fd >= 0 && writeAll(fd, header, sizeof header)
        && (data.empty() || writeAll(fd, data.data(), data.size()));
}

Camera::Stream *Camera::streamOf(uint8_t interface)
{
    for (auto &s : streams)
        if (s->vs->number == interface)
            return s.get();
    return nullptr;
}

void Camera::startStream(Stream &s)
{
    if (s.streaming)
        stopStream(s, "restart");
    s.streaming = true;
    ++s.generation;
    const StreamingParameters c = controls.commit(s.vs->number);
    const Format *format = c.format(*s.vs);
    const Frame *frame = c.frame(*s.vs);
    log.line("streamon interface=" + std::to_string(s.vs->number)
             + " format=" + (format ? format->name : "none") + " size="
             + (frame ? std::to_string(frame->width) + "x" + std::to_string(frame->height) : "none")
             + " interval=" + std::to_string(c.frameInterval));
    changed.notify_all();
}

void Camera::stopStream(Stream &s, const char *why)
{
    s.streaming = false;
    ++s.generation;
    log.line("streamoff interface=" + std::to_string(s.vs->number) + " " + why);
}

bool Camera::control(uint32_t seqnum, const uint8_t *setup, const std::vector<uint8_t> &out)
{
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    const bool isIn = type & 0x80;
    const uint8_t recipient = type & 0x1f;
    std::vector<uint8_t> in;
    bool stall = false;

    std::unique_lock<std::mutex> lock(mutex);
    if ((type & 0x60) == 0x20 && recipient == 1 && controls.isVideoInterface(uint8_t(index))) {
        Controls::Answer a = controls.request(request, value, index, length, out);
        log.line(a.log);
        stall = a.stall;
        in = std::move(a.data);
        // A bulk camera streams from the commit on; an isochronous one
        // once the host selects a setting with the endpoint.
        Stream *s = streamOf(uint8_t(index));
        if (a.committed && s && !s->vs->isochronous)
            startStream(*s);
    } else if ((type & 0x60) == 0x20) {
        // The audio, HID or serial function's: acknowledged, reads answer
        // zeros.
        if (isIn)
            in.assign(length, 0);
    } else if (type == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
        switch (value >> 8) {
        case 1:
            in = set.device();
            break;
        case 2:
            in = set.configuration();
            break;
        case 3:
            in = set.string(uint8_t(value));
            break;
        }
        stall = in.empty();
    } else if (request == 0x00 && isIn) {  // GET_STATUS
        in = {0, 0};
    } else if (type == 0x00 && request == 0x09) {  // SET_CONFIGURATION
        log.line("set_configuration " + std::to_string(value));
    } else if (type == 0x01 && request == 0x0b) {  // SET_INTERFACE
        if (Stream *s = streamOf(uint8_t(index))) {
            log.line("set_interface " + std::to_string(value)
                     + " interface=" + std::to_string(index));
            if (s->vs->isochronous && value != 0)
                startStream(*s);
            else if (s->streaming)
                stopStream(*s, "set_interface");
        }
    } else if (type == 0x02 && request == 0x01) {  // CLEAR_FEATURE(ENDPOINT_HALT)
        if (const StreamingInterface *vs = set.streamingEndpoint(uint8_t(index)))
            if (Stream *s = streamOf(vs->number); s && s->streaming)
                stopStream(*s, "clear_halt");
    } else if (type == 0x01 && request == 0x0a) {  // GET_INTERFACE
        in = {0};
    } else {
        stall = true;
    }
    if (in.size() > length)
        in.resize(length);
    if (stall)
        return reply(kRetSubmit, seqnum, kEpipe, {}, 0);
    return reply(kRetSubmit, seqnum, 0, isIn ? in : std::vector<uint8_t>(),
                 isIn ? uint32_t(in.size()) : uint32_t(out.size()));
}

bool Camera::serve()
{
    uint8_t header[kHeaderBytes];
    if (!readAll(fd, header, sizeof header))
        return false;
    const uint32_t command = be32(header), seqnum = be32(header + 4);
    const uint32_t direction = be32(header + 12), ep = be32(header + 16);
    if (command == kCmdUnlink) {
        const uint32_t victim = be32(header + 20);
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &s : streams)
            for (auto it = s->urbs.begin(); it != s->urbs.end(); ++it)
                if (it->seqnum == victim) {
                    s->urbs.erase(it);
                    log.line("unlink " + std::to_string(victim) + " pending");
                    return reply(kRetUnlink, seqnum, kEconnreset, {}, 0);
                }
        for (auto it = held.begin(); it != held.end(); ++it)
            if (*it == victim) {
                held.erase(it);
                return reply(kRetUnlink, seqnum, kEconnreset, {}, 0);
            }
        log.line("unlink " + std::to_string(victim) + " answered");
        return reply(kRetUnlink, seqnum, 0, {}, 0);  // answered already
    }
    if (command != kCmdSubmit)
        return false;
    const uint32_t length = be32(header + 24);
    const uint32_t packetCount = be32(header + 32);
    std::vector<uint8_t> out;
    if (direction == 0 && length > 0) {
        out.resize(length);
        if (!readAll(fd, out.data(), length))
            return false;
    }
    // An isochronous submit carries its packet descriptors (offset, length,
    // actual length, status); other transfers have none (0 or 0xffffffff).
    std::vector<std::pair<uint32_t, uint32_t>> packets;
    if (packetCount != 0 && packetCount != 0xffffffff) {
        if (packetCount > 1024)
            return false;
        std::vector<uint8_t> descriptors(size_t(packetCount) * kIsoDescriptorBytes);
        if (!readAll(fd, descriptors.data(), descriptors.size()))
            return false;
        for (uint32_t i = 0; i < packetCount; ++i) {
            const uint8_t *d = descriptors.data() + i * kIsoDescriptorBytes;
            packets.emplace_back(be32(d), be32(d + 4));
        }
    }
    if (ep == 0)
        return control(seqnum, header + 40, out);
    std::lock_guard<std::mutex> lock(mutex);
    if (direction == 0)  // OUT to another function's endpoint: taken
        return reply(kRetSubmit, seqnum, 0, {}, length);
    if (const StreamingInterface *vs = set.streamingEndpoint(uint8_t(0x80 | ep))) {
        streamOf(vs->number)->urbs.push_back({seqnum, length, std::move(packets)});
        changed.notify_all();
        return true;
    }
    held.push_back(seqnum);
    return true;
}

bool Camera::replyIso(const Urb &urb, const std::vector<uint8_t> &data,
                      const std::vector<uint32_t> &actualLengths)
{
    uint8_t header[kHeaderBytes] = {};
    putBe32(header, kRetSubmit);
    putBe32(header + 4, urb.seqnum);
    putBe32(header + 24, uint32_t(data.size()));
    putBe32(header + 32, uint32_t(urb.packets.size()));
    std::vector<uint8_t> descriptors(urb.packets.size() * kIsoDescriptorBytes, 0);
    for (size_t i = 0; i < urb.packets.size(); ++i) {
        uint8_t *d = descriptors.data() + i * kIsoDescriptorBytes;
        putBe32(d, urb.packets[i].first);
        putBe32(d + 4, urb.packets[i].second);
        putBe32(d + 8, actualLengths[i]);
    }
    return fd >= 0 && writeAll(fd, header, sizeof header)
        && (data.empty() || writeAll(fd, data.data(), data.size()))
        && writeAll(fd, descriptors.data(), descriptors.size());
}

// Sends one frame as the host asks for it: one payload a bulk transfer, or
// one a packet of an isochronous one. False when the stream stopped or
// changed meanwhile.
bool Camera::sendFrame(Stream &s, const std::vector<uint8_t> &picture,
                       std::unique_lock<std::mutex> &lock)
{
    const uint64_t stream = s.generation;
    const size_t maxPayload = s.vs->maxPayload();
    size_t offset = 0;
    do {
        changed.wait(lock, [&] { return quitting || s.generation != stream || !s.urbs.empty(); });
        if (quitting || s.generation != stream || fd < 0)
            return false;
        const Urb urb = s.urbs.front();
        s.urbs.pop_front();
        if (!urb.packets.empty()) {
            // One payload a packet; the packets after the frame's end stay empty.
            std::vector<uint8_t> data;
            std::vector<uint32_t> actual;
            for (const auto &packet : urb.packets) {
                const size_t room = packet.second;
                if (offset >= picture.size() || room <= kPayloadHeaderBytes) {
                    actual.push_back(0);
                    continue;
                }
                const size_t chunk = std::min(room - kPayloadHeaderBytes, picture.size() - offset);
                const bool last = offset + chunk == picture.size();
                data.push_back(uint8_t(kPayloadHeaderBytes));
                data.push_back(uint8_t(kHeaderEoh | s.fid | (last ? kHeaderEof : 0)));
                data.insert(data.end(), picture.begin() + long(offset),
                            picture.begin() + long(offset + chunk));
                offset += chunk;
                actual.push_back(uint32_t(kPayloadHeaderBytes + chunk));
            }
            if (!replyIso(urb, data, actual))
                return false;
            continue;
        }
        const size_t room = std::min<size_t>(urb.length, maxPayload);
        if (room <= kPayloadHeaderBytes) {
            reply(kRetSubmit, urb.seqnum, 0, {}, 0);
            continue;
        }
        const size_t chunk = std::min(room - kPayloadHeaderBytes, picture.size() - offset);
        const bool last = offset + chunk == picture.size();
        std::vector<uint8_t> payload(kPayloadHeaderBytes + chunk);
        payload[0] = uint8_t(kPayloadHeaderBytes);
        payload[1] = uint8_t(kHeaderEoh | s.fid | (last ? kHeaderEof : 0));
        std::memcpy(payload.data() + kPayloadHeaderBytes, picture.data() + offset, chunk);
        offset += chunk;
        if (!reply(kRetSubmit, urb.seqnum, 0, payload, uint32_t(payload.size())))
            return false;
    } while (offset < picture.size());
    s.fid ^= kHeaderFid;
    return true;
}

// The sensor: a frame every interval from the stream's start on, whether or
// not the host keeps up; a frame that is due while the previous one is still
// being sent is dropped, as a camera's buffer overflows. A format it has no
// pictures for (H.264, H.265) sends nothing.
void Camera::stream(Stream &s)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quitting) {
        changed.wait(lock, [&] { return quitting || s.streaming; });
        if (quitting)
            break;
        const uint64_t stream = s.generation;
        const StreamingParameters parameters = controls.commit(s.vs->number);
        const Format *format = parameters.format(*s.vs);
        const Frame *frame = parameters.frame(*s.vs);
        const auto interval = std::chrono::nanoseconds(
            uint64_t(std::max<uint32_t>(parameters.frameInterval, 1)) * 100);
        const auto start = Clock::now();
        uint64_t due = 0, sent = 0;
        while (!quitting && s.generation == stream) {
            if (changed.wait_until(lock, start + due * interval,
                                   [&] { return quitting || s.generation != stream; }))
                break;
            const std::vector<uint8_t> *picture =
                format && frame
                    ? pictures.frame(format->encoding, frame->width, frame->height, uint32_t(sent))
                    : nullptr;
            if (!picture) {
                changed.wait(lock, [&] { return quitting || s.generation != stream; });
                break;
            }
            if (!sendFrame(s, *picture, lock))
                break;
            ++sent;
            const uint64_t now = uint64_t((Clock::now() - start) / interval);
            due = std::max(due + 1, now);
        }
        log.line("frames sent=" + std::to_string(sent)
                 + " interface=" + std::to_string(s.vs->number));
    }
}

const char *encodingName(Encoding e)
{
    return e == Encoding::MotionJpeg ? "Motion-JPEG" : e == Encoding::Yuyv ? "YUYV" : "other";
}

// What the set declares, for people and for the lane's scripts: one
// "key value" line each.
void describe(const DescriptorSet &set)
{
    for (const DescriptorSet::Interface &i : set.interfaces())
        std::printf("interface %d class=%02x/%02x\n", i.number, i.interfaceClass, i.subclass);
    for (const uint8_t vc : set.controlInterfaces())
        std::printf("control-interface %d\n", vc);
    std::printf("capture-function %d\n", set.captureFunction());
    for (const StreamingInterface &vs : set.streaming()) {
        std::printf("streaming-interface %d endpoint=0x%02x %s probe=%zu payload=%u settings=%zu\n",
                    vs.number, vs.endpoint, vs.isochronous ? "isochronous" : "bulk", vs.probeLength,
                    vs.maxPayload(), vs.alternates.size());
        for (const Format &f : vs.formats) {
            std::printf("format %d.%d %s %s:", vs.number, f.index, f.name.c_str(),
                        encodingName(f.encoding));
            for (const Frame &frame : f.frames) {
                std::printf(" %ux%u@", frame.width, frame.height);
                for (size_t i = 0; i < frame.intervals.size(); ++i)
                    std::printf("%s%u", i ? (frame.continuous ? "-" : ",") : "",
                                frame.intervals[i]);
            }
            std::printf("\n");
        }
    }
    std::fputs(Controls::describe(set).c_str(), stdout);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: uvcdevice --frames DIR --log FILE --control FIFO [--descriptors FILE] "
                 "[--serial TEXT] [--product TEXT] [--manufacturer TEXT] [--port N] "
                 "[--isochronous 1]\n"
                 "       uvcdevice --descriptors FILE (--describe | --sizes)\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    DescriptorSet::Identity identity{0x1209, 0x0001, "RealCam", "Bulk Test WebCam", "REALCAM-0001"};
    std::string framesDir, logPath, controlPath, descriptorsPath, query;
    int port = 0;
    bool isochronous = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--describe" || option == "--sizes") {
            query = option;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--frames")
            framesDir = value;
        else if (option == "--log")
            logPath = value;
        else if (option == "--control")
            controlPath = value;
        else if (option == "--descriptors")
            descriptorsPath = value;
        else if (option == "--serial")
            identity.serial = value;
        else if (option == "--product")
            identity.product = value;
        else if (option == "--manufacturer")
            identity.manufacturer = value;
        else if (option == "--port")
            port = std::atoi(value.c_str());
        else if (option == "--isochronous")
            isochronous = value == "1";
        else
            return usage();
    }

    DescriptorSet set = DescriptorSet::ownCamera(identity, isochronous);
    if (!descriptorsPath.empty()) {
        std::string error;
        if (!set.load(descriptorsPath, &error)) {
            std::fprintf(stderr, "uvcdevice: %s\n", error.c_str());
            return 1;
        }
    }
    if (query == "--describe") {
        describe(set);
        return 0;
    }
    if (query == "--sizes") {
        for (const auto &[width, height] : set.pictureSizes())
            std::printf("%ux%u\n", width, height);
        return 0;
    }
    if (framesDir.empty() || logPath.empty() || controlPath.empty())
        return usage();

    Log log(logPath.c_str());
    if (!log.ok()) {
        std::perror(logPath.c_str());
        return 1;
    }
    vcamframe::JpegFiles frames;
    frames.load(framesDir);
    for (const auto &[width, height] : set.pictureSizes())
        if (frames.count(width, height) == 0) {
            std::fprintf(stderr, "uvcdevice: no %ux%u JPEG file in %s\n", width, height,
                         framesDir.c_str());
            return 1;
        }
    // Read-write, so the FIFO never reports end-of-file between writers.
    const int control = ::open(controlPath.c_str(), O_RDWR | O_NONBLOCK);
    if (control < 0) {
        std::perror(controlPath.c_str());
        return 1;
    }

    Camera camera(set, frames, log, port);
    if (!camera.attach())
        return 1;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{control, POLLIN, 0}, {camera.socket(), POLLIN, 0}};
        if (::poll(fds, camera.attached() ? 2 : 1, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents && camera.attached() && !camera.serve()) {
            log.line("connection closed by the host");
            camera.detach();
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        char buffer[256];
        const ssize_t n = ::read(control, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            log.line("command " + command);
            if (command == "detach") {
                camera.detach();
            } else if (command == "attach") {
                if (!camera.attached())
                    camera.attach();
            } else if (command == "quit") {
                camera.detach();
                ::close(control);
                return 0;
            }
        }
    }
    return 1;
}
