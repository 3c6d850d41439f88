// SPDX-License-Identifier: Apache-2.0
#include "mjpegdecoder.h"

#include "bgratogrey.h"
#include "jpegerrorjump.h"

#include <jerror.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

namespace {

enum class Outcome { Decoded, Failed, LeftToOpenCv };

// Rows asked of libjpeg per call: the tallest MCU.
constexpr JDIMENSION kRowsPerCall = 16;
// cv::imdecode refuses larger images (its default limit).
constexpr unsigned long long kMaxPixels = 1ull << 30;
// Enough of an APP1 segment to tell Exif data, which may rotate the image.
constexpr unsigned int kExifIdLength = 6;
constexpr unsigned char kExifId[kExifIdLength] = {'E', 'x', 'i', 'f', 0, 0};

// The whole frame at once, as OpenCV's memory source gives it. Where the
// data ends before the end marker, libjpeg is given one, as its own file
// source does: a frame that lacks only its end marker then decodes whole,
// and one cut inside a scan reports the data it missed (JWRN_HIT_MARKER),
// where OpenCV's source suspends and repeats the last decoded row.
struct FrameSource {
    jpeg_source_mgr manager;  // first: libjpeg's src points at it
    bool ranOut;
};

void doNothing(j_decompress_ptr) {}

boolean endFrame(j_decompress_ptr info)
{
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    reinterpret_cast<FrameSource *>(info->src)->ranOut = true;
    info->src->next_input_byte = kEnd;
    info->src->bytes_in_buffer = sizeof kEnd;
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *source = info->src;
    if (count <= 0)
        return;
    const size_t skipped = std::min(size_t(count), source->bytes_in_buffer);
    source->next_input_byte += skipped;
    source->bytes_in_buffer -= skipped;
}

// libjpeg's warnings that mean part of the picture never arrived or arrived
// damaged; it decodes on, filling in what it lacks. Its other warnings
// (bytes before a marker, which it skips; an unknown JFIF version or Adobe
// transform; scan parameters a sequential frame ignores) change no pixel.
bool losesPixels(int code)
{
    switch (code) {
    case JWRN_HIT_MARKER:         // a scan's data ended early: the rest is zeros
    case JWRN_HUFF_BAD_CODE:      // a bit error in a code
    case JWRN_ARITH_BAD_CODE:     // the same, arithmetic coding
    case JWRN_MUST_RESYNC:        // a restart marker lost or out of order
    case JWRN_BOGUS_PROGRESSION:  // a progressive scan lost
        return true;
    default:
        return false;
    }
}

struct DecodeErrors {
    JpegErrorJump jump;  // first: libjpeg's err points at its manager
    bool lostPixels;
};

void noteWarning(j_common_ptr info, int level)
{
    auto *errors = reinterpret_cast<DecodeErrors *>(info->err);
    if (level < 0 && losesPixels(info->err->msg_code))
        errors->lostPixels = true;
}

// Real encoders write few scans: libjpeg's default progression 10 for a
// colour picture (6 for grey, 18 for four components), mozjpeg's search for
// the smallest progression picks among 64, a sequential frame has one per
// component at most. libjpeg-turbo's own fuzzers cap a decode at 100
// (TJPARAM_SCANLIMIT; djpeg -maxscans). Every scan costs a pass over the
// whole picture however few bytes it has, so a frame with more is no
// picture but a way to hold the capture thread.
constexpr int kMaxScans = 100;

struct DecodeProgress {
    jpeg_progress_mgr manager;  // first: libjpeg's progress points at it
    const std::atomic<bool> *keepGoing;
};

// Called before every row of a scan and of the output. A frame of several
// scans (which no camera sends) gives up once the capture is told to end;
// a camera's single-scan frame costs no more than one pass over its data,
// so it is finished.
void monitorDecode(j_common_ptr common)
{
    auto *info = reinterpret_cast<j_decompress_ptr>(common);
    const auto *progress = reinterpret_cast<DecodeProgress *>(info->progress);
    if (info->input_scan_number > kMaxScans
        || (progress->keepGoing && !progress->keepGoing->load(std::memory_order_relaxed)
            && jpeg_has_multiple_scans(info)))
        (*common->err->error_exit)(common);
}

// Whether nothing of the picture was lost. Data that ended without an end
// marker may still have held every row of a single-scan frame (libjpeg
// reports any row it lacked), but of a progressive one it can have lost
// whole scans unnoticed.
bool decodedWhole(j_decompress_ptr info, const DecodeErrors &errors, const FrameSource &source)
{
    return !errors.lostPixels && !(source.ranOut && jpeg_has_multiple_scans(info));
}

bool allocateFrame(cv::Mat &frame, int height, int width, int type)
{
    try {
        frame.create(height, width, type);
        return true;
    } catch (const std::exception &) {
        return false;  // out of memory
    }
}

bool hasExif(j_decompress_ptr info)
{
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= kExifIdLength
            && std::memcmp(m->data, kExifId, kExifIdLength) == 0)
            return true;
    }
    return false;
}

