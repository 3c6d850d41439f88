// SPDX-License-Identifier: Apache-2.0
// A Motion-JPEG frame that costs a decoder time without bound: a flat
// progressive picture followed by empty AC scans. Each extra scan is a dozen
// bytes, yet a decoder must pass over every block of the picture for it, so
// a frame of a device buffer's size holds hundreds of thousands of passes.
// No camera sends one; a broken or hostile device can.
#ifndef SCANBOMB_H
#define SCANBOMB_H

#include <vector>

// The picture (width x height, 4:2:0, mid grey) encoded as libjpeg's default
// progression writes it (10 scans), then extraScans scans over its luma that
// change no coefficient, then the end marker. The pixels are those of the
// plain progressive picture.
std::vector<unsigned char> scanBomb(int width, int height, int extraScans);

// The scans libjpeg's default progression writes for a colour picture.
constexpr int kDefaultProgressionScans = 10;

#endif  // SCANBOMB_H
