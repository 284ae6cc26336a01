/*
 * Evaluates the edge filter one position at a time: both public loops gather A, B, C and D, pass
 * them to annexJ, which gets its correction from deblockRamp, and store the four results. Each
 * position is read whole before it is written, so output may replace input.
 */
#include "codec/common/kernels/deblock_edge.h"

#include <algorithm>
#include <cstdlib>

const uint8_t deblockStrength[32] = {0, 1, 1, 2, 2, 3, 3, 4,  4,  4,  5,  5,  6,  6,  7,  7,
                                     7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};

// With limit 4, d = 3 stays 3, d = 6 gives 6 - 4 = 2, and from 8 on the result is 0.
int deblockRamp(int d, int limit)
{
    const int m = std::abs(d);
    const int v = std::max(0, m - std::max(0, 2 * (m - limit)));
    return d < 0 ? -v : v;
}

namespace
{

struct Filtered {
    uint8_t a, b, c, d;
};

Filtered annexJ(int A, int B, int C, int D, int strength)
{
    const int d = (A - 4 * B + 4 * C - D) / 8;
    const int d1 = deblockRamp(d, strength);
    const int lim = std::abs(d1 / 2);
    const int d2 = std::clamp((A - D) / 4, -lim, lim);
    // A and D need no clamp, as d2 moves them at most a quarter of their difference towards each
    // other.
    return {static_cast<uint8_t>(A - d2), static_cast<uint8_t>(std::clamp(B + d1, 0, 255)),
            static_cast<uint8_t>(std::clamp(C - d1, 0, 255)), static_cast<uint8_t>(D + d2)};
}

} // namespace

void pfEdgeHorizontal(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                      uint8_t* outA, uint8_t* outB, uint8_t* outC, uint8_t* outD, int strength,
                      int count)
{
    for (int i = 0; i < count; ++i) {
        const Filtered f = annexJ(a[i], b[i], c[i], d[i], strength);
        outA[i] = f.a;
        outB[i] = f.b;
        outC[i] = f.c;
        outD[i] = f.d;
    }
}

void pfEdgeVertical(const uint8_t* in, uint8_t* out, int strength, int stride, int count)
{
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = in + static_cast<intptr_t>(i) * stride;
        uint8_t* o = out + static_cast<intptr_t>(i) * stride;
        const Filtered f = annexJ(r[0], r[1], r[2], r[3], strength);
        o[0] = f.a;
        o[1] = f.b;
        o[2] = f.c;
        o[3] = f.d;
    }
}