// libjpeg-turbo's SIMD colour conversion writes 16-byte aligned rows past the
// cache. Rows that start one pixel off that alignment are written into it,
// and are still there when they are turned into grey: the conversion then
// costs next to nothing, against about a quarter of the decode from memory
// (bench_decode, 1920x1080).
constexpr int kRowOffset = 4;

// Where libjpeg's BGRA rows go: straight into a BGRA frame, or through a
// few kept rows into a grey one.
struct Target {
    cv::Mat &frame;
    cv::Mat *rows;  // null for BGRA

    bool allocate(int height, int width)
    {
        if (!rows)
            return allocateFrame(frame, height, width, CV_8UC4);
        return allocateFrame(frame, height, width, CV_8UC1)
            && allocateFrame(*rows, int(kRowsPerCall), width + 1, CV_8UC4);
    }
    JSAMPROW row(int y, int i) { return rows ? rows->ptr(i) + kRowOffset : frame.ptr(y); }
    void finish(int y, int count)
    {
        if (rows) {
            for (int i = 0; i < count; ++i)
                bgraToGrey(rows->ptr(i) + kRowOffset, frame.ptr(y + i), frame.cols);
        }
    }
};

// The settings are OpenCV's (libjpeg's defaults: JDCT_ISLOW, fancy
// upsampling, no scaling), only the output is BGRA instead of RGB, which
// libjpeg-turbo converts with the same arithmetic. A fresh decompressor per
// frame, as OpenCV makes, so that no tables carry over from one frame to the
// next: a frame without quantisation tables fails, one without Huffman
// tables gets libjpeg's standard ones, which are those OpenCV inserts.
//
// Only whole frames count as decoded. Frames left to OpenCV are read
// through once (entropy data only) to know that they are whole and have no
// more scans than a picture has; endMissing then tells that the data
// lacked only its end marker.
//
// libjpeg reports errors by jumping back to the setjmp below: no object with
// a destructor lives in this frame.
Outcome decodeDirect(const unsigned char *data, size_t size, Target &target, cv::Size expected,
                     const std::atomic<bool> *keepGoing, bool &endMissing)
{
    jpeg_decompress_struct info;
    DecodeErrors errors;
    info.err = useErrorJump(errors.jump);
    errors.jump.manager.emit_message = noteWarning;
    errors.lostPixels = false;

    FrameSource source;
    source.manager.next_input_byte = data;
    source.manager.bytes_in_buffer = size;
    source.manager.init_source = doNothing;
    source.manager.fill_input_buffer = endFrame;
    source.manager.skip_input_data = skipBytes;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = doNothing;
    source.ranOut = false;

    DecodeProgress progress;
    progress.manager.progress_monitor = monitorDecode;
    progress.keepGoing = keepGoing;

    if (setjmp(errors.jump.jump)) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    jpeg_create_decompress(&info);
    info.src = &source.manager;
    info.progress = &progress.manager;
    jpeg_save_markers(&info, JPEG_APP0 + 1, kExifIdLength);

    Outcome outcome = Outcome::Failed;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        outcome = Outcome::Failed;
    } else if (!expected.empty()
               && (info.image_width != JDIMENSION(expected.width)
                   || info.image_height != JDIMENSION(expected.height))) {
        outcome = Outcome::Failed;
    } else if (info.image_width == 0 || info.image_height == 0
               || (unsigned long long)info.image_width * info.image_height > kMaxPixels) {
        outcome = Outcome::Failed;
    } else if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr || hasExif(&info)) {
        if (jpeg_read_coefficients(&info) && decodedWhole(&info, errors, source)) {
            endMissing = source.ranOut;
            outcome = Outcome::LeftToOpenCv;
        }
    } else {
        info.out_color_space = JCS_EXT_BGRA;
        if (jpeg_start_decompress(&info)
            && target.allocate(int(info.output_height), int(info.output_width))) {
            JSAMPROW rows[kRowsPerCall];
            while (info.output_scanline < info.output_height) {
                const JDIMENSION first = info.output_scanline;
                const JDIMENSION count = std::min(kRowsPerCall, info.output_height - first);
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = target.row(int(first + i), int(i));
                const JDIMENSION read = jpeg_read_scanlines(&info, rows, count);
                if (read == 0)
                    break;
                target.finish(int(first), int(read));
            }
            if (info.output_scanline == info.output_height && decodedWhole(&info, errors, source))
                outcome = Outcome::Decoded;
        }
    }
    jpeg_destroy_decompress(&info);
    return outcome;
}

