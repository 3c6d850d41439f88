#include "uvcdescriptors.h"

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
constexpr uint8_t kVideoClass = 0x0e;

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
    // Input header: one format, the bulk endpoint, linked to the output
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
    b.u8(11).u8(kCsInterface).u8(0x06).u8(1).u8(kFrameCount).u8(1).u8(1).u8(0).u8(0).u8(0).u8(0);
    for (int i = 0; i < kFrameCount; ++i) {
        const FrameSize &s = kFrameSizes[i];
        const uint32_t bits = uint32_t(s.width) * s.height * 16;
        b.u8(26 + 4 * 2).u8(kCsInterface).u8(0x07).u8(i + 1).u8(0).u16(s.width).u16(s.height);
        b.u32(bits * 20).u32(bits * 30).u32(maxFrameBytes(s)).u32(kFrameIntervals[0]).u8(2);
        b.u32(kFrameIntervals[0]).u32(kFrameIntervals[1]);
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

}  // namespace

uint32_t maxFrameBytes(const FrameSize &size)
{
    return uint32_t(size.width) * size.height * 2;
}

std::vector<uint8_t> deviceDescriptor(const Identity &identity)
{
    Bytes b;
    // USB 2.0, miscellaneous class with interface associations.
    b.u8(18).u8(0x01).u16(0x0200).u8(0xef).u8(0x02).u8(0x01).u8(64);
    b.u16(identity.vendorId).u16(identity.productId).u16(0x0100).u8(1).u8(2).u8(3).u8(1);
    return b.data;
}

std::vector<uint8_t> configurationDescriptor(bool isochronous)
{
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
    return b.data;
}

std::vector<uint8_t> stringDescriptor(const Identity &identity, uint8_t index)
{
    switch (index) {
    case 0:
        return {4, 0x03, 0x09, 0x04};  // US English
    case 1:
        return utf16(identity.manufacturer);
    case 2:
        return utf16(identity.product);
    case 3:
        return utf16(identity.serial);
    default:
        return {};
    }
}

}  // namespace uvccam
