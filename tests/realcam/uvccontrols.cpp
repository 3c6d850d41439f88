// SPDX-License-Identifier: Apache-2.0
#include "uvccontrols.h"

#include <algorithm>
#include <sstream>

namespace uvccam {

namespace {

constexpr uint8_t kProbeControl = 0x01;
constexpr uint8_t kCommitControl = 0x02;
constexpr uint32_t kClockFrequency = 48000000;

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

// The standard controls this camera answers, by the bmControls bit that
// declares them: selector, size, range and default of a common USB 2.0
// webcam. Exposure is in 100 us units; the auto-exposure mode's resolution
// is the bitmap of the modes it offers (manual 1, aperture priority 8).
struct ControlSpec {
    Entity::Kind kind;
    int bit;
    uint8_t selector;
    const char *name;
    int size;
    bool isSigned;
    int32_t min, max, res, def;
};
constexpr ControlSpec kSpecs[] = {
    {Entity::CameraTerminal, 0, 0x01, "scanning_mode", 1, false, 0, 1, 1, 0},
    {Entity::CameraTerminal, 1, 0x02, "auto_exposure_mode", 1, false, 0, 0, 0x09, 0x08},
    {Entity::CameraTerminal, 2, 0x03, "auto_exposure_priority", 1, false, 0, 1, 1, 0},
    {Entity::CameraTerminal, 3, 0x04, "exposure_absolute", 4, false, 3, 2047, 1, 250},
    {Entity::CameraTerminal, 5, 0x06, "focus_absolute", 2, false, 0, 255, 1, 0},
    {Entity::CameraTerminal, 9, 0x0b, "zoom_absolute", 2, false, 100, 500, 1, 100},
    {Entity::CameraTerminal, 17, 0x08, "focus_auto", 1, false, 0, 1, 1, 1},
    {Entity::CameraTerminal, 18, 0x11, "privacy", 1, false, 0, 1, 1, 0},
    {Entity::ProcessingUnit, 0, 0x02, "brightness", 2, true, -64, 64, 1, 0},
    {Entity::ProcessingUnit, 1, 0x03, "contrast", 2, false, 0, 100, 1, 32},
    {Entity::ProcessingUnit, 2, 0x06, "hue", 2, true, -40, 40, 1, 0},
    {Entity::ProcessingUnit, 3, 0x07, "saturation", 2, false, 0, 100, 1, 64},
    {Entity::ProcessingUnit, 4, 0x08, "sharpness", 2, false, 0, 100, 1, 50},
    {Entity::ProcessingUnit, 5, 0x09, "gamma", 2, false, 100, 500, 1, 300},
    {Entity::ProcessingUnit, 6, 0x0a, "white_balance_temperature", 2, false, 2800, 6500, 1, 4600},
    {Entity::ProcessingUnit, 8, 0x01, "backlight_compensation", 2, false, 0, 2, 1, 1},
    {Entity::ProcessingUnit, 9, 0x04, "gain", 2, false, 0, 100, 1, 0},
    {Entity::ProcessingUnit, 10, 0x05, "power_line_frequency", 1, false, 0, 2, 1, 1},
    {Entity::ProcessingUnit, 11, 0x10, "hue_auto", 1, false, 0, 1, 1, 0},
    {Entity::ProcessingUnit, 12, 0x0b, "white_balance_temperature_auto", 1, false, 0, 1, 1, 1},
};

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

const Format *StreamingParameters::format(const StreamingInterface &vs) const
{
    return vs.format(formatIndex);
}

const Frame *StreamingParameters::frame(const StreamingInterface &vs) const
{
    const Format *f = format(vs);
    return f ? f->frame(frameIndex) : nullptr;
}

std::vector<uint8_t> StreamingParameters::bytes(const StreamingInterface &vs) const
{
    std::vector<uint8_t> b(vs.probeLength, 0);
    put(b, 0, hint, 2);
    b[2] = formatIndex;
    b[3] = frameIndex;
    put(b, 4, frameInterval, 4);
    put(b, 12, compQuality, 2);
    if (const Frame *f = frame(vs))
        put(b, 18, f->maxFrameBytes, 4);
    put(b, 22, vs.maxPayload(), 4);
    if (b.size() >= 34) {
        put(b, 26, kClockFrequency, 4);
        b[30] = 0x03;  // frame-id and end-of-frame bits in the payload headers
    }
    return b;
}

StreamingParameters StreamingParameters::from(const std::vector<uint8_t> &bytes)
{
    StreamingParameters p;
    if (bytes.size() < 26)
        return p;
    p.hint = le16(bytes, 0);
    p.formatIndex = bytes[2];
    p.frameIndex = bytes[3];
    p.frameInterval = le32(bytes, 4);
    p.compQuality = le16(bytes, 12);
    return p;
}

StreamingParameters StreamingParameters::defaults(const StreamingInterface &vs)
{
    StreamingParameters p;
    if (vs.formats.empty())
        return p;
    const Format &f = vs.formats.front();
    p.formatIndex = f.index;
    p.frameIndex = f.frame(f.defaultFrame) ? f.defaultFrame
                 : f.frames.empty()        ? 1
                                           : f.frames.front().index;
    if (const Frame *frame = p.frame(vs))
        p.frameInterval = frame->defaultInterval;
    return p;
}

StreamingParameters StreamingParameters::negotiated(const StreamingInterface &vs) const
{
    StreamingParameters p = *this;
    const StreamingParameters fallback = defaults(vs);
    if (!p.format(vs)) {
        p.formatIndex = fallback.formatIndex;
        p.frameIndex = fallback.frameIndex;
    }
    if (!p.frame(vs)) {
        const Format *f = p.format(vs);
        p.frameIndex = f && f->frame(f->defaultFrame) ? f->defaultFrame : fallback.frameIndex;
    }
    if (const Frame *f = p.frame(vs))
        p.frameInterval =
            f->nearestInterval(p.frameInterval ? p.frameInterval : f->defaultInterval);
    return p;
}

std::string StreamingParameters::describe(const StreamingInterface &vs) const
{
    std::ostringstream out;
    out << "interface=" << int(vs.number) << " format=" << int(formatIndex)
        << " frame=" << int(frameIndex) << " interval=" << frameInterval;
    if (const Frame *f = frame(vs))
        out << " size=" << f->width << "x" << f->height;
    return out.str();
}

Controls::Controls(const DescriptorSet &set) : set_(set)
{
    for (const Entity &e : set.entities())
        for (const ControlSpec &s : kSpecs)
            if (s.kind == e.kind && (e.controls >> s.bit & 1))
                controls_.push_back({e.interface, e.id, s.selector, s.name, s.size, s.isSigned,
                                     s.min, s.max, s.res, s.def, s.def});
    for (const StreamingInterface &vs : set.streaming())
        probe_[vs.number] = commit_[vs.number] = StreamingParameters::defaults(vs);
}

bool Controls::isVideoInterface(uint8_t interface) const
{
    const std::vector<uint8_t> &vc = set_.controlInterfaces();
    return set_.streamingInterface(interface)
        || std::find(vc.begin(), vc.end(), interface) != vc.end();
}

StreamingParameters Controls::commit(uint8_t streamingInterface) const
{
    const auto it = commit_.find(streamingInterface);
    return it == commit_.end() ? StreamingParameters() : it->second;
}

Controls::Control *Controls::find(uint8_t interface, uint8_t entity, uint8_t selector)
{
    for (Control &c : controls_)
        if (c.interface == interface && c.entity == entity && c.selector == selector)
            return &c;
    return nullptr;
}

Controls::Answer Controls::request(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                   const std::vector<uint8_t> &data)
{
    const uint8_t selector = uint8_t(value >> 8);
    const uint8_t entity = uint8_t(index >> 8);
    const uint8_t interface = uint8_t(index & 0xff);
    if (const StreamingInterface *vs = set_.streamingInterface(interface); vs && entity == 0)
        return streamingRequest(*vs, request, selector, length, data);

    Answer answer;
    std::ostringstream log;
    log << "control " << requestName(request);
    Control *c = find(interface, entity, selector);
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
            if (c->isSigned && c->size == 2)
                v = int16_t(raw);
            c->cur = v;
            log << " " << v;
        }
        answer.log = log.str();
        return answer;
    }
    int32_t v = 0;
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
    if (answer.data.size() > length)
        answer.data.resize(length);
    answer.log = log.str();
    return answer;
}

