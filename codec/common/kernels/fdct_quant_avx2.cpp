#include "codec/common/kernels/fdct_quant_avx2.h"

#include "codec/common/kernels/fdct_lanes.h"
#include "codec/common/kernels/fdct_quant_mmx.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/lanes_avx2.h"

#include <immintrin.h>

namespace
{

using V = __m256i;

// Row r of block A in the low half, of block B in the high half.
[[gnu::always_inline]] inline V loadHalves(const void* a, const void* b)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(a))),
        _mm_loadu_si128(static_cast<const __m128i*>(b)), 1);
}
[[gnu::always_inline]] inline V loadHalves64(const void* a, const void* b)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(static_cast<const __m128i*>(a))),
        _mm_loadl_epi64(static_cast<const __m128i*>(b)), 1);
}
[[gnu::always_inline]] inline void storeHalves(void* a, void* b, V v)
{
    _mm_storeu_si128(static_cast<__m128i*>(a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(static_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

inline int8_t dcByte(int dc)
{
    return static_cast<int8_t>(static_cast<uint8_t>(dc < 1 ? 1 : dc > 254 ? 254 : dc));
}

inline const char* rowOf(const int32_t* p, int strideBytes, int r)
{
    return reinterpret_cast<const char*>(p) + static_cast<intptr_t>(r) * strideBytes;
}

// The forward transform of the two blocks' rows and their quantisation into levels.
[[gnu::always_inline]] inline void transformQuantise(V x[8], int8_t levelsA[64], int8_t levelsB[64],
                                                     int quant, int intra, int chroma, int modQuant)
{
    fdct_lanes::transform<Avx2Lanes>(x, fdct_lanes::SaturateRows<Avx2Lanes>{x});

    const int q0 = quant & 31;
    const int q = (chroma & modQuant & 1) ? chromaQuantTable[q0] : q0;
    const bool isIntra = intra & 1;
    const auto store = [&](int r, V bytes) {
        storeHalves(levelsA + 8 * r, levelsB + 8 * r, bytes);
    };
    // The inter rule with no dead zone is the intra one.
    fdct_lanes::quantiseRows<Avx2Lanes, fdct_lanes::Rule::Inter>(
        x, quantReciprocals16[q][0], static_cast<int16_t>(isIntra ? 0 : q / 2), store);
    if (isIntra) {
        levelsA[0] = dcByte(static_cast<int16_t>(_mm256_extract_epi16(x[0], 0)) >> 3);
        levelsB[0] = dcByte(static_cast<int16_t>(_mm256_extract_epi16(x[0], 8)) >> 3);
    }
}

} // namespace

void fdctQuantInts2Avx2(const int32_t* srcA, int strideBytesA, const int32_t* srcB,
                        int strideBytesB, int8_t levelsA[64], int8_t levelsB[64], int quant,
                        int intra, int chroma, int modQuant)
{
    V x[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const char* a = rowOf(srcA, strideBytesA, r);
        const char* b = rowOf(srcB, strideBytesB, r);
        // The low 16 bits of each value, as the 128-bit form keeps them.
        const V lo = _mm256_srai_epi32(_mm256_slli_epi32(loadHalves(a, b), 16), 16);
        const V hi = _mm256_srai_epi32(_mm256_slli_epi32(loadHalves(a + 16, b + 16), 16), 16);
        x[r] = _mm256_packs_epi32(lo, hi);
    }
    transformQuantise(x, levelsA, levelsB, quant, intra, chroma, modQuant);
}

void fdctQuantDiff2Avx2(const uint8_t* curA, const uint8_t* predA, int strideA, const uint8_t* curB,
                        const uint8_t* predB, int strideB, int8_t levelsA[64], int8_t levelsB[64],
                        int quant, int chroma, int modQuant)
{
    const V z = _mm256_setzero_si256();
    V x[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const intptr_t a = static_cast<intptr_t>(r) * strideA,
                       b = static_cast<intptr_t>(r) * strideB;
        x[r] = _mm256_sub_epi16(_mm256_unpacklo_epi8(loadHalves64(curA + a, curB + b), z),
                                _mm256_unpacklo_epi8(loadHalves64(predA + a, predB + b), z));
    }
    transformQuantise(x, levelsA, levelsB, quant, 0, chroma, modQuant);
}

void fdctQuantPixels2Avx2(const uint8_t* srcA, int strideA, const uint8_t* srcB, int strideB,
                          int8_t levelsA[64], int8_t levelsB[64], int quant, int intra, int chroma,
                          int modQuant)
{
    // Intra blocks take the pixels as unsigned bytes, inter ones as signed.
    const bool isIntra = intra & 1;
    V x[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const V b = loadHalves64(srcA + static_cast<intptr_t>(r) * strideA,
                                 srcB + static_cast<intptr_t>(r) * strideB);
        x[r] = isIntra ? _mm256_unpacklo_epi8(b, _mm256_setzero_si256())
                       : _mm256_srai_epi16(_mm256_unpacklo_epi8(b, b), 8);
    }
    transformQuantise(x, levelsA, levelsB, quant, intra, chroma, modQuant);
}
