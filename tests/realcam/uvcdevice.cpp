// A USB video-class webcam in user space, plugged into the kernel's USB/IP
// host controller (vhci_hcd) over a socket pair: to that kernel it is a
// real USB camera, driven by usbcore, uvcvideo and videobuf2. It streams the
// JPEG files of a directory (one file per frame, by the frame size in their
// headers) as Motion-JPEG on a bulk endpoint.
//
//   uvcdevice --frames DIR --log FILE --control FIFO
//             [--serial TEXT] [--product TEXT] [--manufacturer TEXT] [--port N]
//             [--isochronous 1]
//
// With --isochronous 1 the frames go over an isochronous endpoint
// (alternate setting 1 of the streaming interface, selected by the host to
// start a stream) instead of the bulk one.
// Every class request (control, probe, commit), stream start and stop,
// unlink and plug event is one line of the log; with REALCAM_TRACE set in
// the environment also every reply ("reply COMMAND SEQNUM STATUS LENGTH"). Lines written to the
// control FIFO: "detach" unplugs the camera (its socket closes, as a cable pulled out), "attach"
// plugs it back, "quit" unplugs it and ends the program.
#include "uvccontrols.h"
#include "uvcdescriptors.h"
#include "vcamjpegfiles.h"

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

class Camera
{
public:
    Camera(Identity identity, const vcamframe::JpegFiles &frames, Log &log, int port,
           bool isochronous)
        : identity(std::move(identity)), frames(frames), log(log), port(port),
          isochronous(isochronous), controls(isochronous ? kIsoPayload : kMaxPayload)
    {
        streamer = std::thread([this] { stream(); });
    }
    ~Camera()
    {
        detach();
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        changed.notify_all();
        streamer.join();
    }

    bool attached() const { return fd >= 0; }
    int socket() const { return fd; }

    bool attach();
    void detach();
    // Reads and answers one request; false when the connection is gone.
    bool serve();

private:
    bool reply(uint32_t command, uint32_t seqnum, int32_t status, const std::vector<uint8_t> &data,
               uint32_t actualLength);
    // An isochronous RET_SUBMIT: the packets' data back to back, then each
    // packet's descriptor with the length it got.
    bool replyIso(const Urb &urb, const std::vector<uint8_t> &data,
                  const std::vector<uint32_t> &actualLengths);
    bool control(uint32_t seqnum, const uint8_t *setup, const std::vector<uint8_t> &out);
    void startStream();
    void stopStream(const char *why);
    void stream();
    bool sendFrame(const std::vector<uint8_t> &jpeg, std::unique_lock<std::mutex> &lock);

    const Identity identity;
    const vcamframe::JpegFiles &frames;
    Log &log;
    const int port;
    const bool isochronous;
    Controls controls;

    int fd = -1;  // our end of the socket pair; the kernel holds the other

