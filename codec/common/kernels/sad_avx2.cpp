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

} // namespace

MWK_AVX2 void mbResidualAvx2(int32_t out[384], const uint8_t* curY, const uint8_t* curU,
                             const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                             const uint8_t* predV, int stride)
{
    residualRows(out, curY, predY, stride, 16, 16);
    residualRows(out + 256, curU, predU, stride / 2, 8, 8);
    residualRows(out + 320, curV, predV, stride / 2, 8, 8);
}

MWK_AVX2 uint32_t planeHistogramDiffAvx2(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    // As planeHistogramDiffMmx, with the bins and the positions whose bins differ found 32 at a
    // time.
    int32_t h[8][32] = {};
    uint32_t i = 0;
    const __m256i binBits = _mm256_set1_epi8(static_cast<char>(0xF8));
    const __m256i binMask = _mm256_set1_epi8(31);
    alignas(32) uint8_t binA[64], binB[64];
    for (; i + 64 <= count; i += 64) {
        uint64_t differ = 0;
        for (int g = 0; g < 2; ++g) {
            const __m256i x = load256(a + i + 32 * g);
            const __m256i y = load256(b + i + 32 * g);
            const __m256i same = _mm256_cmpeq_epi8(
                _mm256_and_si256(_mm256_xor_si256(x, y), binBits), _mm256_setzero_si256());
            differ |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm256_movemask_epi8(same)))
                      << (32 * g);
            _mm256_store_si256(reinterpret_cast<__m256i*>(binA + 32 * g),
                               _mm256_and_si256(_mm256_srli_epi16(x, 3), binMask));
            _mm256_store_si256(reinterpret_cast<__m256i*>(binB + 32 * g),
                               _mm256_and_si256(_mm256_srli_epi16(y, 3), binMask));
        }
        countDifferingBins(h, differ, binA, binB);
    }
    return planeHistogramDiffFrom(h, a, b, i, count);
}
