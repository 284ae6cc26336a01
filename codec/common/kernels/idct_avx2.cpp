// The 16-bit inverse transform and add of idct_mmx.cpp for two blocks at once: each 128-bit
// lane of the 256-bit registers carries one block through the SSE2 form's steps (every AVX2
// operation used here works within its lane), so each block gets the SSE2 form's results.
// This file alone is compiled for AVX2; everything in it but the entry point is local to it.
#include "codec/common/kernels/idct_mmx.h"

#include <immintrin.h>

namespace
{

constexpr int C1 = 32138, C2 = 30274, C3 = 27246, C4 = 23170, C5 = 18205, C6 = 12540, C7 = 6393;

__m256i pair16(int lo, int hi)
{
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi & 0xFFFF) << 16) |
                                                  static_cast<uint32_t>(lo & 0xFFFF)));
}

template <bool High> inline void stage(const __m256i x[8], __m256i y[8])
{
    const auto unpack = [](__m256i a, __m256i b) {
        return High ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
    };
    const __m256i x04 = unpack(x[0], x[4]);
    const __m256i x26 = unpack(x[2], x[6]);
    const __m256i x17 = unpack(x[1], x[7]);
    const __m256i x35 = unpack(x[3], x[5]);
    const __m256i a0 = _mm256_madd_epi16(x04, pair16(C4, C4));
    const __m256i a1 = _mm256_madd_epi16(x04, pair16(C4, -C4));
    const __m256i a2 = _mm256_madd_epi16(x26, pair16(C6, -C2));
    const __m256i a3 = _mm256_madd_epi16(x26, pair16(C2, C6));
    const __m256i b0 = _mm256_madd_epi16(x17, pair16(C7, -C1));
    const __m256i b1 = _mm256_madd_epi16(x17, pair16(C1, C7));
    const __m256i b2 = _mm256_madd_epi16(x35, pair16(-C5, C3));
    const __m256i b3 = _mm256_madd_epi16(x35, pair16(C3, C5));
    const __m256i d02 = _mm256_sub_epi32(b0, b2);
    const __m256i d13 = _mm256_sub_epi32(b1, b3);
    const __m256i half = _mm256_set1_epi32(16384);
    const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d02, d13), half), 15);
    const __m256i w = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(d13, d02), half), 15);
    const __m256i U = _mm256_madd_epi16(u, pair16(C4, 0));
    const __m256i W = _mm256_madd_epi16(w, pair16(C4, 0));
    const __m256i e03 = _mm256_add_epi32(a0, a3), f03 = _mm256_sub_epi32(a0, a3);
    const __m256i e12 = _mm256_add_epi32(a1, a2), f12 = _mm256_sub_epi32(a1, a2);
    const __m256i s13 = _mm256_add_epi32(b1, b3), s02 = _mm256_add_epi32(b0, b2);
    y[0] = _mm256_add_epi32(e03, s13);
    y[7] = _mm256_sub_epi32(e03, s13);
    y[1] = _mm256_add_epi32(e12, U);
    y[6] = _mm256_sub_epi32(e12, U);
    y[2] = _mm256_add_epi32(f12, W);
    y[5] = _mm256_sub_epi32(f12, W);
    y[3] = _mm256_add_epi32(f03, s02);
    y[4] = _mm256_sub_epi32(f03, s02);
}

inline void transpose8x16(__m256i r[8])
{
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]);
    const __m256i a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]);
    const __m256i a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]);
    const __m256i a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]);
    const __m256i a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
    const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
    const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
    const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
    const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// The SSE2 form's transform, step for step, on both lanes.
[[gnu::always_inline]] inline void transform(__m256i rows[8])
{
    __m256i y[8], lo[4];
    stage<false>(rows, y);
    const __m256i round1 = _mm256_set1_epi32(32768);
    const auto first = [&](__m256i v) {
        return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(v, v), round1), 16);
    };
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) lo[k / 2] = _mm256_packs_epi32(first(y[k]), first(y[k + 1]));
    stage<true>(rows, y);
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        const __m256i hi = _mm256_packs_epi32(first(y[k]), first(y[k + 1]));
        rows[k] = _mm256_unpacklo_epi64(lo[k / 2], hi);
        rows[k + 1] = _mm256_unpackhi_epi64(lo[k / 2], hi);
    }
    transpose8x16(rows);
    stage<false>(rows, y);
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2)
        lo[k / 2] =
            _mm256_packs_epi32(_mm256_srai_epi32(y[k], 16), _mm256_srai_epi32(y[k + 1], 16));
    stage<true>(rows, y);
    const __m256i round2 = _mm256_set1_epi16(8);
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        const __m256i hi =
            _mm256_packs_epi32(_mm256_srai_epi32(y[k], 16), _mm256_srai_epi32(y[k + 1], 16));
        rows[k] =
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(lo[k / 2], hi), round2), 4);
        rows[k + 1] =
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_unpackhi_epi64(lo[k / 2], hi), round2), 4);
    }
    transpose8x16(rows);
}

inline __m128i load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store64(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

} // namespace

void idctAddStore16x2Avx2(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                          uint8_t* predB, int strideB)
{
    __m256i rows[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i ra = _mm_load_si128(reinterpret_cast<const __m128i*>(a + 8 * r));
        const __m128i rb = _mm_load_si128(reinterpret_cast<const __m128i*>(b + 8 * r));
        rows[r] = _mm256_slli_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(ra), rb, 1), 3);
    }
    transform(rows);
    for (int r = 0; r < 8; ++r) {
        uint8_t* pa = predA + static_cast<intptr_t>(r) * strideA;
        uint8_t* pb = predB + static_cast<intptr_t>(r) * strideB;
        const __m256i pred = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load64(pa), load64(pb)));
        // A saturated 16-bit sum lies outside 0..255 exactly when the true sum does.
        const __m256i sum = _mm256_adds_epi16(pred, rows[r]);
        const __m256i bytes = _mm256_packus_epi16(sum, sum);
        store64(pa, _mm256_castsi256_si128(bytes));
        store64(pb, _mm256_extracti128_si256(bytes, 1));
    }
}
