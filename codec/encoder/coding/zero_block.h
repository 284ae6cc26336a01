// Whether a block quantises to zeros, told from the sum and the sum of squares of its values
// before any transform: most inter blocks of a well-predicted picture do, and the AC of most intra
// blocks of flat pictures, and the test costs a fraction of the forward transform and quantiser
// it saves.
#pragma once

#include "codec/common/kernels/kernels.h"

#include <cstdint>

// Why the tests below are sufficient, for either form of the forward transform and quantiser.
//
// Let x be the block (s.sum = S, s.squares = Q) and x' = x - S/64 its mean removed, so
// |x'|^2 = Q - S^2/64. Call T the quantiser's dead zone: a coefficient c quantises to level 0
// whenever |c| <= T - 1.
//
// Quantisers at effective quantiser q (1..31): the inter level is (|c| - q/2) / 2q and the intra
// AC level |c| / 2q, truncated, so T = 2q + q/2 (integer halves) and T = 2q. The plain forms
// divide or multiply by 1/2q in double; the vector form multiplies by floor((65536 + q) / 2q) and
// keeps the high word, which stays 0 for every m < 2q since 2q^2 - q < 65536.
//
// Transform, linear part: the DC coefficient is S / 8 (plain) or S C4^2 / 2^32 < S / 8 (vector).
// Every other basis function sums to zero in both forms (each is built from differences along at
// least one direction), so it sees only x', and Cauchy-Schwarz bounds it by |basis| |x'|. The
// plain basis is orthonormal (its float constants move the norms by under 1e-6); the vector form's
// 15-bit constants give norms below 1.0000232.
//
// Transform, rounding: no value of either form reaches 2^13 for residuals or pixels, so the plain
// form's float roundings move a coefficient by less than 0.02, and it then truncates toward zero:
// an exact value below T - 1 gives |c| <= T - 1. The vector form rounds half up, within 0.5 on
// the even and 0.85 on the odd outputs of its row pass (its t terms are rounded too), and the
// column pass, whose rows have absolute sums below 0.354, carries that to less than 0.32 in each
// coefficient, column t terms included; under the bounds below no 16-bit value wraps. Its last
// rounding gives |c| <= T - 1 while the unrounded value is below T - 0.5.
//
// So when |x'| < T - 1, every AC coefficient of either form is below
// 1.0000232 (T - 1) + 0.32 < T - 0.5 (T is at most 77), and when also |S| / 8 < T - 1 the DC
// is: in whole numbers, 64 Q - S^2 < 64 (T - 1)^2 and S^2 < 64 (T - 1)^2.

namespace zero_block_detail
{
inline int64_t limit(int64_t deadZone)
{
    return 64 * (deadZone - 1) * (deadZone - 1);
}
inline int64_t acEnergy(BlockSums s)
{
    return 64 * int64_t(s.squares) - int64_t(s.sum) * s.sum;
}
} // namespace zero_block_detail

// True only when every level of the inter block of residuals is 0 at effective quantiser q.
inline bool encQuantisesToZero(BlockSums s, int q)
{
    const int64_t limit = zero_block_detail::limit(2 * q + q / 2);
    return int64_t(s.sum) * s.sum < limit && zero_block_detail::acEnergy(s) < limit;
}

// True only when every AC level of the intra block of pixels (without advanced intra coding) is 0
// at effective quantiser q.
inline bool encIntraAcQuantisesToZero(BlockSums s, int q)
{
    return zero_block_detail::acEnergy(s) < zero_block_detail::limit(2 * q);
}
