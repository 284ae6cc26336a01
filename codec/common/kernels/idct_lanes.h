// The fixed-point inverse transform of the vector records, written once over its vector type:
// Ops::V holds eight 16-bit words in each 128-bit lane, one 8x8 block per lane (one block with
// SSE2, two with AVX2), and Ops gives the lane-wise operations it takes. Every one of them works
// within its lane, so each lane gives the one-block transform's results. Only the sources of the
// forms include this, each with an Ops of its own in its own anonymous namespace.
#pragma once

#include <cstdint>

namespace idct_lanes
{

constexpr int C1 = 32138, C2 = 30274, C3 = 27246, C4 = 23170, C5 = 18205, C6 = 12540, C7 = 6393;

// A pair of 16-bit factors for madd: lo multiplies the even word, hi the odd one.
template <class Ops> inline typename Ops::V pair16(int lo, int hi)
{
    return Ops::set32(static_cast<int32_t>((static_cast<uint32_t>(hi & 0xFFFF) << 16) |
                                           static_cast<uint32_t>(lo & 0xFFFF)));
}

// Eight rows of eight words become eight columns, in each lane.
template <class Ops> inline void transpose(typename Ops::V r[8])
{
    using V = typename Ops::V;
    const V a0 = Ops::unpacklo16(r[0], r[1]), a1 = Ops::unpackhi16(r[0], r[1]);
    const V a2 = Ops::unpacklo16(r[2], r[3]), a3 = Ops::unpackhi16(r[2], r[3]);
    const V a4 = Ops::unpacklo16(r[4], r[5]), a5 = Ops::unpackhi16(r[4], r[5]);
    const V a6 = Ops::unpacklo16(r[6], r[7]), a7 = Ops::unpackhi16(r[6], r[7]);
    const V b0 = Ops::unpacklo32(a0, a2), b1 = Ops::unpackhi32(a0, a2);
    const V b2 = Ops::unpacklo32(a1, a3), b3 = Ops::unpackhi32(a1, a3);
    const V b4 = Ops::unpacklo32(a4, a6), b5 = Ops::unpackhi32(a4, a6);
    const V b6 = Ops::unpacklo32(a5, a7), b7 = Ops::unpackhi32(a5, a7);
    r[0] = Ops::unpacklo64(b0, b4), r[1] = Ops::unpackhi64(b0, b4);
    r[2] = Ops::unpacklo64(b1, b5), r[3] = Ops::unpackhi64(b1, b5);
    r[4] = Ops::unpacklo64(b2, b6), r[5] = Ops::unpackhi64(b2, b6);
    r[6] = Ops::unpacklo64(b3, b7), r[7] = Ops::unpackhi64(b3, b7);
}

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
