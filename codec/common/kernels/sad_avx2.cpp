#include "codec/common/kernels/sad_avx2.h"

#include "codec/common/kernels/histogram_count.h"
#include "codec/common/kernels/sad.h"

#include <immintrin.h>

#define MWK_AVX2 __attribute__((target("avx2")))

namespace
{

MWK_AVX2 inline __m256i load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight pixels widened to 32 bits.
MWK_AVX2 inline __m256i widen8(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

MWK_AVX2 inline void store256(int32_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// out = cur - pred over rows of width pixels (8 or 16), out rows width values apart.
MWK_AVX2 inline void residualRows(int32_t* out, const uint8_t* cur, const uint8_t* pred,
                                  intptr_t stride, int width, int rows)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; x += 8)
            store256(out + width * y + x,
                     _mm256_sub_epi32(widen8(cur + y * stride + x), widen8(pred + y * stride + x)));
}

// A reference row: its pair averages (and XORs) with the column to the left | to the right, and
// the row itself.
struct SidesRow {
    __m256i avg, odd;
    __m128i mid;
};

MWK_AVX2 inline SidesRow sidesRow(const uint8_t* p)
{
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256i x = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1))), b, 1);
    const __m256i y = _mm256_inserti128_si256(
        _mm256_castsi128_si256(b), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), 1);
    return {_mm256_avg_epu8(x, y), _mm256_xor_si256(x, y), b};
}

// (a + b + c + d + 2) >> 2 from the pair averages of two rows, as average4 of the 128-bit form.
MWK_AVX2 inline __m256i average4(const SidesRow& top, const SidesRow& bottom)
{
    const __m256i carry = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(top.avg, bottom.avg),
                                                            _mm256_or_si256(top.odd, bottom.odd)),
                                           _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(top.avg, bottom.avg), carry);
}

} // namespace

MWK_AVX2 void mbResidualAvx2(int32_t out[384], const uint8_t* curY, const uint8_t* curU,
                             const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                             const uint8_t* predV, int stride)
{
    residualRows(out, curY, predY, stride, 16, 16);
    residualRows(out + 256, curU, predU, stride / 2, 8, 8);
    residualRows(out + 320, curV, predV, stride / 2, 8, 8);
}

MWK_AVX2 void sadHalfPelNeighbours16Avx2(const uint8_t* ref, const uint8_t* cur, int strideRef,
                                         int strideCur, int sums[8])
{
    // As sadHalfPelNeighbours16Mmx, with the left neighbours in the low halves of the registers
    // and the right ones in the high halves.
    const intptr_t sr = strideRef, sc = strideCur;
    SidesRow above = sidesRow(ref - sr), here = sidesRow(ref);
    __m256i upSides = average4(above, here);
    __m128i up = _mm_avg_epu8(above.mid, here.mid);
    // Per half, four sums to a 64-bit lane, one per word: a half of a 16x16 SAD fits a word.
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; ++y) {
        const SidesRow below = sidesRow(ref + (y + 1) * sr);
        const __m256i downSides = average4(here, below);
        const __m128i down = _mm_avg_epu8(here.mid, below.mid);
        const __m256i c = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + y * sc)));
        const __m256i vertical = _mm256_inserti128_si256(_mm256_castsi128_si256(up), down, 1);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(upSides, c));
        acc = _mm256_add_epi64(acc, _mm256_slli_epi64(_mm256_sad_epu8(here.avg, c), 16));
        acc = _mm256_add_epi64(acc, _mm256_slli_epi64(_mm256_sad_epu8(downSides, c), 32));
        acc = _mm256_add_epi64(acc, _mm256_slli_epi64(_mm256_sad_epu8(vertical, c), 48));
        here = below;
        upSides = downSides;
        up = down;
    }
    // The two 64-bit lanes of each half added as 32-bit sums: left | right, each as up-side,
    // side, down-side, vertical.
    const __m256i z = _mm256_setzero_si256();
    const __m256i t =
        _mm256_add_epi32(_mm256_unpacklo_epi16(acc, z), _mm256_unpackhi_epi16(acc, z));
    alignas(32) int32_t w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), t);
    sums[0] = w[0]; // (-1, -1)
    sums[3] = w[1]; // (-1, 0)
    sums[5] = w[2]; // (-1, 1)
    sums[1] = w[3]; // (0, -1)
    sums[2] = w[4]; // (1, -1)
    sums[4] = w[5]; // (1, 0)
    sums[7] = w[6]; // (1, 1)
    sums[6] = w[7]; // (0, 1)
}

MWK_AVX2 uint32_t planeHistogramDiffAvx2(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    // As planeHistogramDiffMmx, with the positions whose bins differ found 32 at a time.
    const __m256i binBits = _mm256_set1_epi8(static_cast<char>(0xF8));
    return listedHistogramDiff(a, b, count, [&](uint32_t i) MWK_AVX2 {
        const __m256i same = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_xor_si256(load256(a + i), load256(b + i)), binBits),
            _mm256_setzero_si256());
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(same));
    });
}
