#include "codec/common/kernels/residual_sums.h"

#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

void mbResidualSums(int32_t out[384], BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                    const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                    const uint8_t* predV, int stride)
{
    mbResidual(out, curY, curU, curV, predY, predU, predV, stride);
    for (int k = 0; k < 4; ++k) sums[k] = blockSums8x8(out + (k >> 1) * 128 + (k & 1) * 8, 64);
    for (int k = 4; k < 6; ++k) sums[k] = blockSums8x8(out + 256 + 64 * (k - 4), 32);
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
    // {sum, squares} of the two blocks a and b as four 32-bit lanes: sum a, squares a, sum b,
    // squares b.
    static __m128i totals(const Sums& a, const Sums& b)
    {
        const __m128i one = _mm_set1_epi16(1);
        const __m128i sa = _mm_madd_epi16(a.columns, one), sb = _mm_madd_epi16(b.columns, one);
        // Interleave sum and squares lanes, then fold the four lanes of each to one.
        const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi32(sa, a.squares),
                                         _mm_unpackhi_epi32(sa, a.squares));
        const __m128i hi = _mm_add_epi32(_mm_unpacklo_epi32(sb, b.squares),
                                         _mm_unpackhi_epi32(sb, b.squares));
        return _mm_add_epi32(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
    }
};

// Eight differences of the 8 pixels at cur and pred, stored widened to 32 bits.
inline __m128i difference8(int32_t* out, __m128i cur8, __m128i pred8)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(cur8, z), _mm_unpacklo_epi8(pred8, z));
    simd::store128(out, simd::widenLo(d));
    simd::store128(out + 4, simd::widenHi(d));
    return d;
}

} // namespace

void mbResidualSumsMmx(int32_t out[384], BlockSums sums[6], const uint8_t* curY,
                       const uint8_t* curU, const uint8_t* curV, const uint8_t* predY,
                       const uint8_t* predU, const uint8_t* predV, int stride)
{
    const intptr_t s = stride, sc = stride / 2;
    for (int half = 0; half < 2; ++half) {
        Sums left, right;
        for (int y = 8 * half; y < 8 * half + 8; ++y) {
            const __m128i c = simd::load128(curY + y * s), p = simd::load128(predY + y * s);
            left.add(difference8(out + 16 * y, c, p));
            right.add(difference8(out + 16 * y + 8, _mm_srli_si128(c, 8), _mm_srli_si128(p, 8)));
        }
        simd::store128(sums + 2 * half, Sums::totals(left, right));
    }
    Sums u, v;
    for (int y = 0; y < 8; ++y) {
        u.add(difference8(out + 256 + 8 * y, simd::load64(curU + y * sc),
                          simd::load64(predU + y * sc)));
        v.add(difference8(out + 320 + 8 * y, simd::load64(curV + y * sc),
                          simd::load64(predV + y * sc)));
    }
    simd::store128(sums + 4, Sums::totals(u, v));
}
