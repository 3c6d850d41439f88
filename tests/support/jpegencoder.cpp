// SPDX-License-Identifier: Apache-2.0
#include "jpegencoder.h"

#include "jpegerrorjump.h"

#include <cstdlib>

namespace {

// Turns raw pixel rows into a JPEG in memory with libjpeg and can strip the Huffman tables from
// the result. encodeFlatJpeg builds a single row and passes it to encodeJpeg with a row stride of
// 0; encodeJpeg runs the compression and, if the encoding asks for it, sends the finished bytes
// through withoutHuffmanTables. An error raised by libjpeg ends in an empty vector.
constexpr unsigned char kDht = 0xC4;
constexpr unsigned char kSos = 0xDA;

// The header segments before the scan but the DHT ones, then the rest as it
// was: decoders fall back to the standard tables, the ones written.
std::vector<unsigned char> withoutHuffmanTables(const std::vector<unsigned char> &jpeg)
{
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const unsigned char marker = jpeg[i + 1];
        // Big-endian, and it counts its own two bytes but not the marker's, so a segment spans 2 +
        // length bytes: 0x01 0xA2 gives 418, and the next marker is 420 bytes on.
        const size_t length = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (marker == kSos) {
            out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
            return out;
        }
        if (marker != kDht)
            out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + length));
        i += 2 + length;
    }
    return jpeg;
}

}  // namespace

std::vector<unsigned char> encodeJpeg(const JpegPicture &picture, const JpegEncoding &encoding)
{
    jpeg_compress_struct info;
    JpegErrorJump error;
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    info.err = useErrorJump(error);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = picture.components;
    info.in_color_space = picture.colours;
    jpeg_set_defaults(&info);
    // Has to follow jpeg_set_defaults, which picks a colour space of its own, and to come before
    // the sampling factors below, which this call resets.
    jpeg_set_colorspace(&info, encoding.space);
    jpeg_set_quality(&info, encoding.quality, TRUE);
    if (encoding.space == JCS_YCbCr) {
        info.comp_info[0].h_samp_factor = encoding.lumaH;
        info.comp_info[0].v_samp_factor = encoding.lumaV;
    }
    info.optimize_coding = encoding.optimise;
    info.restart_in_rows = encoding.restartRows;
    info.restart_interval = unsigned(encoding.restartMcus);
    if (!encoding.jfifHeader)
        info.write_JFIF_header = FALSE;
    if (encoding.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // With rowBytes 0 the offset stays 0, so each scanline is read from the same row.
        JSAMPROW row = const_cast<JSAMPROW>(picture.pixels + picture.rowBytes * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> jpeg(out, out + outSize);
    free(out);
    return encoding.huffmanTables ? jpeg : withoutHuffmanTables(jpeg);
}

std::vector<unsigned char> encodeFlatJpeg(int width, int height, const unsigned char *colour,
                                          int components, J_COLOR_SPACE colours,
                                          const JpegEncoding &encoding)
{
    std::vector<unsigned char> row(size_t(width) * size_t(components));
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = colour[i % size_t(components)];
    return encodeJpeg({row.data(), width, height, 0, components, colours}, encoding);
}
