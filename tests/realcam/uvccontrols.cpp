/*
 * Answers the USB video class requests a host sends to the camera and keeps the values those
 * requests set. A request is first routed by interface and entity: the streaming interface's own
 * controls go to the probe and commit handling, the rest are looked up in a table of terminal and
 * unit controls. A SET_CUR changes the stored state and a later GET_CUR reads it back, so the
 * order of requests matters. Multi-byte values travel little-endian. Each answer carries its reply
 * bytes or a stall, plus one line of text for the log.
 */
#include "uvccontrols.h"

#include <cstdlib>
#include <sstream>

namespace uvccam {

namespace {

constexpr uint8_t kProbeControl = 0x01;
constexpr uint8_t kCommitControl = 0x02;
constexpr size_t kProbeLength = 26;  // UVC 1.0

// The caller must ensure that four bytes exist from at on, since nothing is checked here. The
// casts keep the shift by 24 out of signed int.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Writes the low size bytes of value, lowest first, into space that must already exist: 150 with
// size 2 becomes 96 00 in hex. A negative number cast to uint32_t comes out in two's complement,
// so -64 becomes c0 ff.
void put(std::vector<uint8_t> &b, size_t at, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        b[at + i] = uint8_t(value >> (8 * i));
}

std::string describe(const StreamingParameters &p)
{
    std::ostringstream out;
    out << "format=" << int(p.formatIndex) << " frame=" << int(p.frameIndex)
        << " interval=" << p.frameInterval;
    // size() indexes the frame table with frameIndex - 1, so an index the host made up, such as 0,
    // must not reach it.
    if (p.frameIndex >= 1 && p.frameIndex <= kFrameCount)
        out << " size=" << p.size().width << "x" << p.size().height;
    return out.str();
}

}  // namespace

const char *requestName(uint8_t request)
{
    switch (request) {
    case SET_CUR:
        return "SET_CUR";
    case GET_CUR:
        return "GET_CUR";
    case GET_MIN:
        return "GET_MIN";
    case GET_MAX:
        return "GET_MAX";
    case GET_RES:
        return "GET_RES";
    case GET_LEN:
        return "GET_LEN";
    case GET_INFO:
        return "GET_INFO";
    case GET_DEF:
        return "GET_DEF";
    default:
        return "UNKNOWN";
    }
}

// Lays the fields out at their fixed offsets. Bytes 8 to 11 and 14 to 17 have no field here and
// stay zero.
std::vector<uint8_t> StreamingParameters::bytes(uint32_t maxPayload) const
{
    std::vector<uint8_t> b(kProbeLength, 0);
    put(b, 0, hint, 2);
    b[2] = formatIndex;
    b[3] = frameIndex;
    put(b, 4, frameInterval, 4);
    put(b, 12, compQuality, 2);
    // Without a valid frame index the maximum frame size stays 0.
    if (frameIndex >= 1 && frameIndex <= kFrameCount)
        put(b, 18, maxFrameBytes(size()), 4);
    put(b, 22, maxPayload, 4);
    return b;
}

// Data that is too short gives the default parameters. The frame size and payload size the host
// sent are not read, because bytes() works them out afresh for each reply.
StreamingParameters StreamingParameters::from(const std::vector<uint8_t> &bytes)
{
    StreamingParameters p;
    if (bytes.size() < kProbeLength)
        return p;
    p.hint = le16(bytes, 0);
    p.formatIndex = bytes[2];
    p.frameIndex = bytes[3];
    p.frameInterval = le32(bytes, 4);
    p.compQuality = le16(bytes, 12);
    return p;
}

// Turns any host proposal into one the camera has, so the result's size() is within the table. An
// unknown frame falls back to frame 1.
StreamingParameters StreamingParameters::negotiated() const
{
    StreamingParameters p = *this;
    p.formatIndex = 1;
    if (p.frameIndex < 1 || p.frameIndex > kFrameCount)
        p.frameIndex = 1;
    // The strict comparison keeps the earlier interval when two are equally near. The distance is
    // taken in long, as an unsigned difference would wrap.
    uint32_t best = kFrameIntervals[0];
    for (const uint32_t interval : kFrameIntervals)
        if (std::labs(long(interval) - long(frameInterval))
            < std::labs(long(best) - long(frameInterval)))
            best = interval;
    p.frameInterval = best;
    return p;
}

Controls::Controls(uint32_t maxPayload) : maxPayload_(maxPayload)
{
    // Ranges and defaults of a common USB 2.0 webcam. Exposure is in 100 us
    // units; the auto-exposure mode's resolution is the bitmap of the modes
    // it offers (manual 1, aperture priority 8).
    controls_ = {
        {kCameraTerminalId, 0x02, "auto_exposure_mode", 1, false, 0, 0, 0x09, 0x08, 0x08},
        {kCameraTerminalId, 0x04, "exposure_absolute", 4, false, 3, 2047, 1, 250, 250},
        {kProcessingUnitId, 0x02, "brightness", 2, true, -64, 64, 1, 0, 0},
        {kProcessingUnitId, 0x03, "contrast", 2, false, 0, 100, 1, 32, 32},
        {kProcessingUnitId, 0x04, "gain", 2, false, 0, 100, 1, 0, 0},
        {kProcessingUnitId, 0x07, "saturation", 2, false, 0, 100, 1, 64, 64},
        {kProcessingUnitId, 0x08, "sharpness", 2, false, 0, 100, 1, 50, 50},
        {kProcessingUnitId, 0x09, "gamma", 2, false, 100, 500, 1, 300, 300},
    };
}

Controls::Control *Controls::find(uint8_t entity, uint8_t selector)
{
    for (Control &c : controls_)
        if (c.entity == entity && c.selector == selector)
            return &c;
    return nullptr;
}

// The high bytes of value and index select the control and its entity, the low byte of index the
// interface.
Controls::Answer Controls::request(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                   const std::vector<uint8_t> &data)
{
    const uint8_t selector = uint8_t(value >> 8);
    const uint8_t entity = uint8_t(index >> 8);
    const uint8_t interface = uint8_t(index & 0xff);
    if (interface == kStreamingInterface && entity == 0)
        return streamingRequest(request, selector, length, data);

    Answer answer;
    std::ostringstream log;
    log << "control " << requestName(request);
    // A control asked for on another interface counts as unknown and stalls, even if entity and
    // selector match.
    Control *c = interface == kControlInterface ? find(entity, selector) : nullptr;
    if (!c) {
        log << " entity=" << int(entity) << " selector=" << int(selector) << " stall";
        answer.stall = true;
        answer.log = log.str();
        return answer;
    }
    log << " " << c->name;
    if (request == SET_CUR) {
        if (data.size() < size_t(c->size)) {
            answer.stall = true;
            log << " short";
        } else {
            uint32_t raw = 0;
            for (int i = 0; i < c->size; ++i)
                raw |= uint32_t(data[i]) << (8 * i);
            int32_t v = int32_t(raw);
            // Restores the sign of a 2-byte value: -10 arrives as f6 ff, which reads as 65526
            // until it is narrowed to int16_t.
            if (c->isSigned && c->size == 2)
                v = int16_t(raw);
            // Stored and logged as received, so the log shows exactly what the host sent.
            c->cur = v;
            log << " " << v;
        }
        answer.log = log.str();
        return answer;
    }
    int32_t v = 0;
    // The reply is as wide as the control, except for GET_INFO and GET_LEN, which have fixed
    // widths of their own.
    int size = c->size;
    switch (request) {
    case GET_CUR:
        v = c->cur;
        break;
    case GET_MIN:
        v = c->min;
        break;
    case GET_MAX:
        v = c->max;
        break;
    case GET_RES:
        v = c->res;
        break;
    case GET_DEF:
        v = c->def;
        break;
    case GET_INFO:
        v = 0x03;  // GET and SET supported
        size = 1;
        break;
    case GET_LEN:
        v = c->size;
        size = 2;
        break;
    default:
        answer.stall = true;
        log << " stall";
        answer.log = log.str();
        return answer;
    }
    answer.data.assign(size_t(size), 0);
    put(answer.data, 0, uint32_t(v), size);
    // A reply may be shorter than the host's requested length but not longer.
    if (answer.data.size() > length)
        answer.data.resize(length);
    answer.log = log.str();
    return answer;
}

Controls::Answer Controls::streamingRequest(uint8_t request, uint8_t selector, uint16_t length,
                                            const std::vector<uint8_t> &data)
{
    Answer answer;
    std::ostringstream log;
    if (selector != kProbeControl && selector != kCommitControl) {
        log << "streaming " << requestName(request) << " selector=" << int(selector) << " stall";
        answer.stall = true;
        answer.log = log.str();
        return answer;
    }
    const bool commit = selector == kCommitControl;
    log << (commit ? "commit " : "probe ") << requestName(request);
    StreamingParameters p;
    switch (request) {
    case SET_CUR:
        if (data.size() < kProbeLength) {
            answer.stall = true;
            log << " short";
            break;
        }
        // The negotiated values are stored, while the log line describes the host's raw proposal.
        // The host learns of any adjustment through the next GET_CUR.
        p = StreamingParameters::from(data).negotiated();
        log << " " << describe(StreamingParameters::from(data));
        if (commit) {
            commit_ = p;
            // Set only for a complete commit, so the caller can tell it from a probe, which leaves
            // commit_ untouched.
            answer.committed = true;
        } else {
            probe_ = p;
        }
        break;
    case GET_CUR:
        // Probe and commit are kept apart; each reads as the defaults until its own first SET_CUR.
        p = commit ? commit_ : probe_;
        answer.data = p.bytes(maxPayload_);
        log << " " << describe(p);
        break;
    case GET_MIN:
    case GET_DEF:
        answer.data = StreamingParameters().bytes(maxPayload_);
        break;
    case GET_MAX: {
        StreamingParameters max;
        max.frameIndex = kFrameCount;
        max.frameInterval = kFrameIntervals[1];
        max.compQuality = 10000;
        answer.data = max.bytes(maxPayload_);
        break;
    }
    case GET_INFO:
        answer.data = {0x03};
        break;
    case GET_LEN:
        answer.data = {uint8_t(kProbeLength), 0};
        break;
    // GET_RES ends here too and stalls, as do unknown request codes.
    default:
        answer.stall = true;
        log << " stall";
    }
    if (answer.data.size() > length)
        answer.data.resize(length);
    answer.log = log.str();
    return answer;
}

}  // namespace uvccam
