// Inverse quantisation of the block decoder against the H.263 rule written out one level at a
// time: |REC| = QUANT * (2 |LEVEL| + 1), less 1 for an even QUANT, with the sign of LEVEL, zero
// for a zero LEVEL, clipped to -2048..2047; positions before the first index stay as they are.
// The blocks of a P macroblock, each its own transform added to its prediction.
#include "codec/decoder/recon/block_decode.h"

#include "codec/common/h263_vlc_codes.h"
#include "codec/common/scan_tables.h"
#include "codec/decoder/h263/vlc_util.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

// The code of a TCOEF event as Table 16 prints it (ESCAPE for last 2).
std::string tcoefCode(int last, int run, int level)
{
    for (const auto& c : kH263TcoefCodes)
        if (c.value.last == last && c.value.run == run && c.value.level == level) return c.bits;
    ADD_FAILURE() << "no code for " << last << " " << run << " " << level;
    return {};
}

// A P macroblock with all six blocks coded, two levels each, decoded onto random predictions:
// the blocks are transformed two at a time, and each must come out as its own transform added to
// its own prediction. With block `damaged` holding an escaped level of 0, the blocks before it
// keep their reconstruction (the one that waited for a partner too) and the rest their
// prediction.
TEST(BlkDecodeInterP, EachBlockGetsItsOwnTransformAndDamageKeepsTheBlocksBefore)
{
    blkSelectIdct();
    constexpr int kQuant = 5, kChromaStride = 12, kLumaStride = 2 * kChromaStride;
    std::mt19937 rng(9);
    for (const int damaged : {-1, 0, 1, 2, 3, 5}) {
        mwktest::BitString bits;
        std::array<std::array<int32_t, 64>, 6> coefs{};
        for (int b = 0; b < 6; ++b) {
            if (b == damaged) {
                bits(tcoefCode(2, 0, 0)).put(0, 1).put(0, 6).put(0, 8);
                break;
            }
            // (RUN b, LEVEL 1 or 2, +) and the last (RUN 1, LEVEL 1, -).
            const int level = 1 + (b & 1);
            bits(tcoefCode(0, b, level)).put(0, 1)(tcoefCode(1, 1, 1)).put(1, 1);
            coefs[b][kZigzagScan[b]] = kQuant * (2 * level + 1);
            coefs[b][kZigzagScan[b + 2]] = -kQuant * 3;
        }
        bits.put(0, 32).put(0, 32).align(); // room for the reader's 64-bit window
        std::vector<uint8_t> luma(16 * kLumaStride), u(8 * kChromaStride), v(u.size());
        for (auto* plane : {&luma, &u, &v})
            for (auto& p : *plane) p = static_cast<uint8_t>(rng());
        auto want = std::array{luma, u, v};
        const int reconstructed = damaged < 0 ? 6 : damaged;
        for (int b = 0; b < reconstructed; ++b) {
            int32_t block[64];
            std::copy(coefs[b].begin(), coefs[b].end(), block);
            blkIdct(block);
            std::vector<uint8_t>& plane = want[b < 4 ? 0 : b - 3];
            const int stride = b < 4 ? kLumaStride : kChromaStride;
            uint8_t* at = plane.data() + (b < 4 ? 8 * (b & 1) + 8 * (b >> 1) * stride : 0);
            for (int i = 0; i < 64; ++i) {
                uint8_t& px = at[(i / 8) * stride + i % 8];
                px = static_cast<uint8_t>(std::clamp(px + block[i], 0, 255));
            }
        }

        BitBuffer br;
        bitsInit(&br, bits.bytes().data(), uint32_t(bits.bytes().size()));
        uint16_t err = 0;
        uint32_t status = 0;
        BlockDecodeArgs a{};
        a.br = &br, a.err = &err, a.status = &status;
        a.cbpy = 15, a.cbpc = 3, a.quant = kQuant, a.chromaStride = kChromaStride;
        a.dstY = luma.data(), a.dstU = u.data(), a.dstV = v.data();
        EXPECT_EQ(blkDecodeInterP(&a), damaged < 0 ? 0 : 1) << "damaged " << damaged;
        EXPECT_EQ((status & DEC_STATUS_DAMAGED) != 0, damaged >= 0);
        EXPECT_EQ(luma, want[0]) << "damaged " << damaged;
        EXPECT_EQ(u, want[1]) << "damaged " << damaged;
        EXPECT_EQ(v, want[2]) << "damaged " << damaged;
    }
}

} // namespace
