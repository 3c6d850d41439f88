// SPDX-License-Identifier: Apache-2.0
#include "vcamyuyvframe.h"

#include "virtualcampattern.h"

#include <algorithm>
#include <cstring>

namespace vcamframe {

namespace {

struct Yuyv {
    uint8_t y, u, v;
};

uint8_t clampByte(int v)
{
    return uint8_t(std::min(255, std::max(0, v)));
}

// The usual 8-bit fixed-point form of BT.601 at limited range.
Yuyv toYuyv(const vcampattern::Rgb &c)
{
    // Each sum adds 128 so that the shift by 8 rounds to nearest. The bar colour (220, 40, 40)
    // gives Y = (20808 >> 8) + 16 = 97, U = -27 + 128 = 101 and V = 79 + 128 = 207.
    const int r = c.r, g = c.g, b = c.b;
    return {clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
            clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
            clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

}  // namespace

size_t yuyvFrameBytes(int width, int height)
{
    return size_t(width) * size_t(height) * 2;
}

size_t buildYuyv(int width, int height, uint32_t sequence, uint8_t *out, size_t capacity)
{
    // The size check comes first, so no negative dimension reaches the size_t casts. An odd width
    // would make the last pixel pair overrun its row.
    if (!vcampattern::sizeSupported(width, height) || width % 2 != 0
        || capacity < yuyvFrameBytes(width, height))
        return 0;
    Yuyv palette[vcampattern::kPaletteSize];
    for (int p = 0; p < vcampattern::kPaletteSize; ++p)
        palette[p] = toYuyv(vcampattern::paletteColour(p));

    const size_t rowBytes = size_t(width) * 2;
    // Rounds up to include a partial bottom cell: height 1080 gives 68 cell rows, the last
    // starting at row 1072, where cellColour returns the background.
    const int cellRows = (height + vcampattern::kCellSize - 1) / vcampattern::kCellSize;
    for (int cy = 0; cy < cellRows; ++cy) {
        const int y0 = cy * vcampattern::kCellSize;
        uint8_t *first = out + size_t(y0) * rowBytes;
        Yuyv c = {};
        for (int x = 0; x < width; x += 2) {
            // True at x = 0, so c is set before its first use, then once every 8 pairs.
            if (x % vcampattern::kCellSize == 0)
                c = palette[vcampattern::cellColour(width, height, x / vcampattern::kCellSize, cy,
                                                    sequence)];
            uint8_t *px = first + size_t(x) * 2;
            px[0] = c.y;
            px[1] = c.u;
            px[2] = c.y;
            px[3] = c.v;
        }
        // Stops the copies at the frame's end: at height 1080 the last cell fills only rows 1073
        // to 1079.
        const int y1 = std::min(height, y0 + vcampattern::kCellSize);
        for (int y = y0 + 1; y < y1; ++y)
            memcpy(out + size_t(y) * rowBytes, first, rowBytes);
    }
    return yuyvFrameBytes(width, height);
}

}  // namespace vcamframe
