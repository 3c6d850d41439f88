// SPDX-License-Identifier: Apache-2.0
// OpenCV's COLOR_BGR2GRAY for 8-bit pixels, from BGRA rows: the same luma
// byte for byte (alpha takes no part), without cv::cvtColor's dispatch and
// thread pool, so that it can run on a few rows at a time while they are
// still in cache.
#ifndef BGRATOGREY_H
#define BGRATOGREY_H

// Writes count grey pixels from the count BGRA pixels at bgra.
void bgraToGrey(const unsigned char *bgra, unsigned char *grey, int count);

#endif  // BGRATOGREY_H
