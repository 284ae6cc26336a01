// Whether an inter block quantises to all zeros, told from the sum and the sum of squares of its
// residual before any transform: most inter blocks of a well-predicted picture do, and the test
// costs a fraction of the forward transform and quantiser it saves.
#pragma once

#include "codec/common/kernels/kernels.h"

#include <cstdint>

// True only when every coefficient of the block quantises to level 0 under the inter rule at
// effective quantiser q (1..31), through either form of the forward transform and quantiser.
//
// Let x be the residual (s.sum = S, s.squares = Q) and x' = x - S/64 its mean removed, so
// |x'|^2 = Q - S^2/64.
//
// Quantiser: the inter level is (|c| - q/2) / 2q, truncated. The plain forms divide or multiply by
// 1/2q in double; the vector form multiplies by floor((65536 + q) / 2q) and keeps the high word,
// which stays 0 for every m < 2q since 2q^2 - q < 65536. So a coefficient c quantises to 0
// whenever |c| <= T - 1, T = 2q + q/2 (integer halves).
//
// Transform, linear part: the DC coefficient is S / 8 (plain) or S C4^2 / 2^32 < S / 8 (vector).
// Every other basis function sums to zero in both forms (each is built from differences along at
// least one direction), so it sees only x', and Cauchy-Schwarz bounds it by |basis| |x'|. The
// plain basis is orthonormal (its float constants move the norms by under 1e-6); the vector form's
// 15-bit constants give norms below 1.0000232.
//
// Transform, rounding: under the bound below no value reaches 2^11, so the plain form's float
// roundings move a coefficient by less than 0.02, and it then truncates toward zero: an exact
// value below T - 1 gives |c| <= T - 1. The vector form rounds half up, within 0.5 on the even
// and 0.85 on the odd outputs of its row pass (its t terms are rounded too), and the column
// pass, whose rows have absolute sums below 0.354, carries that to less than 0.32 in each
// coefficient, column t terms included; no 16-bit value wraps. Its last rounding gives
// |c| <= T - 1 while the unrounded value is below T - 0.5.
//
// So when |x'| < T - 1 and |S| / 8 < T - 1, every coefficient of either form is below
// 1.0000232 (T - 1) + 0.32 < T - 0.5 (T is at most 77), and every level is 0: the test is
//     S^2 < 64 (T - 1)^2   and   64 Q - S^2 < 64 (T - 1)^2.
inline bool encQuantisesToZero(BlockSums s, int q)
{
    const int64_t t = 2 * q + q / 2 - 1;
    const int64_t limit = 64 * t * t;
    const int64_t sumSquared = int64_t(s.sum) * s.sum;
    return sumSquared < limit && 64 * int64_t(s.squares) - sumSquared < limit;
}
