// SPDX-License-Identifier: Apache-2.0
#include "scanbomb.h"

#include "jpegencoder.h"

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
    const unsigned char grey[] = {128, 128, 128};
    JpegEncoding encoding;
    encoding.lumaV = 2;
    encoding.progressive = true;
    return encodeFlatJpeg(width, height, grey, 3, JCS_RGB, encoding);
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
