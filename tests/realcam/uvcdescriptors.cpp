// SPDX-License-Identifier: Apache-2.0
#include "uvcdescriptors.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace uvccam {

namespace {

class Bytes
{
public:
    Bytes &u8(unsigned v)
    {
        data.push_back(uint8_t(v));
        return *this;
    }
    Bytes &u16(unsigned v) { return u8(v & 0xff).u8(v >> 8); }
    Bytes &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes &append(const std::vector<uint8_t> &more)
    {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
    size_t size() const { return data.size(); }
    // Writes a 16-bit total length at offset.
    void patch16(size_t offset, size_t value)
    {
        data[offset] = uint8_t(value & 0xff);
        data[offset + 1] = uint8_t(value >> 8);
    }
    std::vector<uint8_t> data;
};

constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kControlInterface = 0;
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kCameraTerminalId = 1;
constexpr uint8_t kProcessingUnitId = 2;
constexpr uint8_t kOutputTerminalId = 3;
constexpr uint8_t kStreamingEndpoint = 0x81;
constexpr uint16_t kBulkPacketSize = 512;
// The isochronous endpoint (alternate setting 1): 1024-byte packets, three
// a microframe.
constexpr uint16_t kIsoPacketSize = 1024;
constexpr uint16_t kIsoTransactions = 3;
// What a bulk camera offers as dwMaxPayloadTransferSize: uvcvideo makes its
// bulk transfers this long and ends a payload at this many bytes.
constexpr uint32_t kBulkPayload = 16384;

struct Size {
    uint16_t width, height;
};
constexpr Size kOwnSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
// 30 and 20 frames per second, in 100 ns units.
constexpr uint32_t kOwnIntervals[] = {333333, 500000};

// Camera terminal controls (bmControls, 3 bytes): auto-exposure mode (D1)
// and absolute exposure time (D3).
constexpr uint32_t kCameraControls = (1u << 1) | (1u << 3);
// Processing unit controls (2 bytes): brightness D0, contrast D1,
// saturation D3, sharpness D4, gamma D5, gain D9.
constexpr uint32_t kProcessingControls =
    (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 9);

std::vector<uint8_t> videoControlClassDescriptors()
{
    Bytes b;
    // Header: bcdUVC 1.00, one streaming interface.
    b.u8(13)
        .u8(kCsInterface)
        .u8(0x01)
        .u16(0x0100)
        .u16(0)
        .u32(48000000)
        .u8(1)
        .u8(kStreamingInterface);
    // Camera terminal (input terminal, ITT_CAMERA).
    b.u8(18).u8(kCsInterface).u8(0x02).u8(kCameraTerminalId).u16(0x0201).u8(0).u8(0);
    b.u16(0)
        .u16(0)
        .u16(0)
        .u8(3)
        .u8(kCameraControls & 0xff)
        .u8((kCameraControls >> 8) & 0xff)
        .u8(kCameraControls >> 16);
    // Processing unit, fed by the camera terminal (UVC 1.0: no
    // bmVideoStandards).
    b.u8(11).u8(kCsInterface).u8(0x05).u8(kProcessingUnitId).u8(kCameraTerminalId).u16(0).u8(2);
    b.u16(kProcessingControls).u8(0);
    // Output terminal (TT_STREAMING), fed by the processing unit.
    b.u8(9)
        .u8(kCsInterface)
        .u8(0x03)
        .u8(kOutputTerminalId)
        .u16(0x0101)
        .u8(0)
        .u8(kProcessingUnitId)
        .u8(0);
    b.patch16(5, b.size());
    return b.data;
}

std::vector<uint8_t> videoStreamingClassDescriptors()
{
    Bytes b;
    // Input header: one format, the streaming endpoint, linked to the output
    // terminal, no still image or trigger support.
    b.u8(14)
        .u8(kCsInterface)
        .u8(0x01)
        .u8(1)
        .u16(0)
        .u8(kStreamingEndpoint)
        .u8(0)
        .u8(kOutputTerminalId);
    b.u8(0).u8(0).u8(0).u8(1).u8(0);
    // Motion-JPEG format, fixed-size samples, frame 1 by default.
    const int frames = int(std::size(kOwnSizes));
    b.u8(11).u8(kCsInterface).u8(0x06).u8(1).u8(frames).u8(1).u8(1).u8(0).u8(0).u8(0).u8(0);
    for (int i = 0; i < frames; ++i) {
        const Size &s = kOwnSizes[i];
        const uint32_t bits = uint32_t(s.width) * s.height * 16;
        b.u8(26 + 4 * 2).u8(kCsInterface).u8(0x07).u8(i + 1).u8(0).u16(s.width).u16(s.height);
        b.u32(bits * 20).u32(bits * 30).u32(uint32_t(s.width) * s.height * 2);
        b.u32(kOwnIntervals[0]).u8(2).u32(kOwnIntervals[0]).u32(kOwnIntervals[1]);
    }
    // Colour matching: BT.709 primaries, BT.709 transfer, SMPTE 170M matrix.
    b.u8(6).u8(kCsInterface).u8(0x0d).u8(1).u8(1).u8(4);
    b.patch16(4, b.size());
    return b.data;
}

std::vector<uint8_t> utf16(const std::string &text)
{
    Bytes b;
    b.u8(2 + 2 * text.size()).u8(0x03);
    for (const char c : text)
        b.u16(uint8_t(c));
    return b.data;
}

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t bitmap(const uint8_t *p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size && i < 4; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

size_t probeLengthOf(uint16_t bcdUvc)
{
    return bcdUvc >= 0x0150 ? 48 : bcdUvc >= 0x0110 ? 34 : 26;
}

// The four characters at the start of a format GUID ("YUY2", "H264").
std::string fourcc(const uint8_t *guid)
{
    std::string name(reinterpret_cast<const char *>(guid), 4);
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    return name;
}

}  // namespace

uint32_t Frame::nearestInterval(uint32_t wanted) const
{
    if (intervals.empty())
        return defaultInterval;
    if (continuous && intervals.size() >= 3) {
        const uint32_t min = intervals[0], max = intervals[1], step = std::max(1u, intervals[2]);
        const uint32_t clamped = std::min(std::max(wanted, min), max);
        return min + (clamped - min + step / 2) / step * step;
    }
    uint32_t best = intervals.front();
    for (const uint32_t interval : intervals)
        if (std::labs(long(interval) - long(wanted)) < std::labs(long(best) - long(wanted)))
            best = interval;
    return best;
}

const Frame *Format::frame(uint8_t number) const
{
    for (const Frame &f : frames)
        if (f.index == number)
            return &f;
    return nullptr;
}

const Format *StreamingInterface::format(uint8_t number) const
{
    for (const Format &f : formats)
        if (f.index == number)
            return &f;
    return nullptr;
}

uint32_t StreamingInterface::maxPayload() const
{
    if (!isochronous)
        return kBulkPayload;
    uint32_t most = 0;
    for (const AlternateSetting &a : alternates)
        most = std::max(most, a.bytesPerMicroframe);
    return most;
}

DescriptorSet DescriptorSet::ownCamera(const Identity &identity, bool isochronous)
{
    DescriptorSet set;
    Bytes d;
    // USB 2.0, miscellaneous class with interface associations.
    d.u8(18).u8(0x01).u16(0x0200).u8(0xef).u8(0x02).u8(0x01).u8(64);
    d.u16(identity.vendorId).u16(identity.productId).u16(0x0100).u8(1).u8(2).u8(3).u8(1);
    set.device_ = d.data;

    Bytes b;
    b.u8(9).u8(0x02).u16(0).u8(2).u8(1).u8(0).u8(0x80).u8(250);
    // Interface association: video interface collection of both interfaces.
    b.u8(8).u8(0x0b).u8(kControlInterface).u8(2).u8(kVideoClass).u8(0x03).u8(0).u8(2);
    // Video control interface, no status endpoint.
    b.u8(9).u8(0x04).u8(kControlInterface).u8(0).u8(0).u8(kVideoClass).u8(0x01).u8(0).u8(2);
    b.append(videoControlClassDescriptors());
    // Video streaming interface, its class descriptors after setting 0.
    b.u8(9)
        .u8(0x04)
        .u8(kStreamingInterface)
        .u8(0)
        .u8(isochronous ? 0 : 1)
        .u8(kVideoClass)
        .u8(0x02)
        .u8(0)
        .u8(0);
    b.append(videoStreamingClassDescriptors());
    if (!isochronous) {
        b.u8(7).u8(0x05).u8(kStreamingEndpoint).u8(0x02).u16(kBulkPacketSize).u8(0);
    } else {
        b.u8(9).u8(0x04).u8(kStreamingInterface).u8(1).u8(1).u8(kVideoClass).u8(0x02).u8(0).u8(0);
        // Isochronous, asynchronous; wMaxPacketSize bits 12..11 hold the
        // additional transactions per microframe.
        b.u8(7).u8(0x05).u8(kStreamingEndpoint).u8(0x05);
        b.u16(kIsoPacketSize | (kIsoTransactions - 1) << 11).u8(1);
    }
    b.patch16(2, b.size());
    set.configuration_ = b.data;

    set.strings_[0] = {4, 0x03, 0x09, 0x04};  // US English
    set.strings_[1] = utf16(identity.manufacturer);
    set.strings_[2] = utf16(identity.product);
    set.strings_[3] = utf16(identity.serial);
    set.parse(nullptr);
    return set;
}

bool DescriptorSet::load(const std::string &path, std::string *error)
{
    *this = DescriptorSet();
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<uint8_t> *target = nullptr;
        if (key == "device") {
            target = &device_;
        } else if (key == "configuration") {
            target = &configuration_;
        } else if (key == "string") {
            int index = -1;
            words >> index;
            if (index < 0 || index > 255) {
                *error = path + ":" + std::to_string(number) + ": bad string index";
                return false;
            }
            target = &strings_[uint8_t(index)];
        } else {
            *error = path + ":" + std::to_string(number) + ": unknown key " + key;
            return false;
        }
        std::string hex;
        while (words >> hex) {
            char *end = nullptr;
            const unsigned long byte = std::strtoul(hex.c_str(), &end, 16);
            if (hex.size() != 2 || *end != '\0' || byte > 0xff) {
                *error = path + ":" + std::to_string(number) + ": bad byte " + hex;
                return false;
            }
            target->push_back(uint8_t(byte));
        }
    }
    if (!parse(error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool DescriptorSet::parse(std::string *error)
{
    const auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    if (device_.size() != 18 || device_[1] != 0x01)
        return fail("the device descriptor is not 18 bytes of type 1");
    const std::vector<uint8_t> &c = configuration_;
    if (c.size() < 9 || c[1] != 0x02 || le16(&c[2]) != c.size())
        return fail("the configuration's wTotalLength is not its length");

    std::map<uint8_t, uint16_t> uvcVersionOf;  // streaming interface -> bcdUVC
    uint8_t interface = 0, alternate = 0, interfaceClass = 0, subclass = 0;
    StreamingInterface *vs = nullptr;
    Format *format = nullptr;
    for (size_t at = 9; at < c.size();) {
        const uint8_t length = c[at], type = at + 1 < c.size() ? c[at + 1] : 0;
        if (length < 2 || at + length > c.size())
            return fail("a descriptor at byte " + std::to_string(at) + " runs past the end");
        const uint8_t *d = &c[at];
        const uint8_t sub = length > 2 ? d[2] : 0;
        if (type == 0x04 && length >= 9) {
            interface = d[2];
            alternate = d[3];
            interfaceClass = d[5];
            subclass = d[6];
            if (alternate == 0)
                interfaces_.push_back({interface, interfaceClass, subclass});
            vs = nullptr;
            format = nullptr;
            if (interfaceClass == kVideoClass && subclass == 0x01 && alternate == 0)
                controlInterfaces_.push_back(interface);
            if (interfaceClass == kVideoClass && subclass == 0x02) {
                if (alternate == 0)
                    streaming_.push_back({});
                for (StreamingInterface &s : streaming_)
                    if (alternate == 0 ? &s == &streaming_.back() : s.number == interface)
                        vs = &s;
                if (vs && alternate == 0)
                    vs->number = interface;
            }
        } else if (type == kCsInterface && interfaceClass == kVideoClass && subclass == 0x01) {
            if (sub == 0x01 && length >= 12) {
                for (int i = 0; i < d[11] && 12 + i < length; ++i) {
                    uvcVersionOf[d[12 + i]] = le16(d + 3);
                    collections_[interface].push_back(d[12 + i]);
                }
            } else if (sub == 0x02 && length >= 15 && le16(d + 4) == 0x0201) {
                entities_.push_back(
                    {interface, d[3], Entity::CameraTerminal, bitmap(d + 15, d[14])});
            } else if (sub == 0x05 && length >= 8) {
                entities_.push_back({interface, d[3], Entity::ProcessingUnit, bitmap(d + 8, d[7])});
            }
        } else if (type == kCsInterface && vs && alternate == 0) {
            if (sub == 0x01 && length >= 7) {
                vs->endpoint = d[6];
            } else if ((sub == 0x04 || sub == 0x06 || sub == 0x10) && length >= 7) {
                Format f;
                f.index = d[3];
                if (sub == 0x06) {
                    f.encoding = Encoding::MotionJpeg;
                    f.name = "MJPEG";
                    f.defaultFrame = d[6];
                } else if (length >= 23) {
                    f.name = fourcc(d + 5);
                    f.encoding = sub == 0x04 && f.name == "YUY2" ? Encoding::Yuyv : Encoding::Other;
                    f.defaultFrame = d[22];
                }
                vs->formats.push_back(f);
                format = &vs->formats.back();
            } else if ((sub == 0x05 || sub == 0x07 || sub == 0x11) && format && length >= 26) {
                // Frame-based frames have no buffer size: their interval
                // fields start four bytes earlier.
                const size_t shift = sub == 0x11 ? 4 : 0;
                Frame f;
                f.index = d[3];
                f.width = le16(d + 5);
                f.height = le16(d + 7);
                f.maxFrameBytes = sub == 0x11 ? uint32_t(f.width) * f.height * 2 : le32(d + 17);
                f.defaultInterval = le32(d + 21 - shift);
                const uint8_t count = d[25 - shift];
                f.continuous = count == 0;
                const size_t first = 26;
                for (size_t i = 0; i < (count ? count : 3u) && first + 4 * i + 4 <= length; ++i)
                    f.intervals.push_back(le32(d + first + 4 * i));
                format->frames.push_back(f);
            }
        } else if (type == 0x05 && length >= 7 && vs && (d[2] & 0x7f) == (vs->endpoint & 0x7f)) {
            const uint16_t packet = le16(d + 4);
            const uint32_t bytes = uint32_t(packet & 0x7ff) * (((packet >> 11) & 3) + 1);
            vs->isochronous = (d[3] & 0x03) == 0x01;
            if (vs->isochronous)
                vs->alternates.push_back({alternate, bytes});
        }
        at += length;
    }
    for (StreamingInterface &s : streaming_)
        s.probeLength = probeLengthOf(uvcVersionOf[s.number]);
    return true;
}

std::vector<uint8_t> DescriptorSet::string(uint8_t index) const
{
    const auto it = strings_.find(index);
    return it == strings_.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<const StreamingInterface *> DescriptorSet::streamingOf(uint8_t controlInterface) const
{
    std::vector<const StreamingInterface *> out;
    const auto it = collections_.find(controlInterface);
    if (it != collections_.end())
        for (const uint8_t number : it->second)
            if (const StreamingInterface *vs = streamingInterface(number))
                out.push_back(vs);
    return out;
}

uint8_t DescriptorSet::captureFunction() const
{
    for (const Encoding wanted : {Encoding::MotionJpeg, Encoding::Yuyv})
        for (const uint8_t vc : controlInterfaces_)
            for (const StreamingInterface *vs : streamingOf(vc))
                for (const Format &f : vs->formats)
                    if (f.encoding == wanted)
                        return vc;
    return controlInterfaces_.empty() ? 0 : controlInterfaces_.front();
}

const StreamingInterface *DescriptorSet::streamingInterface(uint8_t number) const
{
    for (const StreamingInterface &s : streaming_)
        if (s.number == number)
            return &s;
    return nullptr;
}

const StreamingInterface *DescriptorSet::streamingEndpoint(uint8_t address) const
{
    for (const StreamingInterface &s : streaming_)
        if (s.endpoint == address)
            return &s;
    return nullptr;
}

std::vector<std::pair<uint16_t, uint16_t>> DescriptorSet::pictureSizes() const
{
    std::vector<std::pair<uint16_t, uint16_t>> sizes;
    for (const StreamingInterface &s : streaming_)
        for (const Format &f : s.formats)
            if (f.encoding != Encoding::Other)
                for (const Frame &frame : f.frames)
                    if (std::find(sizes.begin(), sizes.end(),
                                  std::make_pair(frame.width, frame.height))
                        == sizes.end())
                        sizes.emplace_back(frame.width, frame.height);
    return sizes;
}

}  // namespace uvccam
