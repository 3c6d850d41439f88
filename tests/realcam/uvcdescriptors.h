// SPDX-License-Identifier: Apache-2.0
// The USB descriptors of the lane's camera, as data: a device descriptor,
// the whole configuration (every interface, audio and others included) and
// the string descriptors, either of the project's own UVC 1.0 webcam or read
// from a file of a real camera's (cameras/*.desc). The tables the control
// and streaming requests are answered from are read out of those bytes, so
// the camera answers what its descriptors declare.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uvccam {

inline constexpr uint8_t kVideoClass = 0x0e;

enum class Encoding { MotionJpeg, Yuyv, Other };

struct Frame {
    uint8_t index = 0;
    uint16_t width = 0, height = 0;
    uint32_t maxFrameBytes = 0;  // dwMaxVideoFrameBufferSize, or what a frame can take
    uint32_t defaultInterval = 0;
    // Discrete intervals in 100 ns units, or (continuous) min, max, step.
    std::vector<uint32_t> intervals;
    bool continuous = false;

    // The interval the camera runs at when asked for `wanted`: the nearest
    // it offers.
    uint32_t nearestInterval(uint32_t wanted) const;
};

struct Format {
    uint8_t index = 0;
    Encoding encoding = Encoding::Other;
    std::string name;  // "MJPEG", or the GUID's four characters ("YUY2", "H264")
    uint8_t defaultFrame = 1;
    std::vector<Frame> frames;

    const Frame *frame(uint8_t index) const;
};

struct AlternateSetting {
    uint8_t number = 0;
    uint32_t bytesPerMicroframe = 0;  // wMaxPacketSize times its transactions
};

// A video streaming interface: its formats and the endpoint it streams on.
struct StreamingInterface {
    uint8_t number = 0;
    uint8_t endpoint = 0;
    bool isochronous = false;
    std::vector<AlternateSetting> alternates;  // with the endpoint (isochronous)
    std::vector<Format> formats;
    size_t probeLength = 26;  // 26 bytes in UVC 1.0, 34 in 1.1, 48 from 1.5

    const Format *format(uint8_t index) const;
    // dwMaxPayloadTransferSize: the largest alternate setting's bytes a
    // microframe (isochronous), or a bulk transfer's payload.
    uint32_t maxPayload() const;
};

// A unit or terminal of a video control interface with standard controls.
struct Entity {
    enum Kind { CameraTerminal, ProcessingUnit };
    uint8_t interface = 0;
    uint8_t id = 0;
    Kind kind = CameraTerminal;
    uint32_t controls = 0;  // bmControls
};

class DescriptorSet
{
public:
    struct Identity {
        uint16_t vendorId, productId;
        std::string manufacturer, product, serial;
    };
    // The project's own webcam: Motion-JPEG at 640x480, 1280x720 and
    // 1920x1080 on a bulk endpoint, or, isochronous, with a zero-bandwidth
    // alternate setting 0 and setting 1 with an isochronous endpoint.
    static DescriptorSet ownCamera(const Identity &identity, bool isochronous);
    // A file of "device HEX", "configuration HEX" and "string N HEX" lines
    // (repeated keys continue the bytes), '#' comments. False, with error
    // set, when it cannot be read or its descriptors do not parse.
    bool load(const std::string &path, std::string *error);

    const std::vector<uint8_t> &device() const { return device_; }
    const std::vector<uint8_t> &configuration() const { return configuration_; }
    // String descriptor `index`, empty when the device has none (a stall).
    std::vector<uint8_t> string(uint8_t index) const;

    const std::vector<StreamingInterface> &streaming() const { return streaming_; }
    const std::vector<Entity> &entities() const { return entities_; }
    // The video control interfaces, one a video function, in order.
    const std::vector<uint8_t> &controlInterfaces() const { return controlInterfaces_; }
    // The streaming interfaces of a video control interface's function.
    std::vector<const StreamingInterface *> streamingOf(uint8_t controlInterface) const;
    // The function a host captures from: the first whose streaming
    // interface offers Motion-JPEG, else the first with YUYV, else the
    // first; its video control interface's number.
    uint8_t captureFunction() const;
    const StreamingInterface *streamingInterface(uint8_t number) const;
    const StreamingInterface *streamingEndpoint(uint8_t address) const;

    // The frame sizes of every Motion-JPEG and YUYV format, each once.
    std::vector<std::pair<uint16_t, uint16_t>> pictureSizes() const;
    // The interfaces by number, with their class and subclass, in order.
    struct Interface {
        uint8_t number, interfaceClass, subclass;
    };
    const std::vector<Interface> &interfaces() const { return interfaces_; }

private:
    bool parse(std::string *error);

    std::vector<uint8_t> device_, configuration_;
    std::map<uint8_t, std::vector<uint8_t>> strings_;
    std::vector<StreamingInterface> streaming_;
    std::vector<Entity> entities_;
    std::vector<uint8_t> controlInterfaces_;
    std::map<uint8_t, std::vector<uint8_t>> collections_;  // control -> streaming
    std::vector<Interface> interfaces_;
};

}  // namespace uvccam
