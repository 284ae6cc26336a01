#include "codec/common/kernels/residual_sums.h"

#include <immintrin.h>

#define MWK_AVX2 __attribute__((target("avx2")))

namespace
{

// The sums of one 8x8 block, one row of eight values at a time. The values are differences of
// pixels, so the low half of each 32-bit lane is the value itself: pmaddwd of the values with
// their low halves alone gives their squares, and no shuffle is needed (the widening loads are
// what this kernel's speed depends on).
struct BlockAccumulator {
    __m256i sum = _mm256_setzero_si256(), squares = _mm256_setzero_si256();

    MWK_AVX2 void add(__m256i d)
    {
        sum = _mm256_add_epi32(sum, d);
        squares = _mm256_add_epi32(
            squares, _mm256_madd_epi16(d, _mm256_and_si256(d, _mm256_set1_epi32(0xFFFF))));
    }
};

// The two blocks' {sum, squares}, as two BlockSums.
MWK_AVX2 inline void store(BlockSums* out, const BlockAccumulator& a, const BlockAccumulator& b)
{
    const __m256i t = _mm256_hadd_epi32(_mm256_hadd_epi32(a.sum, a.squares),
                                        _mm256_hadd_epi32(b.sum, b.squares));
    const __m128i both =
        _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), both);
}

// cur - pred over eight pixels, stored as 32-bit values.
MWK_AVX2 inline __m256i difference8(int32_t* out, const uint8_t* cur, const uint8_t* pred)
{
    const __m256i d = _mm256_sub_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur))),
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), d);
    return d;
}

} // namespace

MWK_AVX2 void mbResidualSumsAvx2(int32_t out[384], BlockSums sums[6], const uint8_t* curY,
                                 const uint8_t* curU, const uint8_t* curV, const uint8_t* predY,
                                 const uint8_t* predU, const uint8_t* predV, int stride)
{
    const intptr_t s = stride, sc = stride / 2;
    for (int half = 0; half < 2; ++half) {
        BlockAccumulator left, right;
        for (int y = 8 * half; y < 8 * half + 8; ++y) {
            left.add(difference8(out + 16 * y, curY + y * s, predY + y * s));
            right.add(difference8(out + 16 * y + 8, curY + y * s + 8, predY + y * s + 8));
        }
        store(sums + 2 * half, left, right);
    }
    BlockAccumulator u, v;
    for (int y = 0; y < 8; ++y) {
        u.add(difference8(out + 256 + 8 * y, curU + y * sc, predU + y * sc));
        v.add(difference8(out + 320 + 8 * y, curV + y * sc, predV + y * sc));
    }
    store(sums + 4, u, v);
}
