// The USB descriptors of the lane's camera: a UVC 1.0 webcam with one
// Motion-JPEG format on a bulk endpoint, and the tables the control and
// streaming requests are answered from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uvccam {

struct FrameSize {
    uint16_t width, height;
};

// The frame descriptors, in bFrameIndex order (index 1 first).
inline constexpr FrameSize kFrameSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
inline constexpr int kFrameCount = 3;
// Frame intervals in 100 ns units: 30 and 20 frames per second.
inline constexpr uint32_t kFrameIntervals[] = {333333, 500000};

inline constexpr uint8_t kStreamingEndpoint = 0x81;
inline constexpr uint16_t kBulkPacketSize = 512;
// What the probe control offers as dwMaxPayloadTransferSize on the bulk
// endpoint: uvcvideo makes its bulk transfers this long and ends a payload
// at this many bytes.
inline constexpr uint32_t kMaxPayload = 16384;
// The isochronous endpoint (alternate setting 1): 1024-byte packets, three
// a microframe; one packet is one payload.
inline constexpr uint16_t kIsoPacketSize = 1024;
inline constexpr uint16_t kIsoTransactions = 3;
inline constexpr uint32_t kIsoPayload = uint32_t(kIsoPacketSize) * kIsoTransactions;

inline constexpr uint8_t kControlInterface = 0;
inline constexpr uint8_t kStreamingInterface = 1;
inline constexpr uint8_t kCameraTerminalId = 1;
inline constexpr uint8_t kProcessingUnitId = 2;
inline constexpr uint8_t kOutputTerminalId = 3;

// Most bytes a frame of this size may take (dwMaxVideoFrameBufferSize).
uint32_t maxFrameBytes(const FrameSize &size);

struct Identity {
    uint16_t vendorId, productId;
    std::string manufacturer, product, serial;
};

std::vector<uint8_t> deviceDescriptor(const Identity &identity);
// The streaming interface has one alternate setting with the bulk endpoint,
// or, isochronous, a zero-bandwidth setting 0 and setting 1 with the
// isochronous endpoint.
std::vector<uint8_t> configurationDescriptor(bool isochronous);
// String descriptor `index` (0: the language list), empty when there is none.
std::vector<uint8_t> stringDescriptor(const Identity &identity, uint8_t index);

}  // namespace uvccam