Controls::Answer Controls::streamingRequest(const StreamingInterface &vs, uint8_t request,
                                            uint8_t selector, uint16_t length,
                                            const std::vector<uint8_t> &data)
{
    Answer answer;
    std::ostringstream log;
    if (selector != kProbeControl && selector != kCommitControl) {
        log << "streaming " << requestName(request) << " interface=" << int(vs.number)
            << " selector=" << int(selector) << " stall";
        answer.stall = true;
        answer.log = log.str();
        return answer;
    }
    const bool commit = selector == kCommitControl;
    log << (commit ? "commit " : "probe ") << requestName(request);
    StreamingParameters p;
    switch (request) {
    case SET_CUR:
        if (data.size() < 26) {
            answer.stall = true;
            log << " short";
            break;
        }
        p = StreamingParameters::from(data);
        log << " " << p.describe(vs);
        p = p.negotiated(vs);
        if (commit) {
            commit_[vs.number] = p;
            answer.committed = true;
        } else {
            probe_[vs.number] = p;
        }
        break;
    case GET_CUR:
        p = commit ? commit_[vs.number] : probe_[vs.number];
        answer.data = p.bytes(vs);
        log << " " << p.describe(vs);
        break;
    case GET_MIN:
    case GET_DEF:
    case GET_MAX: {
        StreamingParameters bound = StreamingParameters::defaults(vs);
        if (request == GET_MAX)
            bound.compQuality = 10000;
        answer.data = bound.bytes(vs);
        break;
    }
    case GET_INFO:
        answer.data = {0x03};
        break;
    case GET_LEN:
        answer.data = {uint8_t(vs.probeLength), 0};
        break;
    default:
        answer.stall = true;
        log << " stall";
    }
    if (answer.data.size() > length)
        answer.data.resize(length);
    answer.log = log.str();
    return answer;
}

std::vector<std::string> Controls::controlNames(const DescriptorSet &set, uint8_t controlInterface)
{
    std::vector<std::string> names;
    for (const Entity &e : set.entities())
        for (const ControlSpec &s : kSpecs)
            if (e.interface == controlInterface && s.kind == e.kind && (e.controls >> s.bit & 1))
                names.emplace_back(s.name);
    return names;
}

std::string Controls::describe(const DescriptorSet &set)
{
    std::ostringstream out;
    for (const Entity &e : set.entities()) {
        out << (e.kind == Entity::CameraTerminal ? "camera terminal " : "processing unit ")
            << int(e.id) << " of interface " << int(e.interface) << ":";
        uint32_t answered = 0;
        for (const ControlSpec &s : kSpecs)
            if (s.kind == e.kind && (e.controls >> s.bit & 1)) {
                out << " " << s.name;
                answered |= 1u << s.bit;
            }
        if (const uint32_t rest = e.controls & ~answered)
            out << " (bits without a control here: 0x" << std::hex << rest << std::dec << ")";
        out << "\n";
    }
    return out.str();
}

}  // namespace uvccam
