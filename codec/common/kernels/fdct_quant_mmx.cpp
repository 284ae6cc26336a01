#include "codec/common/kernels/fdct_quant_mmx.h"

#include "codec/common/kernels/fdct_lanes.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/lanes_sse2.h"
#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

#include <cstring>

namespace
{

using fdct_lanes::Rule, lanes::C4;

constexpr int16_t reciprocal16(int q)
{
    if (q == 0) return 0;
    const int r = (2 * 32768 + q) / (2 * q);
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

template <bool UnsignedPixels>
[[gnu::always_inline]] inline void loadPixels(const uint8_t* src, int stride, __m128i rows[8])
{
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m128i b = simd::load64(src + static_cast<intptr_t>(r) * stride);
        rows[r] = UnsignedPixels ? _mm_unpacklo_epi8(b, _mm_setzero_si128())
                                 : _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
    }
}

[[gnu::always_inline]] inline void loadInts(const int32_t* src, int strideBytes, __m128i rows[8])
{
    const char* base = reinterpret_cast<const char*>(src);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const char* row = base + static_cast<intptr_t>(r) * strideBytes;
        rows[r] = simd::packLow16(simd::load128(row), simd::load128(row + 16));
    }
}

// Stores each coefficient row as it comes.
struct StoreInts {
    int32_t* out;
    [[gnu::always_inline]] void operator()(int k, fdct_lanes::Lanes32<Sse2Lanes> y) const
    {
        simd::store128(out + 8 * k, y.lo);
        simd::store128(out + 8 * k + 4, y.hi);
    }
};

using SaturateRows = fdct_lanes::SaturateRows<Sse2Lanes>;

int effectiveQuant(int quant, int chroma, int modQuant)
{
    const int q = quant & 31;
    return (chroma & modQuant & 1) ? chromaQuantTable[q] : q;
}

// Quantises eight rows of saturated 16-bit coefficients into levels (no DC handling).
template <Rule R>
[[gnu::always_inline]] inline void quantiseRows(const __m128i c[8], int8_t levels[64], int q)
{
    fdct_lanes::quantiseRows<Sse2Lanes, R>(
        c, quantReciprocals16[q][0], static_cast<int16_t>(q / 2),
        [&](int r, __m128i b) { simd::store128(levels + 8 * r, b); });
}

inline int8_t dcByte(int dc)
{
    return static_cast<int8_t>(static_cast<uint8_t>(dc < 1 ? 1 : dc > 254 ? 254 : dc));
}

[[gnu::always_inline]] inline void fusedQuant(const __m128i c[8], int8_t levels[64], int quant,
                                              int intra, int chroma, int modQuant)
{
    const int q = effectiveQuant(quant, chroma, modQuant);
    if (intra & 1) {
        quantiseRows<Rule::Intra>(c, levels, q);
        levels[0] = dcByte(static_cast<int16_t>(_mm_cvtsi128_si32(c[0])) >> 3);
    } else {
        quantiseRows<Rule::Inter>(c, levels, q);
    }
}

} // namespace

#define R16(q)                                                                                     \
    {                                                                                              \
        reciprocal16(q), reciprocal16(q), reciprocal16(q), reciprocal16(q)                         \
    }
alignas(8) const int16_t quantReciprocals16[32][4] = {
    R16(0),  R16(1),  R16(2),  R16(3),  R16(4),  R16(5),  R16(6),  R16(7),
    R16(8),  R16(9),  R16(10), R16(11), R16(12), R16(13), R16(14), R16(15),
    R16(16), R16(17), R16(18), R16(19), R16(20), R16(21), R16(22), R16(23),
    R16(24), R16(25), R16(26), R16(27), R16(28), R16(29), R16(30), R16(31)};
#undef R16

void fdctPixelsMmx(const uint8_t* src, int32_t out[64], int stride, int unsignedPixels)
{
    __m128i rows[8];
    if (unsignedPixels & 1)
        loadPixels<true>(src, stride, rows);
    else
        loadPixels<false>(src, stride, rows);
    fdct_lanes::transform<Sse2Lanes>(rows, StoreInts{out});
}

void fdctIntsMmx(const int32_t* src, int32_t out[64], int strideBytes, int /*flag*/)
{
    __m128i rows[8];
    loadInts(src, strideBytes, rows);
    fdct_lanes::transform<Sse2Lanes>(rows, StoreInts{out});
}

