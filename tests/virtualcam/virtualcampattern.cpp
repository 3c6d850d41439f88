// SPDX-License-Identifier: Apache-2.0
#include "virtualcampattern.h"

#include <cstdlib>

namespace vcampattern {

namespace {

// Mid-range colours: no channel near 0 or 255, so YCbCr rounding cannot
// clip, and all lumas differ by more than twice the tolerance.
constexpr Rgb kBars[kBarCount] = {
    {220, 40, 40},  {40, 200, 40},  {40, 40, 220},   {220, 200, 40},
    {40, 200, 220}, {220, 40, 220}, {128, 128, 128}, {232, 232, 232},
};
constexpr Rgb kBlackRgb = {0, 0, 0};
constexpr Rgb kWhiteRgb = {255, 255, 255};
constexpr Rgb kBackgroundRgb = {64, 64, 64};

// A number block counts as black or white only well away from mid-grey.
constexpr int kBlackBelow = 70;
constexpr int kWhiteAbove = 185;
// Bars are checked by luma only in decodeSequence (works for both
// channel counts); loose, since this only tells "pattern" from "not".
constexpr int kBarLumaSlack = 40;

struct Layout {
    int cols = 0;       // whole cells across
    int rows = 0;       // whole cells down
    int barRows = 0;    // cell rows of the colour band
    int blockCols = 0;  // cells per number block, across
    int blockRows = 0;  // cells per number block, down
};

bool layoutFor(int width, int height, Layout *l)
{
    if (!sizeSupported(width, height))
        return false;
    l->cols = width / kCellSize;
    l->rows = height / kCellSize;
    l->barRows = l->rows / 2;
    l->blockCols = l->cols / kNumberColumns;
    l->blockRows = (l->rows - l->barRows) / kNumberRows;
    return true;
}

int luma(const uint8_t *px, int channels)
{
    if (channels == 1)
        return px[0];
    // BGR order, as OpenCV delivers it.
    return (299 * px[2] + 587 * px[1] + 114 * px[0] + 500) / 1000;
}

// Mean luma over a 5x5 grid of points in the middle half of a rectangle,
// away from the edges where chroma upsampling blends neighbours.
int sampleLuma(const uint8_t *pixels, size_t stride, int channels, const Rect &r)
{
    int sum = 0;
    for (int j = 0; j < 5; ++j) {
        const int y = r.y + r.height / 4 + (r.height / 2) * j / 5;
        for (int i = 0; i < 5; ++i) {
            const int x = r.x + r.width / 4 + (r.width / 2) * i / 5;
            sum += luma(pixels + size_t(y) * stride + size_t(x) * channels, channels);
        }
    }
    return (sum + 12) / 25;
}

Rect blockRect(const Layout &l, int block)
{
    const int bx = block % kNumberColumns;
    const int by = block / kNumberColumns;
    return {bx * l.blockCols * kCellSize, (l.barRows + by * l.blockRows) * kCellSize,
            l.blockCols * kCellSize, l.blockRows * kCellSize};
}

}  // namespace

Rgb paletteColour(int index)
{
    switch (index) {
    case kBlack:
        return kBlackRgb;
    case kWhite:
        return kWhiteRgb;
    case kBackground:
        return kBackgroundRgb;
    default:
        break;
    }
    if (index >= kFirstBar && index < kPaletteSize)
        return kBars[index - kFirstBar];
    return kBackgroundRgb;
}

Rgb barColour(int bar)
{
    return paletteColour(kFirstBar + bar);
}

std::array<uint8_t, 4> expectedBgra(int bar)
{
    const Rgb c = barColour(bar);
    return {c.b, c.g, c.r, 255};
}

uint8_t expectedGrey(int bar)
{
    const Rgb c = barColour(bar);
    return uint8_t((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
}

bool sizeSupported(int width, int height)
{
    return width >= kMinWidth && height >= kMinHeight;
}

Rect barRect(int width, int height, int bar)
{
    Layout l;
    if (bar < 0 || bar >= kBarCount || !layoutFor(width, height, &l))
        return {0, 0, 0, 0};
    const int c0 = bar * l.cols / kBarCount;
    const int c1 = (bar + 1) * l.cols / kBarCount;
    return {c0 * kCellSize, 0, (c1 - c0) * kCellSize, l.barRows * kCellSize};
}

int cellColour(int width, int height, int cellX, int cellY, uint32_t sequence)
{
    Layout l;
    if (!layoutFor(width, height, &l) || cellX >= l.cols || cellY >= l.rows)
        return kBackground;
    if (cellY < l.barRows) {
        for (int bar = 0; bar + 1 < kBarCount; ++bar) {
            if (cellX < (bar + 1) * l.cols / kBarCount)
                return kFirstBar + bar;
        }
        return kFirstBar + kBarCount - 1;
    }
    // Number blocks are whole multiples of blockCols cells, leaving a
    // background strip at the right when cols is not a multiple of 8.
    const int bx = cellX / l.blockCols;
    const int by = (cellY - l.barRows) / l.blockRows;
    if (bx >= kNumberColumns || by >= kNumberRows)
        return kBackground;
    const int block = by * kNumberColumns + bx;
    const int half = kSequenceBits;
    const int bit = (kSequenceBits - 1) - (block % half);
    bool on = (sequence >> bit) & 1u;
    if (block >= half)
        on = !on;
    return on ? kWhite : kBlack;
}

int decodeSequence(const uint8_t *pixels, int width, int height, int channels, size_t stride)
{
    Layout l;
    if (!pixels || (channels != 1 && channels != 4) || !layoutFor(width, height, &l))
        return -1;
    if (stride == 0)
        stride = size_t(width) * channels;

    for (int bar = 0; bar < kBarCount; ++bar) {
        const int y = sampleLuma(pixels, stride, channels, barRect(width, height, bar));
        if (std::abs(y - expectedGrey(bar)) > kBarLumaSlack)
            return -1;
    }

    uint32_t value = 0;
    uint32_t inverted = 0;
    for (int block = 0; block < 2 * kSequenceBits; ++block) {
        const int y = sampleLuma(pixels, stride, channels, blockRect(l, block));
        if (y > kBlackBelow && y < kWhiteAbove)
            return -1;
        const uint32_t bit = y >= kWhiteAbove ? 1u : 0u;
        if (block < kSequenceBits)
            value = (value << 1) | bit;
        else
            inverted = (inverted << 1) | bit;
    }
    if ((value ^ inverted) != kSequenceMask)
        return -1;
    return int(value);
}

bool barsMatch(const uint8_t *pixels, int width, int height, int channels, size_t stride,
               int tolerance, int *badBar)
{
    if (badBar)
        *badBar = -1;
    if (!pixels || (channels != 1 && channels != 4) || !sizeSupported(width, height))
        return false;
    if (stride == 0)
        stride = size_t(width) * channels;
    for (int bar = 0; bar < kBarCount; ++bar) {
        const Rect r = barRect(width, height, bar);
        const uint8_t *px =
            pixels + size_t(r.y + r.height / 2) * stride + size_t(r.x + r.width / 2) * channels;
        bool ok = true;
        if (channels == 1) {
            ok = std::abs(int(px[0]) - int(expectedGrey(bar))) <= tolerance;
        } else {
            const std::array<uint8_t, 4> want = expectedBgra(bar);
            for (int c = 0; c < 3; ++c)
                ok = ok && std::abs(int(px[c]) - int(want[c])) <= tolerance;
            ok = ok && px[3] == 255;
        }
        if (!ok) {
            if (badBar)
                *badBar = bar;
            return false;
        }
    }
    return true;
}

}  // namespace vcampattern
