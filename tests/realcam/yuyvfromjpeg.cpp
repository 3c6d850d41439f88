// SPDX-License-Identifier: Apache-2.0
#include "yuyvfromjpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace uvccam {

namespace {

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(info->err)->jump, 1);
}

}  // namespace

std::vector<uint8_t> yuyvFromJpeg(const std::vector<uint8_t> &jpeg)
{
    jpeg_decompress_struct info;
    ErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOut;
    std::vector<uint8_t> out;
    std::vector<uint8_t> row;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&info);
    const unsigned width = info.output_width;
    if (width % 2 != 0 || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    out.resize(size_t(width) * info.output_height * 2);
    row.resize(size_t(width) * 3);
    while (info.output_scanline < info.output_height) {
        uint8_t *line = row.data();
        uint8_t *to = out.data() + size_t(info.output_scanline) * width * 2;
        jpeg_read_scanlines(&info, &line, 1);
        for (unsigned x = 0; x < width; x += 2) {
            const uint8_t *a = line + 3 * x, *b = a + 3;
            to[2 * x] = a[0];
            to[2 * x + 1] = uint8_t((a[1] + b[1] + 1) / 2);
            to[2 * x + 2] = b[0];
            to[2 * x + 3] = uint8_t((a[2] + b[2] + 1) / 2);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

}  // namespace uvccam
