#include "codec/common/kernels/residual_sums.h"

#include <immintrin.h>

#define MWK_AVX2 __attribute__((target("avx2")))

namespace
{

// Two blocks side by side, one per 128-bit lane: the word sums of their columns and the 32-bit
// sums of their pairs of squares (see mbResidualSumsMmx for why they fit).
struct LaneSums {
    __m256i columns = _mm256_setzero_si256(), squares = _mm256_setzero_si256();

    MWK_AVX2 void add(__m128i cur, __m128i pred)
    {
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(cur), _mm256_cvtepu8_epi16(pred));
        columns = _mm256_add_epi16(columns, d);
        squares = _mm256_add_epi32(squares, _mm256_madd_epi16(d, d));
    }
};

// Per lane: sum a, squares a, sum b, squares b.
MWK_AVX2 inline __m256i totals(const LaneSums& a, const LaneSums& b)
{
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i ab = _mm256_hadd_epi32(_mm256_madd_epi16(a.columns, one), a.squares);
    const __m256i cd = _mm256_hadd_epi32(_mm256_madd_epi16(b.columns, one), b.squares);
    return _mm256_hadd_epi32(ab, cd);
}

MWK_AVX2 inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

MWK_AVX2 inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

} // namespace

MWK_AVX2 void mbResidualSumsAvx2(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                                 const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                                 const uint8_t* predV, int stride)
{
    const intptr_t s = stride, sc = stride / 2;
    // Left blocks in the low lanes, right ones in the high lanes; each pair in its own loop, so
    // that its sums stay in registers.
    LaneSums top, bottom, chroma;
    for (int y = 0; y < 8; ++y) top.add(load16(curY + y * s), load16(predY + y * s));
    for (int y = 8; y < 16; ++y) bottom.add(load16(curY + y * s), load16(predY + y * s));
    // U in the low lane, V in the high one.
    for (int y = 0; y < 8; ++y)
        chroma.add(_mm_unpacklo_epi64(load8(curU + y * sc), load8(curV + y * sc)),
                   _mm_unpacklo_epi64(load8(predU + y * sc), load8(predV + y * sc)));
    // Lanes: blocks 0 and 2 | 1 and 3, each as sum, squares; then U | V.
    const __m256i luma = _mm256_permute4x64_epi64(totals(top, bottom), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), luma);
    const __m256i uv = totals(chroma, chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 4), _mm256_castsi256_si128(uv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + 5), _mm256_extracti128_si256(uv, 1));
}
