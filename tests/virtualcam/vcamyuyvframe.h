// SPDX-License-Identifier: Apache-2.0
// YUYV frames of the test pattern, for a camera that offers no Motion-JPEG.
//
// YUYV 4:2:2 packs two pixels into four bytes (Y0 U Y1 V), rows of
// width * 2 bytes. Cells are flat and 16 pixels wide, so every pixel pair
// lies within one cell and takes that cell's colour whole: a frame is one
// row per cell row, written once and copied down the cell.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcamframe {

// Bytes of a YUYV frame of that size.
size_t yuyvFrameBytes(int width, int height);

// Writes frame `sequence` of width x height into out as YUYV, the palette
// converted with BT.601 at limited range (Y 16-235), as OpenCV's
// COLOR_YUV2BGR_YUYV reads it. Returns yuyvFrameBytes(), or 0 if out is
// smaller, the width is odd or the size cannot carry the pattern.
size_t buildYuyv(int width, int height, uint32_t sequence, uint8_t *out, size_t capacity);

}  // namespace vcamframe
