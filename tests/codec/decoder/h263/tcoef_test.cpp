#include "codec/decoder/h263/tcoef.h"
#include "codec/decoder/h263/vlc_util.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>

using mwktest::BitString;
using mwktest::FixtureReader;

namespace
{

// Each table has its 102 codes and ESCAPE exactly once, and the only look-aheads without a code
// are the nine-zero ones the standard leaves unused.
TEST(TcoefTables, CompleteAndPrefixFree)
{
    for (bool aic : {false, true}) {
        SCOPED_TRACE(aic ? "Table I.2" : "Table 16");
        std::set<std::tuple<int, int, int>> triples;
        int escapes = 0;
        for (uint32_t look = 0; look < 4096; ++look) {
            const TcoefCode c = aic ? tcoefLookupAic(look) : tcoefLookupInter(look);
            if (c.length == 0) {
                EXPECT_LT(look, 8u);
                continue;
            }
            EXPECT_GE(look, 8u);
            // Count each code once, at its first look-ahead.
            if ((look & ((1u << (12 - c.length)) - 1)) != 0) continue;
            if (c.last == 2)
                ++escapes;
            else
                triples.insert({c.last, c.run, c.level});
        }
        EXPECT_EQ(triples.size(), 102u);
        EXPECT_EQ(escapes, 1);
        // The membership tests agree with the tables.
        for (int last = 0; last < 2; ++last)
            for (int run = 0; run < 64; ++run)
                for (int level = 1; level < 128; ++level) {
                    const bool inTable = triples.count({last, run, level}) > 0;
                    const int member = aic ? tcoefAicInTable(last, run, level)
                                           : tcoefInterInTable(last, run, level);
                    ASSERT_EQ(member, inTable ? 1 : 0) << last << " " << run << " " << level;
                }
    }
}

TEST(TcoefTables, ScansArePermutations)
{
    for (const uint8_t* scan : {kZigzagScan, kAltHorizontalScan, kAltVerticalScan}) {
        std::vector<int> v(scan, scan + 64);
        std::sort(v.begin(), v.end());
        for (int i = 0; i < 64; ++i) EXPECT_EQ(v[i], i);
        EXPECT_EQ(scan[0], 0);
    }
}

// Escape: 0000011, LAST, RUN (6), LEVEL (8).
std::string escape(int last, int run, int level)
{
    BitString s;
    s("0000011").put(last, 1).put(run, 6).put(uint32_t(level) & 255, 8);
    std::string out;
    for (size_t i = 0; i < s.bits(); ++i) out += (s.bytes()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return out;
}

std::string extended(int level)
{
    // LEVEL 128 announces it; then the five low bits and the six high bits of an 11-bit value.
    const uint32_t v = uint32_t(level) & 2047;
    BitString s;
    s.put(v & 31, 5).put(v >> 5, 6);
    std::string out;
    for (size_t i = 0; i < s.bits(); ++i) out += (s.bytes()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return out;
}

// Where the reader stands after a damaged block: past the escape that was refused, before
// an invalid code, past the extended level that was refused.
size_t damagedAt(const std::string& name, int offset, const std::string& bits)
{
    if (name == "invalid code") return size_t(offset);
    if (name == "escape 0 0 1 with MQ" || name == "escape level 0" ||
        name == "escape level -128 without MQ")
        return size_t(offset) + 22;
    return size_t(offset) + bits.size(); // every code of the case read
}

TEST(Tcoef, InterBlocks)
{
    struct Case {
        const char* name;
        std::string bits;
        int mq, quant;
        int result;
        std::vector<std::pair<int, int>> levels; // raster position, level
    };
    const Case cases[] = {
        {"10s then last",
         "100 "
         "01111",
         0,
         10,
         0,
         {{0, 1}, {1, -1}}},
        {"run 1 then run 2 last",
         "1101 "
         "0011100",
         0,
         10,
         0,
         {{1, -1}, {9, 1}}},
        {"escape 0 0 1 without MQ", escape(1, 0, 1), 0, 10, 0, {{0, 1}}},
        {"escape 0 0 1 with MQ", escape(1, 0, 1), 1, 10, 1, {}},
        {"escape -127 run 5", escape(1, 5, -127), 0, 10, 0, {{2, -127}}},
        {"escape with MQ outside the table", escape(1, 0, 20), 1, 10, 0, {{0, 20}}},
        {"escape level 0", escape(1, 0, 0), 0, 10, 1, {}},
        {"escape level -128 without MQ", escape(1, 0, 128), 0, 4, 1, {}},
        {"extended 200 at QUANT 4", escape(1, 0, 128) + extended(200), 1, 4, 0, {{0, 200}}},
        {"extended -200 at QUANT 4", escape(1, 0, 128) + extended(-200), 1, 4, 0, {{0, -200}}},
        {"extended 200 at QUANT 8", escape(1, 0, 128) + extended(200), 1, 8, 1, {}},
        {"extended 100 at QUANT 4", escape(1, 0, 128) + extended(100), 1, 4, 1, {}},
        {"run past 63", escape(0, 60, 3) + escape(1, 5, 3), 0, 10, 1, {}},
        {"invalid code", "000000000000", 0, 10, 1, {}},
    };
    for (const auto& c : cases)
        // At the end of the data (the checked reads) and with plenty after it (the 64-bit
        // window), from a byte boundary and from inside a byte: the same levels, result and
        // position, damaged or not.
        for (bool padded : {false, true})
            for (int offset : {0, 3}) {
                SCOPED_TRACE(std::string(c.name) + (padded ? " padded" : "") + " offset " +
                             std::to_string(offset));
                BitString s;
                s.put(5, offset)(c.bits);
                const size_t end = s.bits();
                if (padded) s.put(0xFFFFFFFF, 32).put(0xFFFFFFFF, 32).put(0xFF, 8);
                FixtureReader r(s);
                bitsFlush(uint32_t(offset), &r.br, nullptr, nullptr, &r.err);
                int32_t block[64];
                std::fill(block, block + 64, 77);
                EXPECT_EQ(tcoefGetBlock(&r.br, &r.err, 0, 0, block, &r.status, c.mq, c.quant),
                          c.result);
                if (c.result != 0) {
                    EXPECT_EQ(r.status, DEC_STATUS_DAMAGED);
                    EXPECT_EQ(r.position(), damagedAt(c.name, offset, c.bits));
                    continue;
                }
                int32_t want[64] = {};
                for (auto [pos, level] : c.levels) want[pos] = level;
                for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], want[i]) << i;
                EXPECT_EQ(r.position(), end);
            }
}

TEST(Tcoef, IntraDcAndUncodedBlocks)
{
    for (auto [dc, want] : {std::pair{1u, 8}, {254u, 2032}, {255u, 1024}}) {
        BitString s;
        s.put(dc, 8);
        FixtureReader r(s);
        int32_t block[64];
        std::fill(block, block + 64, 5);
        EXPECT_EQ(tcoefGetIntraBlock(&r.br, &r.err, 0, block, &r.status, 0, 8), 0);
        EXPECT_EQ(block[0], want);
        EXPECT_TRUE(std::all_of(block + 1, block + 64, [](int32_t v) { return v == 0; }));
    }
    // Coded: the first TCOEF lands at scan position 1, and the index-0 DC stays.
    BitString s;
    s.put(16, 8)("0111 0");
    FixtureReader r(s);
    int32_t block[64];
    EXPECT_EQ(tcoefGetIntraBlock(&r.br, &r.err, 1, block, &r.status, 0, 8), 0);
    EXPECT_EQ(block[0], 128);
    EXPECT_EQ(block[1], 1);
    // Running out inside INTRADC is a reader failure, or damage once the status holds a bit.
    FixtureReader empty{std::vector<uint8_t>{}};
    EXPECT_EQ(tcoefGetIntraBlock(&empty.br, &empty.err, 1, block, &empty.status, 0, 8), -3);
    empty.status = DEC_STATUS_DAMAGED;
    EXPECT_EQ(tcoefGetIntraBlock(&empty.br, &empty.err, 1, block, &empty.status, 0, 8), 1);
}

TEST(Tcoef, AdvancedIntraScansAndTable)
{
    // Table I.2: 110 is (0, 0, 2) and 1111 is (0, 1, 1); 0111 is (1, 0, 1).
    struct Case {
        int mode;
        int secondPos; // raster position of scan index 2
    };
    for (auto c : {Case{0, kZigzagScan[2]}, Case{1, kAltHorizontalScan[2]},
                   Case{2, kAltVerticalScan[2]}, Case{7, kZigzagScan[2]}}) {
        SCOPED_TRACE(c.mode);
        BitString s;
        s("1100 11110 01111");
        FixtureReader r(s);
        int32_t block[64];
        EXPECT_EQ(tcoefGetAicBlock(&r.br, &r.err, 1, block, &r.status, c.mode, 0, 8), 0);
        EXPECT_EQ(block[0], 2);
        EXPECT_EQ(block[c.secondPos], 1);
        const int thirdPos = (c.mode == 1   ? kAltHorizontalScan
                              : c.mode == 2 ? kAltVerticalScan
                                            : kZigzagScan)[3];
        EXPECT_EQ(block[thirdPos], -1);
        EXPECT_EQ(r.position(), s.bits());
    }
    // With MQ, an Annex I escape of a triple that Table I.2 holds is refused: (1, 0, 10) is in
    // Table I.2 and not in Table 16.
    BitString s;
    s(escape(1, 0, 10));
    FixtureReader r(s);
    int32_t block[64];
    EXPECT_EQ(tcoefGetAicBlock(&r.br, &r.err, 1, block, &r.status, 0, 1, 8), 1);
    FixtureReader inter(s);
    EXPECT_EQ(tcoefGetBlock(&inter.br, &inter.err, 0, 0, block, &inter.status, 1, 8), 0);
}

// Random blocks: table codes, escapes (with the extended level) and stray bits, read at the end
// of the data and with data after it. The readers that dequantise as they read must agree with
// the level readers followed by the dequantisation rule: result, status, position, and every
// coefficient; a block they report as a DC alone holds nothing else.
TEST(Tcoef, DequantisingReadersMatchLevelsThenRule)
{
    std::mt19937 rng(29);
    const auto rule = [](int32_t l, int q) {
        const int32_t m = q * (2 * std::abs(l) + 1) - (q % 2 == 0);
        return l == 0 ? 0 : std::clamp(l < 0 ? -m : m, -2048, 2047);
    };
    int dcOnlyBlocks = 0, extendedBlocks = 0;
    for (int i = 0; i < 40000; ++i) {
        BitString s;
        const bool intra = i % 3 == 2;
        const int coded = intra ? int(rng() % 4 != 0) : 1;
        if (intra) s.put(rng() % 256, 8);
        const int codes = 1 + int(rng() % (i % 5 == 0 ? 2 : 12));
        bool hasExtended = false;
        for (int k = 0; k < codes && coded; ++k) {
            const int last = k == codes - 1;
            switch (rng() % 8) {
            case 0: { // an escape, now and then with the extended level
                static const int raws[] = {1, 2, 127, 129, 255, 128, 128, 0, 20, 200};
                const int raw = raws[rng() % 10];
                s("0000011").put(uint32_t(last), 1).put(rng() % (k == 0 ? 8 : 64), 6).put(raw, 8);
                if (raw == 128) s.put(rng() % 2048, 11), hasExtended = true;
                break;
            }
            case 1: // stray bits
                s.put(rng() % 4096, 12);
                break;
            default: { // a table code with the wanted LAST, and its sign
                for (;;) {
                    const uint32_t look = 8 + rng() % 4088;
                    const TcoefCode c = tcoefLookupInter(look);
                    if (c.last != last) continue;
                    s.put(look >> (12 - c.length), c.length).put(rng() % 2, 1);
                    break;
                }
                break;
            }
            }
        }
        const bool padded = i % 2 == 1;
        if (padded) s.put(rng(), 32).put(rng(), 32).put(rng() % 256, 8);
        const int mq = int(rng() % 2), quant = int(rng() % 34),
                  dequant = rng() % 8 == 0 ? int(rng() % 40) - 3 : 1 + int(rng() % 31);
        SCOPED_TRACE(::testing::Message() << "block " << i << " quant " << quant << " dequant "
                                          << dequant << " mq " << mq);
        FixtureReader a(s), b(s);
        int32_t levels[64];
        alignas(16) int16_t coefs[64];
        std::fill(coefs, coefs + 64, int16_t(77));
        int dcOnly = -1;
        const int ra = intra
                           ? tcoefGetIntraBlock(&a.br, &a.err, coded, levels, &a.status, mq, quant)
                           : tcoefGetBlock(&a.br, &a.err, 0, 0, levels, &a.status, mq, quant);
        const int rb = intra ? tcoefGetDequantIntraBlock(&b.br, &b.err, coded, coefs, &b.status, mq,
                                                         quant, dequant, &dcOnly)
                             : tcoefGetDequantBlock(&b.br, &b.err, coefs, &b.status, mq, quant,
                                                    dequant, &dcOnly);
        ASSERT_EQ(ra, rb);
        ASSERT_EQ(a.status, b.status);
        ASSERT_EQ(a.err, b.err);
        ASSERT_EQ(a.position(), b.position());
        if (ra != 0) continue;
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(coefs[k], intra && k == 0 ? levels[0] : rule(levels[k], dequant)) << k;
        if (dcOnly) {
            ++dcOnlyBlocks;
            ASSERT_TRUE(std::all_of(coefs + 1, coefs + 64, [](int16_t v) { return v == 0; }));
        }
        extendedBlocks += hasExtended && mq;
    }
    // Both shortcuts and the extended level were reached.
    EXPECT_GT(dcOnlyBlocks, 100);
    EXPECT_GT(extendedBlocks, 10);
}

} // namespace
