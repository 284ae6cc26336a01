// MPEG-4 texture codes: the intra table's structure against the inter table and the escape
// limits, dct_dc_size and DC differences, the three escape modes and damaged blocks.
#include "codec/decoder/m4/m4_vlc.h"

#include "codec/common/m4_vlc_tables.h"
#include "codec/common/scan_tables.h"
#include "codec/decoder/h263/tcoef.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace
{

using mwktest::BitString;
using mwktest::FixtureReader;

// Searches the table from the front and returns the codeword without its sign bit, which callers
// append themselves. A triple without an entry gives an empty string.
std::string codeOf(int last, int run, int level)
{
    for (const auto& c : kM4IntraTcoef)
        if (c.last == last && c.run == run && c.level == level) return c.bits;
    return "";
}

TEST(M4Vlc, IntraTableIsTheInterCodeSetReassigned)
{
    // The intra table uses exactly the inter table's codewords, prefix-free with ESCAPE.
    std::set<std::string> intra, inter;
    for (const auto& c : kM4IntraTcoef) intra.insert(c.bits);
    // The set drops repeats, so 102 also proves that this many codewords are distinct.
    EXPECT_EQ(intra.size(), 102u);
    // Every 12-bit window is looked up and its leading bits, as many as the entry's length, are
    // spelled out from bit 11 down. Windows that differ only behind the code collapse in the set:
    // 0111 followed by any eight bits is one codeword. Length 0 marks an invalid window and LAST 2
    // the escape, so neither is collected.
    for (uint32_t look = 0; look < 4096; ++look) {
        const TcoefCode t = tcoefLookupInter(look);
        if (t.length == 0 || t.last == 2) continue;
        std::string s;
        for (int i = 11; i > 11 - t.length; --i) s += ((look >> i) & 1) ? '1' : '0';
        inter.insert(s);
    }
    EXPECT_EQ(intra, inter);
    // The opposite direction: whatever the lookup returns for a window must own exactly the bits
    // that led to it, which catches entries filled in over the wrong range.
    for (uint32_t look = 0; look < 4096; ++look) {
        const M4TcoefEntry e = m4LookupIntra(look);
        if (e.length == 0) continue;
        std::string s;
        for (int i = 11; i > 11 - e.length; --i) s += ((look >> i) & 1) ? '1' : '0';
        if (e.last == 2)
            EXPECT_EQ(s, kM4TcoefEscape);
        else
            EXPECT_EQ(s, codeOf(e.last, e.run, e.level));
    }
    // LMAX and RMAX are the table's own maxima.
    for (int last = 0; last < 2; ++last)
        for (int run = 0; run < 64; ++run) {
            // Stays 0 for a run that has no code at all, and m4Lmax must report 0 there too.
            int lmax = 0;
            for (const auto& c : kM4IntraTcoef)
                if (c.last == last && c.run == run && c.level > lmax) lmax = c.level;
            EXPECT_EQ(m4Lmax(1, last, run), lmax) << last << " " << run;
            int interMax = 0;
            for (int level = 1; level < 64; ++level)
                if (tcoefInterInTable(last, run, level)) interMax = level;
            EXPECT_EQ(m4Lmax(0, last, run), interMax) << last << " " << run;
        }
    EXPECT_EQ(m4Rmax(1, 0, 1), 14);
    EXPECT_EQ(m4Rmax(1, 1, 1), 20);
    EXPECT_EQ(m4Rmax(0, 0, 1), 26);
    EXPECT_EQ(m4Rmax(0, 1, 1), 40);
    // Level 13 is one over the inter LMAX of 12 for LAST 0 RUN 0, so no run has a code for it and
    // the answer is -1 rather than 0, which is a valid run.
    EXPECT_EQ(m4Rmax(0, 0, 13), -1);
}

TEST(M4Vlc, IntraDc)
{
    struct Case {
        int block;
        std::string bits;
        int result;
        int difference;
    };
    // The bits are a size code, that many difference bits and, for sizes above 8, a marker that
    // must be 1. A difference starting with 0 is negative: after size 3, 010 is 2 and 2 - 7 = -5,
    // while 101 is plain 5. With size 9, 011010011 is 211 and 211 - 511 = -300. Blocks 4 and 5 use
    // the chroma size codes.
    const Case cases[] = {
        {0, "011", 0, 0},
        {4, "11", 0, 0},
        {0, "010 010", 0, -5},
        {0, "010 101", 0, 5},
        {5, "001 010", 0, -5},
        {0, "00000001 100101100 1", 0, 300},
        {0, "00000001 011010011 1", 0, -300},
        {0, "00000001 100101100 0", 1, 300},
        {0, "00000000001 111111111111 1", 0, 4095},
        {4, "000000000001 000000000000 1", 0, -4095},
        {0, "000000000000", 1, 0},
        {4, "000000000000 0", 1, 0},
    };
    for (const Case& c : cases) {
        BitString b;
        b(c.bits).put(0, 16);
        FixtureReader r(b);
        // An impossible start value, so a difference of 0 passes only if the reader really stored
        // it.
        int32_t d = 12345;
        EXPECT_EQ(vlcGetIntraDc(&r.br, &r.err, c.block, &d, &r.status), c.result) << c.bits;
        if (c.result == 0) {
            EXPECT_EQ(d, c.difference) << c.bits;
        } else {
            EXPECT_TRUE(r.status & 0x1000) << c.bits;
        }
    }
    // Every size of both tables.
    for (int block : {0, 4})
        for (int size = 0; size <= 12; ++size) {
            // The zeros behind the code must not be taken for part of it, whatever its length.
            BitString b;
            b((block ? kM4DcSizeChroma : kM4DcSizeLuma)[size]).put(0, 16);
            FixtureReader r(b);
            int32_t s = -1;
            EXPECT_EQ(vlcGetDcSize(&r.br, &r.err, block, &s, &r.status), 0);
            EXPECT_EQ(s, size);
        }
}

TEST(M4Vlc, EscapesAndDamage)
{
    struct Case {
        const char* name;
        bool intra;
        std::string bits;
        int result;
        int pos, level; // zigzag position and value checked
    };
    const std::string esc = kM4TcoefEscape;
    // After the escape, 0 selects mode 1, 10 mode 2 and 11 mode 3. Modes 1 and 2 continue with a
    // table code and a sign bit. Mode 3 has LAST, six bits of run, a marker, twelve bits of two's
    // complement level and another marker: 100000000001 is 2049 - 4096 = -2047. In the case past
    // 63, the first run puts a coefficient at 63 and the next, of 1, would land on 65.
    const Case cases[] = {
        // Intra LAST 0 RUN 0 LEVEL 30 = mode 1 over LMAX 27 (code of level 3), then LAST 1.
        {"intra mode 1", true, esc + "0" + codeOf(0, 0, 3) + "1" + codeOf(1, 0, 1) + "0", 0, 0,
         -30},
        // Intra LAST 1 RUN 22 LEVEL 1 = mode 2 over RMAX 20 (code of run 1).
        {"intra mode 2", true, esc + "10" + codeOf(1, 1, 1) + "0", 0, 22, 1},
        // Inter (Table 16) LAST 0 RUN 0 LEVEL 15 = mode 1 with the code of level 3 (010101).
        {"inter mode 1", false, esc + "0" + "010101" + "0" + "0111" + "0", 0, 0, 15},
        {"mode 3", true, esc + "11" + "1" + "000101" + "1" + "100000000001" + "1", 0, 5, -2047},
        {"mode 3 -2048", true, esc + "11" + "1" + "000000" + "1" + "100000000000" + "1", 1, 0, 0},
        {"mode 3 level 0", true, esc + "11" + "1" + "000000" + "1" + "000000000000" + "1", 1, 0, 0},
        {"mode 3 marker", true, esc + "11" + "1" + "000000" + "0" + "000000000001" + "1", 1, 0, 0},
        {"escape after escape", true, esc + "0" + esc, 1, 0, 0},
        {"run past 63", true,
         esc + "11" + "0" + "111111" + "1" + "000000000001" + "1" + esc + "11" + "1" + "000001" +
             "1" + "000000000001" + "1",
         1, 0, 0},
        {"invalid code", false, "00000000 0000", 1, 0, 0},
    };
    for (const Case& c : cases) {
        BitString b;
        b(c.bits).put(0, 24);
        FixtureReader r(b);
        int32_t block[64];
        for (int& v : block) v = 77;
        // The mode 2 case also covers a block whose DC is read elsewhere: decoding starts at
        // position 1, so run 22 lands on zigzag position 23 and block[0] must keep its 77.
        const int first = c.pos == 22 ? 1 : 0;
        const int result = c.intra ? tcoefGetM4Block(&r.br, &r.err, first, block, &r.status)
                                   : tcoefGetM4InterBlock(&r.br, &r.err, first, block, &r.status);
        EXPECT_EQ(result, c.result) << c.name;
        if (!c.intra) {
            // The H.263 reader's MPEG-4 mode is this reader.
            FixtureReader h(b);
            // Both readers get the same bits and the same prefilled block, and must agree on
            // coefficients, position and status even for the damaged case.
            int32_t same[64];
            for (int& v : same) v = 77;
            EXPECT_EQ(tcoefGetBlock(&h.br, &h.err, first, 1, same, &h.status, 0, 8), result)
                << c.name;
            EXPECT_EQ(h.position(), r.position()) << c.name;
            EXPECT_EQ(h.status, r.status) << c.name;
            EXPECT_TRUE(std::equal(same, same + 64, block)) << c.name;
        }
        if (c.result == 0) {
            EXPECT_EQ(block[kZigzagScan[c.pos + (c.pos == 22 ? 1 : 0)]], c.level) << c.name;
            // The reader must stop right behind the last sign or marker bit and leave the zero
            // padding unread.
            EXPECT_EQ(r.position(), c.bits.size()) << c.name;
            if (first == 1) {
                EXPECT_EQ(block[0], 77) << c.name;
            }
        }
    }
    // The mode-3 marker failure is damage without 0x1000.
    BitString b;
    b(esc + "11" + "1" + "000000" + "0" + "000000000001" + "1").put(0, 16);
    FixtureReader r(b);
    int32_t block[64];
    EXPECT_EQ(tcoefGetM4Block(&r.br, &r.err, 0, block, &r.status), 1);
    EXPECT_EQ(r.status & 0x1000, 0u);
}

} // namespace