void fdctQuantPixelsMmx(const uint8_t* src, int8_t levels[64], int stride, int quant, int intra,
                        int chroma, int modQuant)
{
    __m128i rows[8], c[8];
    if (intra & 1)
        loadPixels<true>(src, stride, rows);
    else
        loadPixels<false>(src, stride, rows);
    fdct_lanes::transform<Sse2Lanes>(rows, SaturateRows{c});
    fusedQuant(c, levels, quant, intra, chroma, modQuant);
}

int8_t fdctIntraDcMmx(const uint8_t* src, int stride)
{
    // The row pass rounds each row's sum times C4 by 2^13 (at most 5771 for bytes, so the word it
    // keeps holds it whole); the column pass rounds the sum of those times C4 by 2^19. The row
    // sums come two at a time from psadbw, in 64-bit lanes whose low halves pmuludq multiplies.
    const __m128i z = _mm_setzero_si128(), c4 = _mm_set1_epi32(C4);
    const __m128i bias = _mm_set1_epi64x(1 << 12);
    __m128i rows = z;
    for (int r = 0; r < 8; r += 2) {
        const __m128i pair =
            _mm_unpacklo_epi64(simd::load64(src + static_cast<intptr_t>(r) * stride),
                               simd::load64(src + static_cast<intptr_t>(r + 1) * stride));
        const __m128i sums = _mm_sad_epu8(pair, z);
        rows =
            _mm_add_epi64(rows, _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(sums, c4), bias), 13));
    }
    const int32_t columnSum = _mm_cvtsi128_si32(_mm_add_epi64(rows, _mm_srli_si128(rows, 8)));
    return dcByte(((columnSum * C4 + (1 << 18)) >> 19) >> 3);
}

void fdctQuantIntsMmx(const int32_t* src, int8_t levels[64], int strideBytes, int quant, int intra,
                      int chroma, int modQuant)
{
    __m128i rows[8], c[8];
    loadInts(src, strideBytes, rows);
    fdct_lanes::transform<Sse2Lanes>(rows, SaturateRows{c});
    fusedQuant(c, levels, quant, intra, chroma, modQuant);
}

void fdctQuantDiffMmx(const uint8_t* cur, const uint8_t* pred, int stride, int8_t levels[64],
                      int quant, int chroma, int modQuant)
{
    // Differences of pixels are the low 16 bits loadInts would keep of the stored residual.
    __m128i rows[8], c[8];
    const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const intptr_t at = static_cast<intptr_t>(r) * stride;
        rows[r] = _mm_sub_epi16(_mm_unpacklo_epi8(simd::load64(cur + at), z),
                                _mm_unpacklo_epi8(simd::load64(pred + at), z));
    }
    fdct_lanes::transform<Sse2Lanes>(rows, SaturateRows{c});
    fusedQuant(c, levels, quant, 0, chroma, modQuant);
}

void quantMmx(const int32_t c[64], int8_t levels[64], int quant, int intra, int advIntra,
              int chroma, int modQuant)
{
    __m128i w[8];
    for (int r = 0; r < 8; ++r)
        w[r] = _mm_packs_epi32(simd::load128(c + 8 * r), simd::load128(c + 8 * r + 4));
    const int q = effectiveQuant(quant, chroma, modQuant);
    const bool isIntra = intra & 1, adv = advIntra & 1;
    if (!isIntra)
        quantiseRows<Rule::Inter>(w, levels, q);
    else if (adv)
        quantiseRows<Rule::AdvancedIntra>(w, levels, q);
    else
        quantiseRows<Rule::Intra>(w, levels, q);
    if (isIntra && !adv)
        levels[0] = dcByte((static_cast<int16_t>(_mm_cvtsi128_si32(w[0])) + 4) >> 3);
}

uint64_t nonzeroLevels8Mmx(const int8_t levels[64])
{
    const __m128i zero = _mm_setzero_si128();
    const auto zeros = [&](int i) {
        return static_cast<uint64_t>(static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(simd::load128(levels + 16 * i), zero))));
    };
    return ~(zeros(0) | zeros(1) << 16 | zeros(2) << 32 | zeros(3) << 48);
}
