// SPDX-License-Identifier: Apache-2.0
#include "vcamjpegfiles.h"

#include "ownedhandles.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

namespace vcamframe {

namespace {

// Loads a directory of JPEG files and serves them as frames, grouped by picture size. load()
// filters and sorts the names, reads each file whole and takes its size from the JPEG header
// through frameSize(); files that fail are reported and skipped. The lookups then work on the
// groups in memory, and frame() picks a file by sequence number.
bool isJpegName(const std::string &name)
{
    const auto endsWith = [&](const char *suffix) {
        const std::string s(suffix);
        // The strict comparison rejects a file named just ".jpg"; case matters, so "A.JPG" is not
        // taken.
        return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

bool readFile(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f)
        return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    // An empty file succeeds here and is turned down by frameSize().
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

}  // namespace

bool JpegFiles::frameSize(const uint8_t *data, size_t length, uint32_t *width, uint32_t *height)
{
    if (length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 4 <= length) {
        if (data[i] != 0xFF)
            return false;
        const uint8_t marker = data[i + 1];
        if (marker == 0xFF) {  // fill byte
            // Moves one byte only, so the second 0xFF is read again as the possible start of the
            // marker.
            ++i;
            continue;
        }
        const size_t segment = (size_t(data[i + 2]) << 8) | data[i + 3];
        // 0xC4 is a Huffman table, not a frame header, so the range stops at 0xC3. Height comes
        // first: bytes 01 E0 02 80 mean 640x480.
        if (marker >= 0xC0 && marker <= 0xC3) {
            if (i + 9 > length)
                return false;
            *height = (uint32_t(data[i + 5]) << 8) | data[i + 6];
            *width = (uint32_t(data[i + 7]) << 8) | data[i + 8];
            return *width > 0 && *height > 0;
        }
        // Scan data or the end of the image came before any frame header, so there is no size to
        // find.
        if (marker == 0xDA || marker == 0xD9)
            return false;
        // The segment length counts its own two bytes but not the marker's, hence the extra 2,
        // which also keeps the loop moving when the length is 0.
        i += 2 + segment;
    }
    return false;
}

void JpegFiles::load(const std::string &dir)
{
    groups_.clear();
    const UniqueDir d(opendir(dir.c_str()));
    if (!d) {
        fprintf(stderr, "virtualcam: cannot read VCAM_JPEG_DIR '%s'\n", dir.c_str());
        return;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d.get())) {
        if (isJpegName(e->d_name))
            names.push_back(e->d_name);
    }
    // readdir gives no fixed order, and frame() depends on it. The sort is by character, so
    // "10.jpg" comes before "2.jpg".
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::vector<uint8_t> data;
        uint32_t w = 0, h = 0;
        if (!readFile(dir + "/" + name, &data) || !frameSize(data.data(), data.size(), &w, &h)) {
            fprintf(stderr, "virtualcam: skipping '%s/%s' (not a readable JPEG)\n", dir.c_str(),
                    name.c_str());
            continue;
        }
        auto g = std::find_if(groups_.begin(), groups_.end(),
                              [&](const SizeGroup &s) { return s.width == w && s.height == h; });
        if (g == groups_.end()) {
            groups_.push_back(SizeGroup());
            // Looked up afresh because push_back can invalidate the iterator from find_if.
            g = groups_.end() - 1;
            g->width = w;
            g->height = h;
        }
        g->files.push_back(std::move(data));
    }
}

const JpegFiles::SizeGroup *JpegFiles::group(uint32_t width, uint32_t height) const
{
    for (const SizeGroup &g : groups_) {
        if (g.width == width && g.height == height)
            return &g;
    }
    return nullptr;
}

const std::vector<uint8_t> *JpegFiles::frame(uint32_t width, uint32_t height,
                                             uint32_t sequence) const
{
    const SizeGroup *g = group(width, height);
    // A group is created only together with its first file, so the modulo never divides by zero.
    // With 3 files, sequence 7 gives index 1.
    return g ? &g->files[sequence % g->files.size()] : nullptr;
}

size_t JpegFiles::count(uint32_t width, uint32_t height) const
{
    const SizeGroup *g = group(width, height);
    return g ? g->files.size() : 0;
}

std::vector<JpegFiles::Size> JpegFiles::sizes() const
{
    std::vector<Size> all;
    for (const SizeGroup &g : groups_)
        all.push_back({g.width, g.height});
    return all;
}

}  // namespace vcamframe
