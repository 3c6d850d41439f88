// SPDX-License-Identifier: Apache-2.0
// The camera's UVC controls: the standard controls its camera terminals and
// processing units declare (bmControls), and each streaming interface's
// probe and commit. Answers class requests as a webcam does and says what
// each request was, for the camera's log.
#pragma once

#include "uvcdescriptors.h"

#include <cstdint>
#include <map>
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

// A probe or commit control, the fields this camera looks at.
struct StreamingParameters {
    uint16_t hint = 0;
    uint8_t formatIndex = 1;
    uint8_t frameIndex = 1;
    uint32_t frameInterval = 0;
    uint16_t compQuality = 0;

    // The format and frame of vs these name; null when it has none such.
    const Format *format(const StreamingInterface &vs) const;
    const Frame *frame(const StreamingInterface &vs) const;
    // vs.probeLength bytes, with its frame's buffer size and vs's payload.
    std::vector<uint8_t> bytes(const StreamingInterface &vs) const;
    static StreamingParameters from(const std::vector<uint8_t> &bytes);
    // The camera's default: its first format's default frame and interval.
    static StreamingParameters defaults(const StreamingInterface &vs);
    // The nearest vs supports: the format and frame asked for when it has
    // them (else the default's), the nearest of the frame's intervals.
    StreamingParameters negotiated(const StreamingInterface &vs) const;
    // "interface=1 format=1 frame=3 interval=500000 size=1920x1080"
    std::string describe(const StreamingInterface &vs) const;
};

class Controls
{
public:
    explicit Controls(const DescriptorSet &set);

    struct Answer {
        bool stall = false;         // the request is refused (STALL)
        std::vector<uint8_t> data;  // for a GET request
        std::string log;            // what the request was, one line
        bool committed = false;     // a SET_CUR of the commit control
    };
    // Whether a class request to this interface (wIndex's low byte) is the
    // video function's: a video control or streaming interface.
    bool isVideoInterface(uint8_t interface) const;
    // A class request to a video interface: wValue's high byte is the
    // control selector, wIndex's the entity (0 for the streaming
    // interface's own controls), data what a SET_CUR carried.
    Answer request(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                   const std::vector<uint8_t> &data);

    StreamingParameters commit(uint8_t streamingInterface) const;

    // The names of the controls this camera answers on a function's
    // entities (its video control interface's).
    static std::vector<std::string> controlNames(const DescriptorSet &set,
                                                 uint8_t controlInterface);
    // The controls of every entity, one line each ("camera terminal 1 of
    // interface 0: auto_exposure_mode exposure_absolute"), and the
    // bmControls bits no control of this camera answers.
    static std::string describe(const DescriptorSet &set);

private:
    struct Control {
        uint8_t interface, entity, selector;
        const char *name;
        int size;  // bytes: 1, 2 or 4
        bool isSigned;
        int32_t min, max, res, def, cur;
    };
    Answer streamingRequest(const StreamingInterface &vs, uint8_t request, uint8_t selector,
                            uint16_t length, const std::vector<uint8_t> &data);
    Control *find(uint8_t interface, uint8_t entity, uint8_t selector);

    const DescriptorSet &set_;
    std::vector<Control> controls_;
    std::map<uint8_t, StreamingParameters> probe_, commit_;  // by streaming interface
};

}  // namespace uvccam
