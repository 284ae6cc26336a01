// Inverse quantisation of the block decoder against the H.263 rule written out one level at a
// time: |REC| = QUANT * (2 |LEVEL| + 1), less 1 for an even QUANT, with the sign of LEVEL, zero
// for a zero LEVEL, clipped to -2048..2047; positions before the first index stay as they are.
#include "codec/decoder/recon/block_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace
{

int32_t modelLevel(int32_t l, int quant)
{
    if (l == 0) return 0;
    const int32_t m = quant * (2 * std::abs(l) + 1) - ((quant & 1) == 0 ? 1 : 0);
    return std::clamp(l < 0 ? -m : m, -2048, 2047);
}

TEST(BlkDequantIdct, EveryLevelAndQuantiserMatchesTheRuleThenTheTransform)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int quant = 0; quant <= 33; ++quant)
        for (int firstIndex : {0, 1, 5})
            for (int start = -2100; start <= 2100; start += 40) {
                // A run of consecutive levels with zeros mixed in, so every magnitude up to
                // past the clip meets every quantiser.
                int32_t block[64], model[64];
                for (int i = 0; i < 64; ++i) block[i] = pick(rng) == 0 ? 0 : start + (i % 40);
                for (int i = 0; i < 64; ++i)
                    model[i] = i < firstIndex ? block[i] : modelLevel(block[i], quant);
                blkIdct(model);
                blkDequantIdct(block, quant, firstIndex);
                ASSERT_TRUE(std::equal(block, block + 64, model))
                    << "quant " << quant << " first " << firstIndex << " levels from " << start;
            }
}

} // namespace
