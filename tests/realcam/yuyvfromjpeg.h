// SPDX-License-Identifier: Apache-2.0
// The YUYV frames a camera without Motion-JPEG (or streaming its YUYV
// format) sends: a JPEG file decoded to its Y, Cb and Cr samples, packed
// two pixels in four bytes (Y0 Cb Y1 Cr, the pair's chroma averaged). The
// camera sends these, and the lane's host decodes the same files the same
// way for what the frames must be.
#pragma once

#include <cstdint>
#include <vector>

namespace uvccam {

// Empty when the data does not decode or its width is odd.
std::vector<uint8_t> yuyvFromJpeg(const std::vector<uint8_t> &jpeg);

}  // namespace uvccam
