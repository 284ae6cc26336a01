// The 16-bit inverse transform and add of idct_mmx.cpp for two blocks at once: each 128-bit
// lane of the 256-bit registers carries one block through the SSE2 form's transform
// (idct_lanes.h), so each block gets the SSE2 form's results. This file alone is compiled for
// AVX2; everything in it but the entry point is local to it.
#include "codec/common/kernels/idct_lanes.h"
#include "codec/common/kernels/idct_mmx.h"

#include <immintrin.h>

namespace
{

// The lane-wise operations of the transform (idct_lanes.h) on two blocks, one per 128-bit lane.
struct Avx2Lanes {
    using V = __m256i;
    // clang-format off
    [[gnu::always_inline]] static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    [[gnu::always_inline]] static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    [[gnu::always_inline]] static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    [[gnu::always_inline]] static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    [[gnu::always_inline]] static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    [[gnu::always_inline]] static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    [[gnu::always_inline]] static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    [[gnu::always_inline]] static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static V srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
    [[gnu::always_inline]] static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    [[gnu::always_inline]] static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    [[gnu::always_inline]] static V srai16(V a, int n) { return _mm256_srai_epi16(a, n); }
    [[gnu::always_inline]] static V set32(int32_t v) { return _mm256_set1_epi32(v); }
    [[gnu::always_inline]] static V set16(int16_t v) { return _mm256_set1_epi16(v); }
    // clang-format on
};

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
    idct_lanes::transform<Avx2Lanes>(rows);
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
