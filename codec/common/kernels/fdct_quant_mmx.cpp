#include "codec/common/kernels/fdct_quant_mmx.h"

#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/simd_util.h"

#include <emmintrin.h>

#include <cstring>

namespace
{

using simd::pair16;

constexpr int C1 = 32138, C2 = 30274, C3 = 27246, C4 = 23170, C5 = 18205, C6 = 12540, C7 = 6393;

constexpr int16_t reciprocal16(int q)
{
    if (q == 0) return 0;
    const int r = (2 * 32768 + q) / (2 * q);
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

// The multiply-adds of the word pairs (a, b) with (ka, kb), plus the rounding bias of Shift.
template <int Shift> struct MaddBias {
    __m128i lo, hi; // lanes 0..3 and 4..7
};
template <int Shift>
[[gnu::always_inline]] inline MaddBias<Shift> maddBias(__m128i a, __m128i b, int ka, int kb)
{
    const __m128i k = pair16(ka, kb);
    const __m128i bias = _mm_set1_epi32(1 << (Shift - 1));
    return {_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), bias),
            _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), bias)};
}

// rnd(ka * a + kb * b, Shift) as 32-bit lanes.
struct Lanes32 {
    __m128i lo, hi;
};
template <int Shift>
[[gnu::always_inline]] inline Lanes32 maddRound(__m128i a, __m128i b, int ka, int kb)
{
    const MaddBias<Shift> m = maddBias<Shift>(a, b, ka, kb);
    return {_mm_srai_epi32(m.lo, Shift), _mm_srai_epi32(m.hi, Shift)};
}

// The low 16 bits of rnd(ka * a + kb * b, Shift), eight words. From Shift 16 on the shifted sum
// fits a word as it is; below, bits Shift..Shift+15 are moved to the top and shifted down with
// their sign, so the pack never saturates.
template <int Shift>
[[gnu::always_inline]] inline __m128i maddRoundLow16(__m128i a, __m128i b, int ka, int kb)
{
    const MaddBias<Shift> m = maddBias<Shift>(a, b, ka, kb);
    if constexpr (Shift >= 16)
        return _mm_packs_epi32(_mm_srai_epi32(m.lo, Shift), _mm_srai_epi32(m.hi, Shift));
    else
        return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(m.lo, 16 - Shift), 16),
                               _mm_srai_epi32(_mm_slli_epi32(m.hi, 16 - Shift), 16));
}

// One stage on eight lanes (x[k] holds input k of each lane, as words: only the low 16 bits of
// a value ever reach a multiply, so sums and differences wrap in 16 bits). The row pass keeps
// the low 16 bits of its results in x; the column pass hands each result k as 32-bit lanes to
// emit(k, lanes).
template <bool RowPass, typename Emit>
[[gnu::always_inline]] inline void stage(__m128i x[8], Emit&& emit)
{
    constexpr int sEven = RowPass ? 13 : 19;
    constexpr int sT = RowPass ? 13 : 16;
    constexpr int sOdd = RowPass ? 16 : 19;
    const __m128i b0 = _mm_add_epi16(x[0], x[7]), b7 = _mm_sub_epi16(x[0], x[7]);
    const __m128i b1 = _mm_add_epi16(x[1], x[6]), b6 = _mm_sub_epi16(x[1], x[6]);
    const __m128i b2 = _mm_add_epi16(x[2], x[5]), b5 = _mm_sub_epi16(x[2], x[5]);
    const __m128i b3 = _mm_add_epi16(x[3], x[4]), b4 = _mm_sub_epi16(x[3], x[4]);
    const __m128i s0 = _mm_add_epi16(b0, b3), s1 = _mm_add_epi16(b1, b2);
    const __m128i s2 = _mm_sub_epi16(b1, b2), s3 = _mm_sub_epi16(b0, b3);
    const __m128i b6x2 = _mm_add_epi16(b6, b6), b5x2 = _mm_add_epi16(b5, b5);
    const __m128i t5 = maddRoundLow16<sT>(b6x2, b5x2, C4, -C4);
    const __m128i t6 = maddRoundLow16<sT>(b6x2, b5x2, C4, C4);
    const __m128i b4s = RowPass ? _mm_slli_epi16(b4, 3) : b4;
    const __m128i b7s = RowPass ? _mm_slli_epi16(b7, 3) : b7;
    const __m128i u4 = _mm_add_epi16(b4s, t5), u5 = _mm_sub_epi16(b4s, t5);
    const __m128i u6 = _mm_sub_epi16(b7s, t6), u7 = _mm_add_epi16(b7s, t6);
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
        emit(0, maddRound<sEven>(s0, s1, C4, C4));
        emit(4, maddRound<sEven>(s0, s1, C4, -C4));
        emit(2, maddRound<sEven>(s3, s2, C2, C6));
        emit(6, maddRound<sEven>(s3, s2, C6, -C2));
        emit(1, maddRound<sOdd>(u7, u4, C1, C7));
        emit(7, maddRound<sOdd>(u7, u4, C7, -C1));
        emit(5, maddRound<sOdd>(u6, u5, C5, C3));
        emit(3, maddRound<sOdd>(u6, u5, C3, -C5));
    }
}

