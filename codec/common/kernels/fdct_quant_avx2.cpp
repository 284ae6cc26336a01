#include "codec/common/kernels/fdct_quant_avx2.h"

#include "codec/common/kernels/fdct_quant_mmx.h"
#include "codec/common/kernels/idct.h"

#include <immintrin.h>

#define MWK_AVX2 __attribute__((target("avx2")))
#define MWK_AVX2_INLINE [[gnu::always_inline]] MWK_AVX2 inline

namespace
{

constexpr int C1 = 32138, C2 = 30274, C3 = 27246, C4 = 23170, C5 = 18205, C6 = 12540, C7 = 6393;

using V = __m256i;

MWK_AVX2_INLINE V pair16(int lo, int hi)
{
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi & 0xFFFF) << 16) |
                                                  static_cast<uint32_t>(lo & 0xFFFF)));
}

// Row r of block A in the low half, of block B in the high half.
MWK_AVX2_INLINE V loadHalves(const void* a, const void* b)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(a))),
        _mm_loadu_si128(static_cast<const __m128i*>(b)), 1);
}
MWK_AVX2_INLINE V loadHalves64(const void* a, const void* b)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(static_cast<const __m128i*>(a))),
        _mm_loadl_epi64(static_cast<const __m128i*>(b)), 1);
}
MWK_AVX2_INLINE void storeHalves(void* a, void* b, V v)
{
    _mm_storeu_si128(static_cast<__m128i*>(a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(static_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

MWK_AVX2_INLINE void transpose8x16(V r[8])
{
    const V a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const V a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const V a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const V a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const V b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const V b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const V b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const V b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

struct Lanes32 {
    V lo, hi;
};

template <int Shift> MWK_AVX2_INLINE Lanes32 maddBias(V a, V b, int ka, int kb)
{
    const V k = pair16(ka, kb);
    const V bias = _mm256_set1_epi32(1 << (Shift - 1));
    return {_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), bias),
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), bias)};
}

template <int Shift> MWK_AVX2_INLINE V maddRoundLow16(V a, V b, int ka, int kb)
{
    const Lanes32 m = maddBias<Shift>(a, b, ka, kb);
    if constexpr (Shift >= 16)
        return _mm256_packs_epi32(_mm256_srai_epi32(m.lo, Shift), _mm256_srai_epi32(m.hi, Shift));
    else
        return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(m.lo, 16 - Shift), 16),
                                  _mm256_srai_epi32(_mm256_slli_epi32(m.hi, 16 - Shift), 16));
}

// The column pass's results saturated to words.
template <int Shift> MWK_AVX2_INLINE V maddRoundSaturated(V a, V b, int ka, int kb)
{
    const Lanes32 m = maddBias<Shift>(a, b, ka, kb);
    return _mm256_packs_epi32(_mm256_srai_epi32(m.lo, Shift), _mm256_srai_epi32(m.hi, Shift));
}

