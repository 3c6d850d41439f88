// SPDX-License-Identifier: Apache-2.0
#include "bgratogrey.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// OpenCV's 8-bit weights: 0.114 B + 0.587 G + 0.299 R in 15-bit fixed point
// (they add up to 1 << 15), rounded to nearest.
constexpr unsigned kShift = 15;
constexpr unsigned kBlue = 3735;
constexpr unsigned kGreen = 19235;
constexpr unsigned kRed = 9798;
constexpr unsigned kHalf = 1u << (kShift - 1);

#ifdef __SSE2__
// Four BGRA pixels' weighted sums, each the pair of 32-bit halves that
// _mm_madd_epi16 makes of a pixel (B and G, R and alpha times 0) added up.
__m128i sums(__m128i pixels)
{
    const __m128i weights = _mm_setr_epi16(kBlue, kGreen, kRed, 0, kBlue, kGreen, kRed, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);
    // Lanes 0 and 2 of each then hold a whole pixel's sum.
    const __m128 lowSums = _mm_castsi128_ps(_mm_add_epi32(low, _mm_srli_epi64(low, 32)));
    const __m128 highSums = _mm_castsi128_ps(_mm_add_epi32(high, _mm_srli_epi64(high, 32)));
    const __m128i four =
        _mm_castps_si128(_mm_shuffle_ps(lowSums, highSums, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_srli_epi32(_mm_add_epi32(four, _mm_set1_epi32(kHalf)), kShift);
}
#endif
}  // namespace

void bgraToGrey(const unsigned char *bgra, unsigned char *grey, int count)
{
    int i = 0;
#ifdef __SSE2__
    // SSE2 is in every x86-64; OpenCV's own loop needs its dispatch and is
    // slower here than this one.
    for (; i + 8 <= count; i += 8) {
        const __m128i first =
            sums(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bgra + 4 * i)));
        const __m128i second =
            sums(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bgra + 4 * i + 16)));
        const __m128i words = _mm_packs_epi32(first, second);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(grey + i), _mm_packus_epi16(words, words));
    }
#endif
    for (; i < count; ++i) {
        const unsigned char *p = bgra + 4 * i;
        grey[i] = (unsigned char)((p[0] * kBlue + p[1] * kGreen + p[2] * kRed + kHalf) >> kShift);
    }
}
