// SPDX-License-Identifier: Apache-2.0
#include "vcamframe.h"

#include "jpegencoder.h"
#include "virtualcampattern.h"

#include <cstring>

namespace vcamframe {

namespace {

// Builds Motion-JPEG test frames by copying pre-encoded cells. init() encodes one cell per palette
// colour and cuts each JPEG into a shared header and an entropy segment; it must succeed before
// build() returns anything but 0. build() takes a cached layout from layoutFor(), then joins the
// patched header, one segment per cell and the markers between them. A layout byte is either a
// palette index or, with this flag set, a sequence bit number in the low six bits plus 0x40 for an
// inverted block.
constexpr uint8_t kNumberCell = 0x80;

// One MCU of a flat colour, restart interval 1, standard Huffman tables so
// every encode shares the same tables.
bool encodeCell(const vcampattern::Rgb &c, int quality, std::vector<uint8_t> *out)
{
    const uint8_t rgb[] = {c.r, c.g, c.b};
    JpegEncoding encoding;
    encoding.quality = quality;
    // One MCU has to cover the whole cell, because layoutFor() counts MCUs in steps of 16 pixels
    // both ways.
    encoding.lumaV = 2;
    encoding.restartMcus = 1;
    *out =
        encodeFlatJpeg(vcampattern::kCellSize, vcampattern::kCellSize, rgb, 3, JCS_RGB, encoding);
    return !out->empty();
}

// Splits a single-scan baseline JPEG into header (up to the end of SOS) and
// entropy data (up to EOI); finds the SOF0 size field.
bool splitJpeg(const std::vector<uint8_t> &jpg, size_t *entropyStart, size_t *sofSize)
{
    // Starts behind the two-byte SOI marker; every later step lands on a marker.
    size_t i = 2;
    *sofSize = 0;
    while (i + 4 <= jpg.size()) {
        if (jpg[i] != 0xFF)
            return false;
        const uint8_t marker = jpg[i + 1];
        const size_t len = (size_t(jpg[i + 2]) << 8) | jpg[i + 3];
        // Marker, length and precision take 2 + 2 + 1 bytes, so the height starts at i + 5 and the
        // width two bytes later.
        if (marker == 0xC0)
            *sofSize = i + 5;
        if (marker == 0xDA) {
            *entropyStart = i + 2 + len;
            // The two bytes kept free are the EOI that init() cuts off, so its end() - 2 cannot
            // fall before the entropy start.
            return *sofSize != 0 && *entropyStart + 2 <= jpg.size();
        }
        i += 2 + len;
    }
    return false;
}

}  // namespace

bool FrameBuilder::init(int quality)
{
    // Cleared first so that a failed init() leaves build() returning 0 instead of mixing old and
    // new segments.
    ready_ = false;
    maxSegment_ = 0;
    for (int p = 0; p < vcampattern::kPaletteSize; ++p) {
        std::vector<uint8_t> jpg;
        size_t entropy = 0, sof = 0;
        if (!encodeCell(vcampattern::paletteColour(p), quality, &jpg)
            || !splitJpeg(jpg, &entropy, &sof))
            return false;
        if (p == 0) {
            headerTemplate_.assign(jpg.begin(), jpg.begin() + long(entropy));
            sofSizeOffset_ = sof;
        }
        segments_[p].assign(jpg.begin() + long(entropy), jpg.end() - 2);  // drop EOI
        if (segments_[p].size() > maxSegment_)
            maxSegment_ = segments_[p].size();
    }
    // Cached headers are copies of the previous template and would otherwise outlive a change of
    // quality.
    for (SizeLayout &s : cache_)
        s = SizeLayout();
    ready_ = true;
    return true;
}

size_t FrameBuilder::maxFrameBytes(int width, int height) const
{
    // Partial cells count as whole ones: 1920x1080 gives 120 x 68 = 8160 MCUs. Each is charged the
    // longest segment plus a restart marker, and the final 2 is the EOI.
    const size_t mcus = size_t((width + 15) / 16) * size_t((height + 15) / 16);
    return headerTemplate_.size() + mcus * (maxSegment_ + 2) + 2;
}

const FrameBuilder::SizeLayout *FrameBuilder::layoutFor(int width, int height)
{
    for (const SizeLayout &s : cache_) {
        if (s.width == width && s.height == height)
            return &s;
    }
    SizeLayout &s = cache_[nextSlot_];
    // Slots are replaced in turn, regardless of which was used last. The returned pointer holds
    // its size only until a later miss refills that slot.
    nextSlot_ = (nextSlot_ + 1) % 2;
    s.width = width;
    s.height = height;
    s.header = headerTemplate_;
    s.header[sofSizeOffset_] = uint8_t(height >> 8);
    s.header[sofSizeOffset_ + 1] = uint8_t(height);
    s.header[sofSizeOffset_ + 2] = uint8_t(width >> 8);
    s.header[sofSizeOffset_ + 3] = uint8_t(width);

    const int mcuCols = (width + 15) / 16;
    const int mcuRows = (height + 15) / 16;
    s.cells.resize(size_t(mcuCols) * size_t(mcuRows));
    // Two renders that differ in every bit tell number cells from the rest.
    for (int y = 0; y < mcuRows; ++y) {
        for (int x = 0; x < mcuCols; ++x) {
            const int a = vcampattern::cellColour(width, height, x, y, 0);
            const int b = vcampattern::cellColour(width, height, x, y, vcampattern::kSequenceMask);
            uint8_t v = uint8_t(a);
            if (a != b) {
                // Recover the block index: which single bit flips this cell.
                for (int bit = 0; bit < vcampattern::kSequenceBits; ++bit) {
                    // With sequence 0 a value block is black and an inverted one white, so a white
                    // cell flipped by bit 3 is stored as 0x80 | 0x40 | 3 = 0xC3.
                    if (vcampattern::cellColour(width, height, x, y, 1u << bit) != a) {
                        // Value blocks show the bit, inverted blocks its complement.
                        v = uint8_t(kNumberCell | (a == vcampattern::kBlack ? 0 : 0x40) | bit);
                        break;
                    }
                }
            }
            s.cells[size_t(y) * size_t(mcuCols) + size_t(x)] = v;
        }
    }
    return &s;
}

size_t FrameBuilder::build(int width, int height, uint32_t sequence, uint8_t *out, size_t capacity)
{
    // SOF0 holds 16-bit sizes, hence the 65535 limit. Capacity is compared with the upper bound,
    // so the copy loop needs no checks of its own, and a rejected size never displaces a cached
    // layout.
    if (!ready_ || !vcampattern::sizeSupported(width, height) || width > 65535 || height > 65535
        || capacity < maxFrameBytes(width, height))
        return 0;
    const SizeLayout *l = layoutFor(width, height);
    uint8_t *p = out;
    memcpy(p, l->header.data(), l->header.size());
    p += l->header.size();
    const size_t n = l->cells.size();
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = l->cells[i];
        if (c & kNumberCell) {
            const bool on = (sequence >> (c & 0x3F)) & 1u;
            const bool inverted = c & 0x40;
            // For 0xC3 and sequence 8, on and inverted are both true, so the cell turns black.
            c = (on != inverted) ? vcampattern::kWhite : vcampattern::kBlack;
        }
        const std::vector<uint8_t> &seg = segments_[c];
        memcpy(p, seg.data(), seg.size());
        p += seg.size();
        // Restart markers cycle D0 to D7: cell 7 is followed by D7, cell 8 by D0 again. The last
        // cell gets none, since EOI follows it.
        if (i + 1 < n) {
            *p++ = 0xFF;
            *p++ = uint8_t(0xD0 + (i & 7));
        }
    }
    *p++ = 0xFF;
    *p++ = 0xD9;
    return size_t(p - out);
}

}  // namespace vcamframe
