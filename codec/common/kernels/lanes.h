// What the lane-wise transforms (idct_lanes.h, fdct_lanes.h) share: the 1.15 cosine factors, the
// word pairs madd multiplies by, and the 8x8 word transpose, each written once over an Ops type
// whose V holds eight 16-bit words in each 128-bit lane (lanes_sse2.h, lanes_avx2.h).
#pragma once

#include <cstdint>

namespace lanes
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

} // namespace lanes
