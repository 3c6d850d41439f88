// SPDX-License-Identifier: Apache-2.0
// Photographic frames for the virtual camera: the JPEG files of a directory
// (VCAM_JPEG_DIR), grouped by the frame size their header gives. A stream
// of a size that has files shows them in name order, one per frame, again
// and again; real camera content costs a decoder what a camera's frames do,
// where the flat test pattern flatters it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcamframe {

class JpegFiles
{
public:
    // Reads every *.jpg and *.jpeg file of dir whose header gives its size;
    // others are reported on stderr and skipped.
    void load(const std::string &dir);

    // The file shown in frame `sequence` of a width x height stream, or null
    // if no file has that size.
    const std::vector<uint8_t> *frame(uint32_t width, uint32_t height, uint32_t sequence) const;

    size_t count(uint32_t width, uint32_t height) const;

    struct Size {
        uint32_t width, height;
    };
    // The sizes that have files, in the order their first file was found.
    std::vector<Size> sizes() const;

    // Width and height from the frame header (SOF0-SOF3), false if the data
    // does not start like a JPEG or carries no frame header.
    static bool frameSize(const uint8_t *data, size_t length, uint32_t *width, uint32_t *height);

private:
    struct SizeGroup {
        uint32_t width = 0, height = 0;
        std::vector<std::vector<uint8_t>> files;
    };
    const SizeGroup *group(uint32_t width, uint32_t height) const;

    std::vector<SizeGroup> groups_;
};

}  // namespace vcamframe