    // Guards what the streamer shares with the request loop, and every
    // write to the socket, so that replies never interleave.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Urb> bulkUrbs;  // bulk IN transfers waiting for data
    bool streaming = false;
    uint64_t generation = 0;  // counts stream starts, so a stale frame stops
    bool quitting = false;
    std::thread streamer;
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
        if (streaming)
            stopStream("detach");
        bulkUrbs.clear();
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

void Camera::startStream()
{
    if (streaming)
        stopStream("restart");
    streaming = true;
    ++generation;
    const StreamingParameters &c = controls.commit();
    log.line("streamon size=" + std::to_string(c.size().width) + "x"
             + std::to_string(c.size().height) + " interval=" + std::to_string(c.frameInterval));
    changed.notify_all();
}

void Camera::stopStream(const char *why)
{
    streaming = false;
    ++generation;
    log.line(std::string("streamoff ") + why);
}

bool Camera::control(uint32_t seqnum, const uint8_t *setup, const std::vector<uint8_t> &out)
{
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    std::vector<uint8_t> in;
    bool stall = false;

    std::unique_lock<std::mutex> lock(mutex);
    if ((type & 0x60) == 0x20) {  // class request
        Controls::Answer a = controls.request(request, value, index, length, out);
        log.line(a.log);
        stall = a.stall;
        in = std::move(a.data);
        // A bulk camera streams from the commit on; an isochronous one
        // once the host selects the setting with the endpoint.
        if (a.committed && !isochronous)
            startStream();
    } else if (type == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
        switch (value >> 8) {
        case 1:
            in = deviceDescriptor(identity);
            break;
        case 2:
            in = configurationDescriptor(isochronous);
            break;
        case 3:
            in = stringDescriptor(identity, uint8_t(value));
            break;
        }
        stall = in.empty();
    } else if (request == 0x00) {  // GET_STATUS
        in = {0, 0};
    } else if (type == 0x00 && request == 0x09) {  // SET_CONFIGURATION
        log.line("set_configuration " + std::to_string(value));
    } else if (type == 0x01 && request == 0x0b) {  // SET_INTERFACE
        if (index == kStreamingInterface)
            log.line("set_interface " + std::to_string(value));
        if (index == kStreamingInterface && isochronous && value == 1)
            startStream();
        else if (index == kStreamingInterface && streaming)
            stopStream("set_interface");
    } else if (type == 0x02 && request == 0x01) {  // CLEAR_FEATURE(ENDPOINT_HALT)
        if ((index & 0xff) == kStreamingEndpoint && streaming)
            stopStream("clear_halt");
    } else {
        stall = true;
    }
    if (in.size() > length)
        in.resize(length);
    if (stall)
        return reply(kRetSubmit, seqnum, kEpipe, {}, 0);
    const bool isIn = type & 0x80;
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
        for (auto it = bulkUrbs.begin(); it != bulkUrbs.end(); ++it)
            if (it->seqnum == victim) {
                bulkUrbs.erase(it);
                log.line("unlink " + std::to_string(victim) + " pending");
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
    if (direction == 1 && (ep | 0x80) == kStreamingEndpoint) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bulkUrbs.push_back({seqnum, length, std::move(packets)});
        }
        changed.notify_all();
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return reply(kRetSubmit, seqnum, kEpipe, {}, 0);
}

// Sends one frame, one payload per bulk transfer, as the host asks for
// them. False when the stream stopped or changed meanwhile.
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

bool Camera::sendFrame(const std::vector<uint8_t> &jpeg, std::unique_lock<std::mutex> &lock)
{
    static uint8_t fid = 0;
    const uint64_t stream = generation;
    size_t offset = 0;
    do {
        changed.wait(lock, [&] { return quitting || generation != stream || !bulkUrbs.empty(); });
        if (quitting || generation != stream || fd < 0)
            return false;
        const Urb urb = bulkUrbs.front();
        bulkUrbs.pop_front();
        if (!urb.packets.empty()) {
            // One payload a packet; the packets after the frame's end stay empty.
            std::vector<uint8_t> data;
            std::vector<uint32_t> actual;
            for (const auto &packet : urb.packets) {
                const size_t room = packet.second;
                if (offset >= jpeg.size() || room <= kPayloadHeaderBytes) {
                    actual.push_back(0);
                    continue;
                }
                const size_t chunk = std::min(room - kPayloadHeaderBytes, jpeg.size() - offset);
                const bool last = offset + chunk == jpeg.size();
                data.push_back(uint8_t(kPayloadHeaderBytes));
                data.push_back(uint8_t(kHeaderEoh | fid | (last ? kHeaderEof : 0)));
                data.insert(data.end(), jpeg.begin() + long(offset),
                            jpeg.begin() + long(offset + chunk));
                offset += chunk;
                actual.push_back(uint32_t(kPayloadHeaderBytes + chunk));
            }
            if (!replyIso(urb, data, actual))
                return false;
            continue;
        }
        const size_t room = std::min<size_t>(urb.length, kMaxPayload);
        if (room <= kPayloadHeaderBytes) {
            reply(kRetSubmit, urb.seqnum, 0, {}, 0);
            continue;
        }
        const size_t chunk = std::min(room - kPayloadHeaderBytes, jpeg.size() - offset);
        const bool last = offset + chunk == jpeg.size();
        std::vector<uint8_t> payload(kPayloadHeaderBytes + chunk);
        payload[0] = uint8_t(kPayloadHeaderBytes);
        payload[1] = uint8_t(kHeaderEoh | fid | (last ? kHeaderEof : 0));
        std::memcpy(payload.data() + kPayloadHeaderBytes, jpeg.data() + offset, chunk);
        offset += chunk;
        if (!reply(kRetSubmit, urb.seqnum, 0, payload, uint32_t(payload.size())))
            return false;
    } while (offset < jpeg.size());
    fid ^= kHeaderFid;
    return true;
}

// The sensor: a frame every interval from the commit on, whether or not
// the host keeps up; a frame that is due while the previous one is still
// being sent is dropped, as a camera's buffer overflows.
void Camera::stream()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quitting) {
        changed.wait(lock, [&] { return quitting || streaming; });
        if (quitting)
            break;
        const uint64_t stream = generation;
        const StreamingParameters parameters = controls.commit();
        const auto interval = std::chrono::nanoseconds(uint64_t(parameters.frameInterval) * 100);
        const auto start = Clock::now();
        uint64_t due = 0, sent = 0;
        while (!quitting && generation == stream) {
            if (changed.wait_until(lock, start + due * interval,
                                   [&] { return quitting || generation != stream; }))
                break;
            const std::vector<uint8_t> *jpeg =
                frames.frame(parameters.size().width, parameters.size().height, uint32_t(sent));
            if (!jpeg || !sendFrame(*jpeg, lock))
                break;
            ++sent;
            const uint64_t now = uint64_t((Clock::now() - start) / interval);
            due = std::max(due + 1, now);
        }
        log.line("frames sent=" + std::to_string(sent));
    }
}

int usage()
{
    std::fprintf(stderr, "usage: uvcdevice --frames DIR --log FILE --control FIFO [--serial TEXT] "
                         "[--product TEXT] [--manufacturer TEXT] [--port N] [--isochronous 1]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    Identity identity{0x1209, 0x0001, "RealCam", "Bulk Test WebCam", "REALCAM-0001"};
    std::string framesDir, logPath, controlPath;
    int port = 0;
    bool isochronous = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--frames")
            framesDir = value;
        else if (option == "--log")
            logPath = value;
        else if (option == "--control")
            controlPath = value;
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
    if (argc % 2 != 1 || framesDir.empty() || logPath.empty() || controlPath.empty())
        return usage();

    Log log(logPath.c_str());
    if (!log.ok()) {
        std::perror(logPath.c_str());
        return 1;
    }
    vcamframe::JpegFiles frames;
    frames.load(framesDir);
    for (const FrameSize &s : kFrameSizes)
        if (frames.count(s.width, s.height) == 0) {
            std::fprintf(stderr, "uvcdevice: no %ux%u JPEG file in %s\n", s.width, s.height,
                         framesDir.c_str());
            return 1;
        }
    // Read-write, so the FIFO never reports end-of-file between writers.
    const int control = ::open(controlPath.c_str(), O_RDWR | O_NONBLOCK);
    if (control < 0) {
        std::perror(controlPath.c_str());
        return 1;
    }

    Camera camera(identity, frames, log, port, isochronous);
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
