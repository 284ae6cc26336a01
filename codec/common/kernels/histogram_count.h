// The counting step the vector plane histograms share. The positions whose bins differ in the two
// planes are listed a chunk at a time, then counted in one pass over the list: counting them
// straight from each group's mask costs a mispredicted loop exit per group, since how many of a
// group's bins differ follows the pictures, not a pattern.
#pragma once

#include "codec/common/kernels/sad.h"

#include <cstdint>
#include <emmintrin.h>

// Pixels whose differing positions are listed before they are counted.
inline constexpr uint32_t kHistogramChunk = 4096;
// Pairs of count tables the listed positions go to by turns, so that neighbouring positions of
// one bin do not wait on each other's counts.
inline constexpr int kListedTurns = 8;

// For each 8-bit mask, the positions of its set bits in rising order, and how many there are.
struct SetBitPositions {
    alignas(16) uint16_t position[256][8];
    uint8_t count[256];
};
inline constexpr SetBitPositions kSetBitPositions = [] {
    SetBitPositions t{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int j = 0; j < 8; ++j)
            if (m >> j & 1) t.position[m][k++] = static_cast<uint16_t>(j);
        t.count[m] = static_cast<uint8_t>(k);
    }
    return t;
}();

// Appends offset + j to list[n...] for each set bit j of mask; returns the new length. Each group
// of eight bits writes eight entries, so the list needs seven entries of slack past its end. Local
// to each source that includes it (as the helpers below): the AVX2 source is built for AVX2, and
// no copy of its build may stand in for the SSE2 source's.
[[gnu::always_inline]] static inline uint32_t listSetBits32(uint16_t* list, uint32_t n,
                                                            uint32_t mask, uint32_t offset)
{
    const __m128i base = _mm_set1_epi16(static_cast<short>(offset));
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        const uint32_t m = (mask >> (8 * q)) & 255;
        const __m128i p = _mm_add_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kSetBitPositions.position[m])),
            _mm_add_epi16(base, _mm_set1_epi16(static_cast<short>(8 * q))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list + n), p);
        n += kSetBitPositions.count[m];
    }
    return n;
}

// The n listed positions of a and b counted: h[2t] gains one at a's bin and h[2t + 1] loses one at
// b's, t taking 0..kListedTurns - 1 in turn.
[[gnu::always_inline]] static inline void countListedBins(int32_t h[2 * kListedTurns][32],
                                                          const uint16_t* list, uint32_t n,
                                                          const uint8_t* a, const uint8_t* b)
{
    uint32_t j = 0;
    for (; j + kListedTurns <= n; j += kListedTurns)
#pragma GCC unroll 16
        for (int t = 0; t < kListedTurns; ++t) {
            const uint32_t p = list[j + t];
            ++h[2 * t][a[p] >> 3];
            --h[2 * t + 1][b[p] >> 3];
        }
    for (; j < n; ++j) {
        ++h[0][a[list[j]] >> 3];
        --h[1][b[list[j]] >> 3];
    }
}

// The sum of |hA - hB| over the bins of the plane of count pixels: the positions from 32-pixel
// groups whose masks differBins(i) gives (bit j set where the bins of pixel i + j differ), the
// rest by the plain form's counting.
template <typename DifferFn>
[[gnu::always_inline]] static inline uint32_t
listedHistogramDiff(const uint8_t* a, const uint8_t* b, uint32_t count, DifferFn differBins)
{
    int32_t listed[2 * kListedTurns][32] = {};
    alignas(16) uint16_t list[kHistogramChunk + 8];
    const uint32_t whole = count & ~31u;
    uint32_t i = 0;
    while (i < whole) {
        const uint32_t base = i, end = whole - i < kHistogramChunk ? whole : i + kHistogramChunk;
        uint32_t n = 0;
        for (; i < end; i += 32) {
            // Unchanged stretches of a picture give long runs of empty masks.
            const uint32_t differ = differBins(i);
            if (differ) n = listSetBits32(list, n, differ, i - base);
        }
        countListedBins(listed, list, n, a + base, b + base);
    }
    int32_t h[8][32] = {};
    for (int t = 0; t < 2 * kListedTurns; ++t)
        for (int bin = 0; bin < 32; ++bin) h[t & 7][bin] += listed[t][bin];
    return planeHistogramDiffFrom(h, a, b, i, count);
}