template <bool RowPass> MWK_AVX2_INLINE void forwardStage(V x[8])
{
    constexpr int sEven = RowPass ? 13 : 19;
    constexpr int sT = RowPass ? 13 : 16;
    constexpr int sOdd = RowPass ? 16 : 19;
    const V b0 = _mm256_add_epi16(x[0], x[7]), b7 = _mm256_sub_epi16(x[0], x[7]);
    const V b1 = _mm256_add_epi16(x[1], x[6]), b6 = _mm256_sub_epi16(x[1], x[6]);
    const V b2 = _mm256_add_epi16(x[2], x[5]), b5 = _mm256_sub_epi16(x[2], x[5]);
    const V b3 = _mm256_add_epi16(x[3], x[4]), b4 = _mm256_sub_epi16(x[3], x[4]);
    const V s0 = _mm256_add_epi16(b0, b3), s1 = _mm256_add_epi16(b1, b2);
    const V s2 = _mm256_sub_epi16(b1, b2), s3 = _mm256_sub_epi16(b0, b3);
    const V b6x2 = _mm256_add_epi16(b6, b6), b5x2 = _mm256_add_epi16(b5, b5);
    const V t5 = maddRoundLow16<sT>(b6x2, b5x2, C4, -C4);
    const V t6 = maddRoundLow16<sT>(b6x2, b5x2, C4, C4);
    const V b4s = RowPass ? _mm256_slli_epi16(b4, 3) : b4;
    const V b7s = RowPass ? _mm256_slli_epi16(b7, 3) : b7;
    const V u4 = _mm256_add_epi16(b4s, t5), u5 = _mm256_sub_epi16(b4s, t5);
    const V u6 = _mm256_sub_epi16(b7s, t6), u7 = _mm256_add_epi16(b7s, t6);
    if constexpr (RowPass) {
        x[0] = maddRoundLow16<sEven>(s0, s1, C4, C4);
        x[4] = maddRoundLow16<sEven>(s0, s1, C4, -C4);
        x[2] = maddRoundLow16<sEven>(s3, s2, C2, C6);
        x[6] = maddRoundLow16<sEven>(s3, s2, C6, -C2);
        x[1] = maddRoundLow16<sOdd>(u7, u4, C1, C7);
        x[7] = maddRoundLow16<sOdd>(u7, u4, C7, -C1);
        x[5] = maddRoundLow16<sOdd>(u6, u5, C5, C3);
        x[3] = maddRoundLow16<sOdd>(u6, u5, C3, -C5);
    } else {
        x[0] = maddRoundSaturated<sEven>(s0, s1, C4, C4);
        x[4] = maddRoundSaturated<sEven>(s0, s1, C4, -C4);
        x[2] = maddRoundSaturated<sEven>(s3, s2, C2, C6);
        x[6] = maddRoundSaturated<sEven>(s3, s2, C6, -C2);
        x[1] = maddRoundSaturated<sOdd>(u7, u4, C1, C7);
        x[7] = maddRoundSaturated<sOdd>(u7, u4, C7, -C1);
        x[5] = maddRoundSaturated<sOdd>(u6, u5, C5, C3);
        x[3] = maddRoundSaturated<sOdd>(u6, u5, C3, -C5);
    }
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
MWK_AVX2_INLINE void transformQuantise(V x[8], int8_t levelsA[64], int8_t levelsB[64], int quant,
                                       int intra, int chroma, int modQuant)
{
    transpose8x16(x);
    forwardStage<true>(x);
    transpose8x16(x);
    forwardStage<false>(x);

    const int q0 = quant & 31;
    const int q = (chroma & modQuant & 1) ? chromaQuantTable[q0] : q0;
    const bool isIntra = intra & 1;
    const V recip = _mm256_set1_epi16(quantReciprocals16[q][0]);
    const V halfQ = _mm256_set1_epi16(static_cast<int16_t>(q / 2));
    const V maxLevel = _mm256_set1_epi16(127);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        V l[2];
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i) {
            const V s = _mm256_srai_epi16(x[r + i], 15);
            V m = _mm256_sub_epi16(_mm256_xor_si256(x[r + i], s), s);
            if (!isIntra) m = _mm256_subs_epu16(m, halfQ);
            const V level = _mm256_min_epi16(_mm256_mulhi_epu16(m, recip), maxLevel);
            l[i] = _mm256_sub_epi16(_mm256_xor_si256(level, s), s);
        }
        storeHalves(levelsA + 8 * r, levelsB + 8 * r, _mm256_packs_epi16(l[0], l[1]));
    }
    if (isIntra) {
        levelsA[0] = dcByte(static_cast<int16_t>(_mm256_extract_epi16(x[0], 0)) >> 3);
        levelsB[0] = dcByte(static_cast<int16_t>(_mm256_extract_epi16(x[0], 8)) >> 3);
    }
}

} // namespace

MWK_AVX2 void fdctQuantInts2Avx2(const int32_t* srcA, int strideBytesA, const int32_t* srcB,
                                 int strideBytesB, int8_t levelsA[64], int8_t levelsB[64],
                                 int quant, int intra, int chroma, int modQuant)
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

MWK_AVX2 void fdctQuantPixels2Avx2(const uint8_t* srcA, int strideA, const uint8_t* srcB,
                                   int strideB, int8_t levelsA[64], int8_t levelsB[64], int quant,
                                   int intra, int chroma, int modQuant)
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