// rows: the eight input rows as words. Each coefficient row k (columns 0..3 and 4..7 as 32-bit
// lanes) goes to emit(k, lanes).
template <typename Emit> [[gnu::always_inline]] inline void transform(__m128i rows[8], Emit&& emit)
{
    simd::transpose8x16(rows);
    stage<true>(rows, [](int, Lanes32) {});
    simd::transpose8x16(rows);
    stage<false>(rows, emit);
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
    [[gnu::always_inline]] void operator()(int k, Lanes32 y) const
    {
        simd::store128(out + 8 * k, y.lo);
        simd::store128(out + 8 * k + 4, y.hi);
    }
};

// Collects each coefficient row saturated to words.
struct SaturateRows {
    __m128i* c;
    [[gnu::always_inline]] void operator()(int k, Lanes32 y) const
    {
        c[k] = _mm_packs_epi32(y.lo, y.hi);
    }
};

int effectiveQuant(int quant, int chroma, int modQuant)
{
    const int q = quant & 31;
    return (chroma & modQuant & 1) ? chromaQuantTable[q] : q;
}

enum class Rule { Inter, Intra, AdvancedIntra };

// Quantises eight rows of saturated 16-bit coefficients into levels (no DC handling).
template <Rule R>
[[gnu::always_inline]] inline void quantiseRows(const __m128i c[8], int8_t levels[64], int q)
{
    const __m128i recip = _mm_set1_epi16(quantReciprocals16[q][0]);
    const __m128i halfQ = _mm_set1_epi16(static_cast<int16_t>(q / 2));
    const __m128i maxLevel = _mm_set1_epi16(127);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        __m128i l[2];
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i) {
            const __m128i s = _mm_srai_epi16(c[r + i], 15);
            // |c| as an unsigned word: |-32768| is 32768.
            __m128i m = _mm_sub_epi16(_mm_xor_si128(c[r + i], s), s);
            if constexpr (R == Rule::Inter) m = _mm_subs_epu16(m, halfQ);
            if constexpr (R == Rule::AdvancedIntra) m = _mm_adds_epu16(m, halfQ);
            const __m128i level = _mm_min_epi16(_mm_mulhi_epu16(m, recip), maxLevel);
            l[i] = _mm_sub_epi16(_mm_xor_si128(level, s), s);
        }
        simd::store128(levels + 8 * r, _mm_packs_epi16(l[0], l[1]));
    }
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
    transform(rows, StoreInts{out});
}

void fdctIntsMmx(const int32_t* src, int32_t out[64], int strideBytes, int /*flag*/)
{
    __m128i rows[8];
    loadInts(src, strideBytes, rows);
    transform(rows, StoreInts{out});
}

void fdctQuantPixelsMmx(const uint8_t* src, int8_t levels[64], int stride, int quant, int intra,
                        int chroma, int modQuant)
{
    __m128i rows[8], c[8];
    if (intra & 1)
        loadPixels<true>(src, stride, rows);
    else
        loadPixels<false>(src, stride, rows);
    transform(rows, SaturateRows{c});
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
    transform(rows, SaturateRows{c});
    fusedQuant(c, levels, quant, intra, chroma, modQuant);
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
