#include "scanbomb.h"

#include "jpegerrorjump.h"

#include <cstdlib>

namespace {

// Bits into entropy-coded bytes, an 0xFF followed by a stuffed 0x00.
class BitWriter
{
public:
    explicit BitWriter(std::vector<unsigned char> &out) : out(out) {}
    void put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            byte = (byte << 1) | ((value >> i) & 1);
            if (++used == 8)
                flush();
        }
    }
    // Pads with 1 bits, as encoders do.
    void finish()
    {
        while (used != 0)
            put(1, 1);
    }

private:
    void flush()
    {
        out.push_back((unsigned char)byte);
        if (byte == 0xFF)
            out.push_back(0x00);
        byte = 0;
        used = 0;
    }
    std::vector<unsigned char> &out;
    unsigned byte = 0;
    int used = 0;
};

// Longest end-of-band run one symbol gives: EOB14 and 14 bits.
constexpr int kLongestRun = (1 << 15) - 1;
constexpr unsigned char kEob14 = 0xE0;

std::vector<unsigned char> progressivePicture(int width, int height)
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
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> jpeg(out, out + outSize);
    free(out);
    return jpeg;
}

}  // namespace

std::vector<unsigned char> scanBomb(int width, int height, int extraScans)
{
    std::vector<unsigned char> jpeg = progressivePicture(width, height);
    if (jpeg.size() < 4)
        return {};
    jpeg.resize(jpeg.size() - 2);  // the end marker comes after the extra scans

    // AC table 0: one code, "0", for EOB14.
    const unsigned char table[] = {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0,
                                   0,    0,    0,    0,    0,    0, 0, 0, 0, 0, kEob14};
    jpeg.insert(jpeg.end(), table, table + sizeof table);

    // One scan: luma (component 1), coefficients 1-63 for the first time
    // (the default progression has sent them in full, so they are zero to
    // add), every block in end-of-band runs.
    std::vector<unsigned char> scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, 0x00};
    const int blocks = ((width + 7) / 8) * ((height + 7) / 8);
    BitWriter bits(scan);
    for (int left = blocks; left > 0; left -= kLongestRun) {
        bits.put(0, 1);  // EOB14
        bits.put((1u << 14) - 1, 14);
    }
    bits.finish();
    for (int i = 0; i < extraScans; ++i)
        jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}
