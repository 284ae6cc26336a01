// The inverse transforms of idct_mmx.cpp for two blocks at once (the 16-bit transform and add,
// and the dequantising transforms into ints and into clipped bytes): each 128-bit lane of the
// 256-bit registers carries one block through the SSE2 form's transform (idct_lanes.h), so each
// block gets the SSE2 form's results. This file alone is compiled for AVX2; everything in it but
// the entry points is local to it.
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_lanes.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/lanes_avx2.h"

#include <immintrin.h>

namespace
{

inline __m128i load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store64(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// The two blocks' levels dequantised as dequantise of idct_mmx.cpp gives each (not advanced
// intra), block a in the low lanes: the rows as words, times 8 for the transform.
[[gnu::always_inline]] inline void dequantise(const int8_t a[64], const int8_t b[64],
                                              __m256i rows[8], int Q, bool intra, bool table)
{
    const int q = table && Q >= 0 && Q < 32 ? chromaQuantTable[Q] : Q;
    const __m256i qv = _mm256_set1_epi16(static_cast<int16_t>(q));
    const __m256i even = _mm256_set1_epi16((q & 1) ? 0 : 1);
    const __m256i one = _mm256_set1_epi16(1);
    for (int r = 0; r < 8; ++r) {
        const __m256i L = _mm256_cvtepi8_epi16(
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * r)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8 * r))));
        const __m256i s = _mm256_srai_epi16(L, 15);
        const __m256i mag = _mm256_sub_epi16(_mm256_xor_si256(L, s), s);
        __m256i m = _mm256_add_epi16(_mm256_add_epi16(mag, mag), one);
        m = _mm256_sub_epi16(_mm256_mullo_epi16(m, qv), even);
        m = _mm256_sub_epi16(_mm256_xor_si256(m, s), s);
        rows[r] = _mm256_andnot_si256(_mm256_cmpeq_epi16(L, _mm256_setzero_si256()), m);
    }
    if (intra) {
        rows[0] = _mm256_insert_epi16(rows[0], 8 * static_cast<uint8_t>(a[0]), 0);
        rows[0] = _mm256_insert_epi16(rows[0], 8 * static_cast<uint8_t>(b[0]), 8);
    }
    for (int r = 0; r < 8; ++r) rows[r] = _mm256_slli_epi16(rows[r], 3);
}

// Where the SSE2 form stores row r of its 32-bit results.
inline char* intRow(int32_t* dst, int strideBytes, int r)
{
    const intptr_t step = static_cast<intptr_t>(strideBytes) & ~static_cast<intptr_t>(3);
    return reinterpret_cast<char*>(dst) + r * step;
}

inline void storeHalves(void* a, void* b, __m256i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(static_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

// Adds the rows of the two blocks (a in the low lanes) to their 8x8 predictions, clamped to
// 0..255.
[[gnu::always_inline]] inline void addRows(const __m256i rows[8], uint8_t* predA, int strideA,
                                           uint8_t* predB, int strideB)
{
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
    addRows(rows, predA, strideA, predB, strideB);
}

void dqIdctStore2Avx2(const int8_t levelsA[64], const int8_t levelsB[64], int32_t* dstA,
                      int strideBytesA, int32_t* dstB, int strideBytesB, int quant, int intra,
                      int chroma, int modQuant)
{
    __m256i rows[8];
    dequantise(levelsA, levelsB, rows, quant, intra & 1, (chroma & modQuant & 1) != 0);
    idct_lanes::transform<Avx2Lanes>(rows);
    for (int r = 0; r < 8; ++r) {
        const __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(rows[r], rows[r]), 16);
        const __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(rows[r], rows[r]), 16);
        char* a = intRow(dstA, strideBytesA, r);
        char* b = intRow(dstB, strideBytesB, r);
        storeHalves(a, b, lo);
        storeHalves(a + 16, b + 16, hi);
    }
}

void dqIdctClipStore2Avx2(const int8_t levelsA[64], const int8_t levelsB[64], uint8_t* dstA,
                          int strideBytesA, uint8_t* dstB, int strideBytesB, int quant, int intra,
                          int chroma, int modQuant)
{
    __m256i rows[8];
    dequantise(levelsA, levelsB, rows, quant, intra & 1, (chroma & modQuant & 1) != 0);
    idct_lanes::transform<Avx2Lanes>(rows);
    for (int r = 0; r < 8; ++r) {
        // Intra samples clip to 0..255, inter ones to -128..127, as the SSE2 form stores them.
        const __m256i b = (intra & 1) ? _mm256_packus_epi16(rows[r], rows[r])
                                      : _mm256_packs_epi16(rows[r], rows[r]);
        store64(dstA + static_cast<intptr_t>(r) * strideBytesA, _mm256_castsi256_si128(b));
        store64(dstB + static_cast<intptr_t>(r) * strideBytesB, _mm256_extracti128_si256(b, 1));
    }
}

void dqIdctAdd2Avx2(const int8_t levelsA[64], const int8_t levelsB[64], uint8_t* predA, int strideA,
                    uint8_t* predB, int strideB, int quant, int chroma, int modQuant)
{
    __m256i rows[8];
    dequantise(levelsA, levelsB, rows, quant, false, (chroma & modQuant & 1) != 0);
    idct_lanes::transform<Avx2Lanes>(rows);
    addRows(rows, predA, strideA, predB, strideB);
}
