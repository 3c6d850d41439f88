// SPDX-License-Identifier: Apache-2.0
// Makes the photographic frames the frame benchmarks run on: for each size
// asked for, a few frames tiled from the source photographs at their native
// resolution (no scaling, which would smooth the detail a decoder pays for),
// each tiling shifted so no two frames are alike, encoded as a UVC camera
// sends Motion-JPEG: baseline, 4:2:2, quality 80, standard Huffman tables
// left out of the stream (DHT stripped).
//
//   make_frames [--count N] OUT_DIR PHOTO_DIR WxH [WxH ...]
//
// Writes N frames (8 unless told) per size as OUT_DIR/WxH-K.jpg, the names
// the virtual camera's VCAM_JPEG_DIR groups by size.
#include "jpegencoder.h"
#include "ownedhandles.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kFramesPerSize = 8;
constexpr int kMostFramesPerSize = 1000;
constexpr int kQuality = 80;

std::vector<cv::Mat> readPhotos(const std::string &dir)
{
    std::vector<std::string> names;
    if (const UniqueDir d{opendir(dir.c_str())}) {
        while (const dirent *e = readdir(d.get())) {
            const std::string name = e->d_name;
            if (name.size() > 4
                && (name.substr(name.size() - 4) == ".jpg"
                    || name.substr(name.size() - 4) == ".png"))
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<cv::Mat> photos;
    for (const std::string &name : names) {
        cv::Mat m = cv::imread(dir + "/" + name, cv::IMREAD_COLOR);
        if (!m.empty())
            photos.push_back(m);
    }
    int rows = INT_MAX;
    for (const cv::Mat &p : photos)
        rows = std::min(rows, p.rows);
    for (cv::Mat &p : photos)
        p = p.rowRange((p.rows - rows) / 2, (p.rows - rows) / 2 + rows);
    return photos;
}

// Rows of photos side by side (all cut to one height), each row and each
// frame starting at another photo and offset.
cv::Mat tile(const std::vector<cv::Mat> &photos, int width, int height, int shift)
{
    cv::Mat frame(height, width, CV_8UC3);
    const int rowHeight = photos[0].rows;
    for (int y = 0, row = 0; y < height; y += rowHeight, ++row) {
        const int h = std::min(rowHeight, height - y);
        size_t k = size_t(shift + row);
        for (int x = -((shift * 97 + row * 131) % photos[0].cols); x < width;) {
            const cv::Mat &p = photos[k++ % photos.size()];
            const int x0 = std::max(x, 0), x1 = std::min(x + p.cols, width);
            if (x1 > x0)
                p(cv::Rect(x0 - x, 0, x1 - x0, h)).copyTo(frame(cv::Rect(x0, y, x1 - x0, h)));
            x += p.cols;
        }
    }
    return frame;
}

// As a UVC camera sends it, the standard Huffman tables left out.
std::vector<unsigned char> encodeAsCamera(const cv::Mat &bgr)
{
    JpegEncoding encoding;
    encoding.quality = kQuality;
    encoding.huffmanTables = false;
    encoding.jfifHeader = false;
    return encodeJpeg({bgr.data, bgr.cols, bgr.rows, bgr.step, 3, JCS_EXT_BGR}, encoding);
}

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    int frames = kFramesPerSize;
    if (argc > 2 && std::string(argv[1]) == "--count") {
        frames = atoi(argv[2]);
        first = 3;
    }
    if (argc < first + 3 || frames < 1 || frames > kMostFramesPerSize) {
        fprintf(stderr, "usage: %s [--count N] OUT_DIR PHOTO_DIR WxH [WxH ...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[first];
    const std::vector<cv::Mat> photos = readPhotos(argv[first + 1]);
    if (photos.empty()) {
        fprintf(stderr, "make_frames: no photographs in %s\n", argv[first + 1]);
        return 1;
    }
    for (int a = first + 2; a < argc; ++a) {
        int width = 0, height = 0;
        if (sscanf(argv[a], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
            fprintf(stderr, "make_frames: bad size '%s'\n", argv[a]);
            return 2;
        }
        for (int n = 0; n < frames; ++n) {
            const std::vector<unsigned char> jpeg = encodeAsCamera(tile(photos, width, height, n));
            const std::string path = out + "/" + argv[a] + "-" + std::to_string(n) + ".jpg";
            if (jpeg.empty()) {
                fprintf(stderr, "make_frames: cannot encode %s\n", path.c_str());
                return 1;
            }
            FILE *f = fopen(path.c_str(), "wb");
            if (!f || fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size()) {
                fprintf(stderr, "make_frames: cannot write %s\n", path.c_str());
                return 1;
            }
            fclose(f);
        }
    }
    return 0;
}
