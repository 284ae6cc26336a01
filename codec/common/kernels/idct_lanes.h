// The fixed-point inverse transform of the vector records, written once over its vector type:
// Ops::V holds eight 16-bit words in each 128-bit lane, one 8x8 block per lane (one block with
// SSE2, two with AVX2), and Ops gives the lane-wise operations it takes (lanes_sse2.h,
// lanes_avx2.h). Every one of them works within its lane, so each lane gives the one-block
// transform's results. Only the sources of the forms include this.
#pragma once

#include "codec/common/kernels/lanes.h"

namespace idct_lanes
{

using lanes::C1, lanes::C2, lanes::C3, lanes::C4, lanes::C5, lanes::C6, lanes::C7;
using lanes::pair16, lanes::transpose;

// One-dimensional stage on eight independent word lanes (x[k] holds input k of each lane), for
// the four lanes of each 128-bit lane that `unpack` picks; y receives the eight 32-bit sums.
template <class Ops, bool High> inline void stage(const typename Ops::V x[8], typename Ops::V y[8])
{
    using V = typename Ops::V;
    const auto unpack = [](V a, V b) {
        return High ? Ops::unpackhi16(a, b) : Ops::unpacklo16(a, b);
    };
    const auto madd = [](V a, int lo, int hi) { return Ops::madd(a, pair16<Ops>(lo, hi)); };
    const V x04 = unpack(x[0], x[4]);
    const V x26 = unpack(x[2], x[6]);
    const V x17 = unpack(x[1], x[7]);
    const V x35 = unpack(x[3], x[5]);
    const V a0 = madd(x04, C4, C4);
    const V a1 = madd(x04, C4, -C4);
    const V a2 = madd(x26, C6, -C2);
    const V a3 = madd(x26, C2, C6);
    const V b0 = madd(x17, C7, -C1);
    const V b1 = madd(x17, C1, C7);
    const V b2 = madd(x35, -C5, C3);
    const V b3 = madd(x35, C3, C5);
    const V d02 = Ops::sub32(b0, b2);
    const V d13 = Ops::sub32(b1, b3);
    const V half = Ops::set32(16384);
    const V u = Ops::srai32(Ops::add32(Ops::add32(d02, d13), half), 15);
    const V w = Ops::srai32(Ops::add32(Ops::sub32(d13, d02), half), 15);
    // (C4, 0) multiplies the low word of each 32-bit lane: u and w taken as 16-bit values.
    const V U = madd(u, C4, 0);
    const V W = madd(w, C4, 0);
    const V e03 = Ops::add32(a0, a3), f03 = Ops::sub32(a0, a3);
    const V e12 = Ops::add32(a1, a2), f12 = Ops::sub32(a1, a2);
    const V s13 = Ops::add32(b1, b3), s02 = Ops::add32(b0, b2);
    y[0] = Ops::add32(e03, s13);
    y[7] = Ops::sub32(e03, s13);
    y[1] = Ops::add32(e12, U);
    y[6] = Ops::sub32(e12, U);
    y[2] = Ops::add32(f12, W);
    y[5] = Ops::sub32(f12, W);
    y[3] = Ops::add32(f03, s02);
    y[4] = Ops::sub32(f03, s02);
}

// rows: the eight input rows as words, already multiplied by 8. Returns the eight result rows
// as words.
template <class Ops> [[gnu::always_inline]] inline void transform(typename Ops::V rows[8])
{
    using V = typename Ops::V;
    // Each half's results are packed to words pair by pair as soon as they are made (the low
    // half of rows k and k + 1 in one register), so that fewer 32-bit values stay live; the
    // saturation is the same per value.
    V y[8], lo[4];
    stage<Ops, false>(rows, y);
    const V round1 = Ops::set32(32768);
    const auto first = [&](V v) { return Ops::srai32(Ops::add32(Ops::add32(v, v), round1), 16); };
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) lo[k / 2] = Ops::packs32(first(y[k]), first(y[k + 1]));
    stage<Ops, true>(rows, y);
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        const V hi = Ops::packs32(first(y[k]), first(y[k + 1]));
        rows[k] = Ops::unpacklo64(lo[k / 2], hi);
        rows[k + 1] = Ops::unpackhi64(lo[k / 2], hi);
    }
    transpose<Ops>(rows);
    stage<Ops, false>(rows, y);
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2)
        lo[k / 2] = Ops::packs32(Ops::srai32(y[k], 16), Ops::srai32(y[k + 1], 16));
    stage<Ops, true>(rows, y);
    const V round2 = Ops::set16(8);
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        const V hi = Ops::packs32(Ops::srai32(y[k], 16), Ops::srai32(y[k + 1], 16));
        rows[k] = Ops::srai16(Ops::add16(Ops::unpacklo64(lo[k / 2], hi), round2), 4);
        rows[k + 1] = Ops::srai16(Ops::add16(Ops::unpackhi64(lo[k / 2], hi), round2), 4);
    }
    transpose<Ops>(rows);
}

} // namespace idct_lanes
