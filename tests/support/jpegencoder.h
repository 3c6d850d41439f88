// SPDX-License-Identifier: Apache-2.0
// JPEG frames for the tests, the virtual camera and the benchmarks, encoded
// with libjpeg as a camera or a file has them. One encoder for all, so that
// a frame a test builds is encoded as the frames the camera serves.
#ifndef JPEGENCODER_H
#define JPEGENCODER_H

#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// How a picture is encoded. The defaults are a UVC camera's frame but for
// its Huffman tables: baseline, 4:2:2, quality 75, the standard tables.
struct JpegEncoding {
    int quality = 75;
    int lumaH = 2, lumaV = 1;   // sampling of luma against chroma (YCbCr only): 2x1 is 4:2:2
    int restartRows = 0;        // a restart marker after every so many MCU rows
    int restartMcus = 0;        // or after every so many MCUs
    bool optimise = false;      // Huffman tables of the image's own, not the standard ones
    bool progressive = false;   // libjpeg's default progression
    bool huffmanTables = true;  // false: the DHT segments left out, as UVC cameras send
    bool jfifHeader = true;     // false: none, even where libjpeg would write one
    J_COLOR_SPACE space = JCS_YCbCr;
};

// Rows of pixels: width samples of components each, in colours, rowBytes
// apart; rowBytes 0 repeats the first row down the picture.
struct JpegPicture {
    const unsigned char *pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t rowBytes = 0;
    int components = 3;
    J_COLOR_SPACE colours = JCS_RGB;
};

// The encoded picture; empty where libjpeg refuses it.
std::vector<unsigned char> encodeJpeg(const JpegPicture &picture, const JpegEncoding &encoding);

// A picture of one colour, given as its samples (components of them).
std::vector<unsigned char> encodeFlatJpeg(int width, int height, const unsigned char *colour,
                                          int components, J_COLOR_SPACE colours,
                                          const JpegEncoding &encoding);

#endif  // JPEGENCODER_H
