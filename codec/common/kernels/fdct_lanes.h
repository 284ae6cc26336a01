// The fixed-point forward transform and quantiser of the vector records, written once over its
// vector type: Ops::V holds eight 16-bit words in each 128-bit lane, one 8x8 block per lane (one
// block with SSE2, two with AVX2), and Ops gives the lane-wise operations it takes (lanes_sse2.h,
// lanes_avx2.h). Every one of them works within its lane, so each lane gives the one-block
// transform's results. Only the sources of the forms include this.
#pragma once

#include "codec/common/kernels/lanes.h"

namespace fdct_lanes
{

using lanes::C1, lanes::C2, lanes::C3, lanes::C4, lanes::C5, lanes::C6, lanes::C7;

// A result row as 32-bit lanes: words 0..3 and 4..7 of each 128-bit lane.
template <class Ops> struct Lanes32 {
    typename Ops::V lo, hi;
};

// The multiply-adds of the word pairs (a, b) with (ka, kb), plus the rounding bias of Shift.
template <class Ops, int Shift>
[[gnu::always_inline]] inline Lanes32<Ops> maddBias(typename Ops::V a, typename Ops::V b, int ka,
                                                    int kb)
{
    using V = typename Ops::V;
    const V k = lanes::pair16<Ops>(ka, kb);
    const V bias = Ops::set32(1 << (Shift - 1));
    return {Ops::add32(Ops::madd(Ops::unpacklo16(a, b), k), bias),
            Ops::add32(Ops::madd(Ops::unpackhi16(a, b), k), bias)};
}

// rnd(ka * a + kb * b, Shift) as 32-bit lanes.
template <class Ops, int Shift>
[[gnu::always_inline]] inline Lanes32<Ops> maddRound(typename Ops::V a, typename Ops::V b, int ka,
                                                     int kb)
{
    const Lanes32<Ops> m = maddBias<Ops, Shift>(a, b, ka, kb);
    return {Ops::srai32(m.lo, Shift), Ops::srai32(m.hi, Shift)};
}

// The low 16 bits of rnd(ka * a + kb * b, Shift), eight words. From Shift 16 on the shifted sum
// fits a word as it is; below, bits Shift..Shift+15 are moved to the top and shifted down with
// their sign, so the pack never saturates.
template <class Ops, int Shift>
[[gnu::always_inline]] inline typename Ops::V maddRoundLow16(typename Ops::V a, typename Ops::V b,
                                                             int ka, int kb)
{
    const Lanes32<Ops> m = maddBias<Ops, Shift>(a, b, ka, kb);
    if constexpr (Shift >= 16)
        return Ops::packs32(Ops::srai32(m.lo, Shift), Ops::srai32(m.hi, Shift));
    else
        return Ops::packs32(Ops::srai32(Ops::slli32(m.lo, 16 - Shift), 16),
                            Ops::srai32(Ops::slli32(m.hi, 16 - Shift), 16));
}

// One stage on eight lanes (x[k] holds input k of each lane, as words: only the low 16 bits of
// a value ever reach a multiply, so sums and differences wrap in 16 bits). The row pass keeps
// the low 16 bits of its results in x; the column pass hands each result k as 32-bit lanes to
// emit(k, lanes).
template <class Ops, bool RowPass, typename Emit>
[[gnu::always_inline]] inline void stage(typename Ops::V x[8], Emit&& emit)
{
    using V = typename Ops::V;
    constexpr int sEven = RowPass ? 13 : 19;
    constexpr int sT = RowPass ? 13 : 16;
    constexpr int sOdd = RowPass ? 16 : 19;
    const V b0 = Ops::add16(x[0], x[7]), b7 = Ops::sub16(x[0], x[7]);
    const V b1 = Ops::add16(x[1], x[6]), b6 = Ops::sub16(x[1], x[6]);
    const V b2 = Ops::add16(x[2], x[5]), b5 = Ops::sub16(x[2], x[5]);
    const V b3 = Ops::add16(x[3], x[4]), b4 = Ops::sub16(x[3], x[4]);
    const V s0 = Ops::add16(b0, b3), s1 = Ops::add16(b1, b2);
    const V s2 = Ops::sub16(b1, b2), s3 = Ops::sub16(b0, b3);
    const V b6x2 = Ops::add16(b6, b6), b5x2 = Ops::add16(b5, b5);
    const V t5 = maddRoundLow16<Ops, sT>(b6x2, b5x2, C4, -C4);
    const V t6 = maddRoundLow16<Ops, sT>(b6x2, b5x2, C4, C4);
    const V b4s = RowPass ? Ops::slli16(b4, 3) : b4;
    const V b7s = RowPass ? Ops::slli16(b7, 3) : b7;
    const V u4 = Ops::add16(b4s, t5), u5 = Ops::sub16(b4s, t5);
    const V u6 = Ops::sub16(b7s, t6), u7 = Ops::add16(b7s, t6);
    if constexpr (RowPass) {
        x[0] = maddRoundLow16<Ops, sEven>(s0, s1, C4, C4);
        x[4] = maddRoundLow16<Ops, sEven>(s0, s1, C4, -C4);
        x[2] = maddRoundLow16<Ops, sEven>(s3, s2, C2, C6);
        x[6] = maddRoundLow16<Ops, sEven>(s3, s2, C6, -C2);
        x[1] = maddRoundLow16<Ops, sOdd>(u7, u4, C1, C7);
        x[7] = maddRoundLow16<Ops, sOdd>(u7, u4, C7, -C1);
        x[5] = maddRoundLow16<Ops, sOdd>(u6, u5, C5, C3);
        x[3] = maddRoundLow16<Ops, sOdd>(u6, u5, C3, -C5);
    } else {
        emit(0, maddRound<Ops, sEven>(s0, s1, C4, C4));
        emit(4, maddRound<Ops, sEven>(s0, s1, C4, -C4));
        emit(2, maddRound<Ops, sEven>(s3, s2, C2, C6));
        emit(6, maddRound<Ops, sEven>(s3, s2, C6, -C2));
        emit(1, maddRound<Ops, sOdd>(u7, u4, C1, C7));
        emit(7, maddRound<Ops, sOdd>(u7, u4, C7, -C1));
        emit(5, maddRound<Ops, sOdd>(u6, u5, C5, C3));
        emit(3, maddRound<Ops, sOdd>(u6, u5, C3, -C5));
    }
}

// rows: the eight input rows as words. Each coefficient row k (columns 0..3 and 4..7 as 32-bit
// lanes) goes to emit(k, lanes).
template <class Ops, typename Emit>
[[gnu::always_inline]] inline void transform(typename Ops::V rows[8], Emit&& emit)
{
    lanes::transpose<Ops>(rows);
    stage<Ops, true>(rows, [](int, Lanes32<Ops>) {});
    lanes::transpose<Ops>(rows);
    stage<Ops, false>(rows, emit);
}

// Collects each coefficient row saturated to words.
template <class Ops> struct SaturateRows {
    typename Ops::V* c;
    [[gnu::always_inline]] void operator()(int k, Lanes32<Ops> y) const
    {
        c[k] = Ops::packs32(y.lo, y.hi);
    }
};

enum class Rule { Inter, Intra, AdvancedIntra };

// Quantises eight rows of saturated 16-bit coefficients into levels by recip (the quantiser's
// 16-bit reciprocal) and halfQ (the dead zone of Inter, the bias of AdvancedIntra), without the
// DC rule: rows r and r + 1 go to store(r, bytes) as bytes.
template <class Ops, Rule R, typename Store>
[[gnu::always_inline]] inline void quantiseRows(const typename Ops::V c[8], int16_t recip,
                                                int16_t halfQ, Store&& store)
{
    using V = typename Ops::V;
    const V r16 = Ops::set16(recip);
    const V half = Ops::set16(halfQ);
    const V maxLevel = Ops::set16(127);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        V l[2];
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i) {
            const V s = Ops::srai16(c[r + i], 15);
            // |c| as an unsigned word: |-32768| is 32768.
            V m = Ops::sub16(Ops::bitxor(c[r + i], s), s);
            if constexpr (R == Rule::Inter) m = Ops::subsu16(m, half);
            if constexpr (R == Rule::AdvancedIntra) m = Ops::addsu16(m, half);
            const V level = Ops::min16(Ops::mulhiu16(m, r16), maxLevel);
            l[i] = Ops::sub16(Ops::bitxor(level, s), s);
        }
        store(r, Ops::packs16(l[0], l[1]));
    }
}

} // namespace fdct_lanes