// The capture decodes into the frame it keeps: an Exif rotation that keeps
// the frame's shape (180 degrees) is done in that frame, one that turns it
// (90 degrees) into a new matrix that the capture drops, so its frame holds
// the image unturned. With a size expected, so does this.
//
// A frame that lacked only its end marker gets one, so that OpenCV, whose
// source suspends where the data ends, decodes its last rows too.
bool decodeWithOpenCv(const unsigned char *data, size_t size, cv::Mat &out, int conversion,
                      cv::Size expected, bool endMissing)
{
    if (size > size_t(INT_MAX) - 2)
        return false;
    try {
        cv::Mat encoded(1, int(size), CV_8U, const_cast<unsigned char *>(data));
        if (endMissing) {
            cv::Mat ended(1, int(size) + 2, CV_8U);
            std::memcpy(ended.data, data, size);
            ended.data[size] = 0xFF;
            ended.data[size + 1] = JPEG_EOI;
            encoded = ended;
        }
        cv::Mat frame;
        if (!expected.empty())
            frame.create(expected, CV_8UC3);
        const cv::Mat kept = frame;
        const cv::Mat bgr = cv::imdecode(encoded, cv::IMREAD_COLOR, &frame);
        if (bgr.empty())
            return false;
        cv::cvtColor(expected.empty() ? bgr : kept, out, conversion);
        return true;
    } catch (const std::exception &) {
        return false;  // out of memory
    }
}

bool looksLikeJpeg(const unsigned char *data, size_t size)
{
    // The signature OpenCV picks its JPEG decoder by.
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Frames OpenCV decodes its own way come out as BGR, converted as the
// capture's frames are.
bool decode(const unsigned char *data, size_t size, Target &target, int conversion,
            cv::Size expected, const std::atomic<bool> *keepGoing)
{
    if (!looksLikeJpeg(data, size))
        return false;
    bool endMissing = false;
    switch (decodeDirect(data, size, target, expected, keepGoing, endMissing)) {
    case Outcome::Decoded:
        return true;
    case Outcome::Failed:
        return false;
    case Outcome::LeftToOpenCv:
        break;
    }
    return decodeWithOpenCv(data, size, target.frame, conversion, expected, endMissing);
}

}  // namespace

bool decodeMjpegToBgra(const unsigned char *data, size_t size, cv::Mat &bgra, cv::Size expected,
                       const std::atomic<bool> *keepGoing)
{
    Target target{bgra, nullptr};
    return decode(data, size, target, cv::COLOR_BGR2BGRA, expected, keepGoing);
}

bool decodeMjpegToGrey(const unsigned char *data, size_t size, cv::Mat &grey, cv::Mat &rows,
                       cv::Size expected, const std::atomic<bool> *keepGoing)
{
    Target target{grey, &rows};
    return decode(data, size, target, cv::COLOR_BGR2GRAY, expected, keepGoing);
}
