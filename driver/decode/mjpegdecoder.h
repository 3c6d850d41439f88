// SPDX-License-Identifier: Apache-2.0
// Motion-JPEG frames decoded straight to BGRA or grey, with the pixels
// OpenCV's cv::imdecode(IMREAD_COLOR) followed by cv::cvtColor
// (COLOR_BGR2BGRA or COLOR_BGR2GRAY) gives when it decodes into the frame a
// capture keeps.
#ifndef MJPEGDECODER_H
#define MJPEGDECODER_H

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstddef>

// Decodes the frame in data[0, size) into bgra (8-bit, 4 channels), which is
// reallocated only when its size or type differ; bgra should not be shared,
// since its pixels are written in place.
//
// Only whole frames are decoded, and their pixels are OpenCV's byte for
// byte: libjpeg with OpenCV's settings. Frames OpenCV treats in ways of its
// own (Exif data, grey, CMYK or other colour spaces) go through cv::imdecode.
// With a size expected, the pixels are those a capture opened at that size
// holds after the read. A frame that lacks only its end marker is whole; its
// pixels are those of the frame with the marker.
//
// Returns false, leaving bgra's content undefined, when the frame yields no
// whole picture: no JPEG, header or tables missing, or, if expected is not
// empty, of another size (then it is not decoded at all); data missing or
// damaged where libjpeg can tell (cut short, a bit error in a code, a
// restart marker lost, a progressive scan lost), where OpenCV would fill in
// rows or decode the damage. Also false for a frame of more scans than
// encoders write (its cost has no bound), and for a frame of several scans
// while keepGoing, if given, reads false: the decode then ends within a row
// of one scan. Never throws; prints nothing itself (cv::imdecode may, for
// the frames it gets).
bool decodeMjpegToBgra(const unsigned char *data, size_t size, cv::Mat &bgra,
                       cv::Size expected = cv::Size(),
                       const std::atomic<bool> *keepGoing = nullptr);

// The same, to grey (8-bit, 1 channel), each pixel the luma of the BGRA one.
// The frame is decoded a few BGRA rows at a time into rows, kept by the
// caller from frame to frame so that a decode allocates no working memory;
// the whole BGRA frame is never written.
bool decodeMjpegToGrey(const unsigned char *data, size_t size, cv::Mat &grey, cv::Mat &rows,
                       cv::Size expected = cv::Size(),
                       const std::atomic<bool> *keepGoing = nullptr);

#endif  // MJPEGDECODER_H
