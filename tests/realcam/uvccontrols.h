// The camera's UVC controls: the camera terminal's auto-exposure mode and
// absolute exposure time, the processing unit's picture controls, and the
// streaming interface's probe and commit. Answers class requests as a
// webcam does and says what each request was, for the camera's log.
#pragma once

#include "uvcdescriptors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace uvccam {

// UVC request codes (bRequest).
enum Request : uint8_t {
    SET_CUR = 0x01,
    GET_CUR = 0x81,
    GET_MIN = 0x82,
    GET_MAX = 0x83,
    GET_RES = 0x84,
    GET_LEN = 0x85,
    GET_INFO = 0x86,
    GET_DEF = 0x87,
};

const char *requestName(uint8_t request);

// The 26 bytes of a UVC 1.0 probe or commit control, the fields this camera
// looks at.
struct StreamingParameters {
    uint16_t hint = 0;
    uint8_t formatIndex = 1;
    uint8_t frameIndex = 1;
    uint32_t frameInterval = kFrameIntervals[0];
    uint16_t compQuality = 0;

    const FrameSize &size() const { return kFrameSizes[frameIndex - 1]; }
    // maxPayload: dwMaxPayloadTransferSize, the endpoint's payload size.
    std::vector<uint8_t> bytes(uint32_t maxPayload) const;
    static StreamingParameters from(const std::vector<uint8_t> &bytes);
    // The nearest the camera supports: its one format, a frame it has, the
    // nearest of its intervals.
    StreamingParameters negotiated() const;
};

class Controls
{
public:
    explicit Controls(uint32_t maxPayload);

    struct Answer {
        bool stall = false;         // the request is refused (STALL)
        std::vector<uint8_t> data;  // for a GET request
        std::string log;            // what the request was, one line
        bool committed = false;     // a SET_CUR of the commit control
    };
    // A class request to an interface: wValue's high byte is the control
    // selector, wIndex's the entity (0 for the streaming interface's own
    // controls), data what a SET_CUR carried.
    Answer request(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                   const std::vector<uint8_t> &data);

    const StreamingParameters &commit() const { return commit_; }

private:
    struct Control {
        uint8_t entity, selector;
        const char *name;
        int size;  // bytes: 1, 2 or 4
        bool isSigned;
        int32_t min, max, res, def, cur;
    };
    Answer streamingRequest(uint8_t request, uint8_t selector, uint16_t length,
                            const std::vector<uint8_t> &data);
    Control *find(uint8_t entity, uint8_t selector);

    const uint32_t maxPayload_;
    std::vector<Control> controls_;
    StreamingParameters probe_, commit_;
};

}  // namespace uvccam
