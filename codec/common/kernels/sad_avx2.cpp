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

} // namespace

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
