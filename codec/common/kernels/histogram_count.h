// The counting step the vector plane histograms share: the positions of a group of pixels whose
// bins differ in the two planes, counted into four pairs of tables by turns.
#pragma once

#include <cstdint>

// For each set bit j of differ: h[2t][binA[j]] gains one and h[2t + 1][binB[j]] loses one, t
// taking 0..3 in turn, so that neighbouring positions of one bin do not wait on each other. Local
// to each source that includes it: the AVX2 source is built for AVX2, and no copy of its build
// may stand in for the SSE2 source's.
[[gnu::always_inline]] static inline void
countDifferingBins(int32_t h[8][32], uint64_t differ, const uint8_t* binA, const uint8_t* binB)
{
    while (differ) {
        int j = __builtin_ctzll(differ);
        differ &= differ - 1;
        ++h[0][binA[j]];
        --h[1][binB[j]];
        if (!differ) break;
        j = __builtin_ctzll(differ);
        differ &= differ - 1;
        ++h[2][binA[j]];
        --h[3][binB[j]];
        if (!differ) break;
        j = __builtin_ctzll(differ);
        differ &= differ - 1;
        ++h[4][binA[j]];
        --h[5][binB[j]];
        if (!differ) break;
        j = __builtin_ctzll(differ);
        differ &= differ - 1;
        ++h[6][binA[j]];
        --h[7][binB[j]];
    }
}
