#include "codec/common/kernels/residual_sums.h"

#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

void mbResidualSums(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                    const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                    const uint8_t* predV, int stride)
{
    int32_t residual[384];
    mbResidual(residual, curY, curU, curV, predY, predU, predV, stride);
    for (int k = 0; k < 4; ++k) sums[k] = blockSums8x8(residual + (k >> 1) * 128 + (k & 1) * 8, 64);
    for (int k = 4; k < 6; ++k) sums[k] = blockSums8x8(residual + 256 + 64 * (k - 4), 32);
}

namespace
{

// Differences of pixels fit words, as do the sums of a column of eight of them, and pmaddwd's
// pairs of squares fit its 32-bit lanes.
struct Sums {
    __m128i columns = _mm_setzero_si128(), squares = _mm_setzero_si128();

    void add(__m128i d)
    {
        columns = _mm_add_epi16(columns, d);
        squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
    }
    // The two blocks' {sum, squares}, as two BlockSums.
    static void store(BlockSums* out, const Sums& a, const Sums& b)
    {
        const __m128i one = _mm_set1_epi16(1);
        const __m128i sa = _mm_madd_epi16(a.columns, one), sb = _mm_madd_epi16(b.columns, one);
        // Sums and squares side by side, then the four lanes of each folded to one.
        const __m128i lo =
            _mm_add_epi32(_mm_unpacklo_epi32(sa, a.squares), _mm_unpackhi_epi32(sa, a.squares));
        const __m128i hi =
            _mm_add_epi32(_mm_unpacklo_epi32(sb, b.squares), _mm_unpackhi_epi32(sb, b.squares));
        simd::store128(out, _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)));
    }
};

// Eight pixels widened to words.
inline __m128i words(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

} // namespace

void mbResidualSumsMmx(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                       const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                       const uint8_t* predV, int stride)
{
    const intptr_t s = stride, sc = stride / 2;
    for (int half = 0; half < 2; ++half) {
        Sums left, right;
        for (int y = 8 * half; y < 8 * half + 8; ++y) {
            const __m128i c = simd::load128(curY + y * s), p = simd::load128(predY + y * s);
            left.add(_mm_sub_epi16(words(c), words(p)));
            right.add(_mm_sub_epi16(words(_mm_srli_si128(c, 8)), words(_mm_srli_si128(p, 8))));
        }
        Sums::store(sums + 2 * half, left, right);
    }
    Sums u, v;
    for (int y = 0; y < 8; ++y) {
        u.add(
            _mm_sub_epi16(words(simd::load64(curU + y * sc)), words(simd::load64(predU + y * sc))));
        v.add(
            _mm_sub_epi16(words(simd::load64(curV + y * sc)), words(simd::load64(predV + y * sc))));
    }
    Sums::store(sums + 4, u, v);
}
