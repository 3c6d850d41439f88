// SPDX-License-Identifier: Apache-2.0
// Test pattern of the virtual camera: what each frame shows and how a test
// reads it back after JPEG decoding and BGR->BGRA / BGR->GRAY conversion.
//
// The image is cut into 16x16 cells, the JPEG MCU size (4:2:0), and every
// cell is one flat colour. Flat cells survive JPEG almost unchanged, and the
// camera can assemble frames from pre-encoded cells instead of encoding each
// frame (see vcamframe.h).
//
// Layout, in whole cells (cols = width / 16, rows = height / 16; a partial
// cell at the right or bottom edge is background):
//   - top rows / 2 rows: kBarCount vertical colour bars, bar i spanning cell
//     columns [i * cols / 8, (i + 1) * cols / 8);
//   - the remaining rows: an 8 x 6 grid of black/white number blocks. Blocks
//     0..23 (row-major) are the sequence number's bits, most significant
//     first; blocks 24..47 are the same bits inverted, so a decoder can tell a
//     real pattern from anything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vcampattern {

constexpr int kCellSize = 16;
constexpr int kBarCount = 8;
constexpr int kSequenceBits = 24;
constexpr uint32_t kSequenceMask = (1u << kSequenceBits) - 1;
constexpr int kNumberColumns = 8;
constexpr int kNumberRows = 6;  // 3 rows of bits, 3 rows of inverted bits
// Smallest frame that holds the layout (8 cell columns, 11 cell rows).
constexpr int kMinWidth = kCellSize * kNumberColumns;
constexpr int kMinHeight = kCellSize * 11;
// Per-channel error our JPEG round trip stays within at the centre of a
// block (measured at most 1 at quality 85; margin for other decoders and
// for BGR->grey rounding).
constexpr int kJpegTolerance = 12;

// Palette indices of a cell; the camera caches one encoded cell per entry.
enum PaletteIndex : uint8_t {
    kBlack = 0,
    kWhite = 1,
    kBackground = 2,
    kFirstBar = 3,
    kPaletteSize = kFirstBar + kBarCount,
};

struct Rgb {
    uint8_t r, g, b;
};

struct Rect {
    int x, y, width, height;
};

Rgb paletteColour(int index);
Rgb barColour(int bar);
// What a BGRA frame holds at the centre of bar `bar`: B, G, R, 255.
std::array<uint8_t, 4> expectedBgra(int bar);
// What a grey frame holds there: round(0.299 R + 0.587 G + 0.114 B).
uint8_t expectedGrey(int bar);

bool sizeSupported(int width, int height);
// Pixel rectangle of bar `bar` (empty if the size is not supported).
Rect barRect(int width, int height, int bar);
// Palette index of cell (cellX, cellY) in a frame carrying `sequence`
// (masked to kSequenceBits).
int cellColour(int width, int height, int cellX, int cellY, uint32_t sequence);

// Sequence number shown by a BGRA (channels 4) or grey (channels 1) frame,
// or -1 if the pattern is not there (wrong size, corrupt, not a frame of the
// virtual camera). stride is bytes per row, 0 for packed rows.
int decodeSequence(const uint8_t *pixels, int width, int height, int channels, size_t stride = 0);

// True if every bar's centre holds its expected BGRA (alpha exactly 255) or
// grey value within `tolerance`; *badBar gets the first bar that does not.
bool barsMatch(const uint8_t *pixels, int width, int height, int channels, size_t stride = 0,
               int tolerance = kJpegTolerance, int *badBar = nullptr);

}  // namespace vcampattern
