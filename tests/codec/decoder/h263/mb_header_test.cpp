/*
 * Tests the macroblock layer of the H.263 decoder in two stages: first single variable-length
 * fields, then the complete intra and inter headers made of them. The field readers take different
 * arguments, so small factories bind these and return a common callable that one table can drive.
 * Further tests run every 13-bit pattern through the MVD decoder and probe the end of the data.
 * Header cases are bit strings grouped by field, and accepted ones must use exactly the bits
 * given. Vector differences are in tenths of a sample, so a half-sample step is 5.
 */
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/vlc_util.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using mwktest::BitString;
using mwktest::FixtureReader;

namespace
{

using FieldReader = std::function<int(FixtureReader&, int32_t*)>;

// One code and its expected outcome. value and consumed are compared only when result is 0; for a
// refused code the damaged status is checked instead, and the numbers in its row have no effect.
struct FieldCase {
    const char* name;
    const char* bits;
    FieldReader read;
    int result;
    int32_t value;
    unsigned consumed;
};

// The decoded value packs type and chroma pattern, four values per type: 7 = 4 + 3 is INTRA+Q with
// pattern 3. Stuffing has a value of its own, 8, which the header parser has to skip.
FieldReader mcbpcIntra()
{
    return
        [](FixtureReader& r, int32_t* v) { return vlcGetMcbpcIntra(&r.br, &r.err, v, &r.status); };
}
// INTER4V+Q codes are valid only with plus and fourMv set and firstMb clear; the table breaks each
// condition in turn and expects a refusal. Their values start after stuffing (20), so the chroma
// pattern is value - 21, not value modulo 4.
FieldReader mcbpcInter(int plus, int fourMv, int firstMb)
{
    return [=](FixtureReader& r, int32_t* v) {
        return vlcGetMcbpcInter(&r.br, &r.err, plus, fourMv, firstMb, v, &r.status);
    };
}
// Gives the pattern in its intra meaning, where 11 is 15 and 0011 is 0. Inverting it for inter
// macroblocks is left to the header parser.
FieldReader cbpy()
{
    return [](FixtureReader& r, int32_t* v) { return vlcGetCbpy(&r.br, &r.err, v, &r.status); };
}
FieldReader mvd()
{
    return [](FixtureReader& r, int32_t* v) { return vlcGetMvd(&r.br, &r.err, v, &r.status); };
}
// The sign bit works the other way round from the MVD table: 010 is -5 here but +5 there. After
// the leading 0, pairs of a data bit and a 1 extend the magnitude, until a sign bit followed by 0
// ends the code. In 0 01 11 00 the data bits 0 and 1 follow an implied 1, giving binary 101 = 5
// half samples, or 25. A code that keeps extending must be refused.
FieldReader rvlc()
{
    return [](FixtureReader& r, int32_t* v) { return vlcGetMvdRvlc(&r.br, &r.err, v, &r.status); };
}
// fcode - 1 residual bits follow the code and refine it. For fcode 3, code +2 with residual 10
// gives (2 - 1) * 4 + 2 + 1 = 7 half samples, or 35; with fcode 1 there is no residual and -3
// stays -15.
FieldReader fcodeMvd(int fcode)
{
    return [=](FixtureReader& r, int32_t* v) {
        return vlcGetMvdFcode(&r.br, &r.err, fcode, v, &r.status);
    };
}
FieldReader dquant(int mq, int quant)
{
    // The value is both input and output: it enters as the current quantizer and leaves as the new
    // one. With mq 0 the step is at most 2 and the result is held to 1..31, so 11 at 31 stays 31.
    // With mq 1 a leading 1 selects a step that depends on the quantizer (10 gives 13 from 15 but
    // 3 from 1), and a leading 0 announces a 5-bit absolute value, of which 0 is refused.
    return [=](FixtureReader& r, int32_t* v) {
        *v = quant;
        return vlcGetDquant(&r.br, &r.err, mq, v, &r.status);
    };
}
FieldReader modb()
{
    return [](FixtureReader& r, int32_t* v) { return vlcGetModb(&r.br, &r.err, v, &r.status); };
}
// The value is the number of ones before the closing 0, and five ones end the code without one:
// 110 is 2, 11110 is 4, 11111 is 5.
FieldReader modbImproved()
{
    return [](FixtureReader& r, int32_t* v) {
        return vlcGetModbImproved(&r.br, &r.err, v, &r.status);
    };
}
FieldReader intraMode()
{
    return
        [](FixtureReader& r, int32_t* v) { return vlcGetIntraMode(&r.br, &r.err, v, &r.status); };
}

// Codes from H.263 Tables 7, 8, 11, 12, 13, 14, D.3, I.1, M.1, T.1 and ISO/IEC 14496-2 B-12.
const FieldCase kFieldCases[] = {
    {"I MCBPC 1", "1", mcbpcIntra(), 0, 0, 1},
    {"I MCBPC 000011", "000011", mcbpcIntra(), 0, 7, 6},
    {"I MCBPC stuffing", "0000 0000 1", mcbpcIntra(), 0, 8, 9},
    {"I MCBPC invalid", "0000 0000 0", mcbpcIntra(), 1, 0, 0},
    {"P MCBPC 1", "1", mcbpcInter(0, 0, 0), 0, 0, 1},
    {"P MCBPC 0000 0010 1", "000000101", mcbpcInter(0, 0, 0), 0, 7, 9},
    {"P MCBPC 00000101", "00000101", mcbpcInter(0, 0, 0), 0, 11, 8},
    {"P MCBPC stuffing", "000000001", mcbpcInter(0, 0, 0), 0, 20, 9},
    {"P MCBPC INTER4V+Q 21", "0000 0000 010", mcbpcInter(1, 1, 0), 0, 21, 11},
    {"P MCBPC INTER4V+Q 22", "0000 0000 0110 0", mcbpcInter(1, 1, 0), 0, 22, 13},
    {"P MCBPC INTER4V+Q 23", "0000 0000 0111 0", mcbpcInter(1, 1, 0), 0, 23, 13},
    {"P MCBPC INTER4V+Q 24", "0000 0000 0111 1", mcbpcInter(1, 1, 0), 0, 24, 13},
    {"P MCBPC 0000 0000 0110 1 invalid", "0000 0000 0110 1", mcbpcInter(1, 1, 0), 1, 0, 0},
    {"P MCBPC INTER4V+Q without PLUSPTYPE", "0000 0000 010", mcbpcInter(0, 1, 0), 1, 0, 0},
    {"P MCBPC INTER4V+Q without 4MV", "0000 0000 010", mcbpcInter(1, 0, 0), 1, 0, 0},
    {"P MCBPC INTER4V+Q at first MB", "0000 0000 010", mcbpcInter(1, 1, 1), 1, 0, 0},
    {"CBPY 11", "11", cbpy(), 0, 15, 2},
    {"CBPY 0011", "0011", cbpy(), 0, 0, 4},
    {"CBPY 000010", "000010", cbpy(), 0, 6, 6},
    {"CBPY invalid", "000000", cbpy(), 1, 0, 0},
    {"MVD 1", "1", mvd(), 0, 0, 1},
    {"MVD 010", "010", mvd(), 0, 5, 3},
    {"MVD 011", "011", mvd(), 0, -5, 3},
    {"MVD 0000 111", "0000111", mvd(), 0, -20, 7},
    {"MVD 0000 0100 11", "0000010011", mvd(), 0, -50, 10},
    {"MVD 0000 0000 0011 0", "0000000000110", mvd(), 0, 155, 13},
    {"MVD 0000 0000 0010 1", "0000000000101", mvd(), 0, -160, 13},
    {"MVD +16 of MPEG-4", "0000000000100", mvd(), 0, 160, 13},
    {"MVD invalid", "0000000000010", mvd(), 1, 0, 0},
    {"RVLC 1", "1", rvlc(), 0, 0, 1},
    {"RVLC 010", "010", rvlc(), 0, -5, 3},
    {"RVLC 000", "000", rvlc(), 0, 5, 3},
    {"RVLC 01100", "01100", rvlc(), 0, 15, 5},
    {"RVLC 0 0 1 1 1 0 0", "0011100", rvlc(), 0, 5 * 5, 7},
    {"RVLC runaway",
     "00"
     "11111111111111111111111111111111",
     rvlc(), 1, 0, 0},
    {"fcode 2 -3 residual 1",
     "00011"
     "1",
     fcodeMvd(2), 0, -30, 6},
    {"fcode 1 -3", "00011", fcodeMvd(1), 0, -15, 5},
    {"fcode 3 +2 residual 10",
     "0010"
     "10",
     fcodeMvd(3), 0, 35, 6},
    {"DQUANT 01 at 1", "01", dquant(0, 1), 0, 1, 2},
    {"DQUANT 00 at 5", "00", dquant(0, 5), 0, 4, 2},
    {"DQUANT 11 at 31", "11", dquant(0, 31), 0, 31, 2},
    {"DQUANT 10 at 30", "10", dquant(0, 30), 0, 31, 2},
    {"Annex T 11 at 31", "11", dquant(1, 31), 0, 26, 2},
    {"Annex T 10 at 31", "10", dquant(1, 31), 0, 28, 2},
    {"Annex T 10 at 1", "10", dquant(1, 1), 0, 3, 2},
    {"Annex T 11 at 1", "11", dquant(1, 1), 0, 2, 2},
    {"Annex T 10 at 15", "10", dquant(1, 15), 0, 13, 2},
    {"Annex T 11 at 21", "11", dquant(1, 21), 0, 24, 2},
    {"Annex T 11 at 29", "11", dquant(1, 29), 0, 31, 2},
    {"Annex T absolute 17", "0 10001", dquant(1, 5), 0, 17, 6},
    {"Annex T absolute 0", "0 00000", dquant(1, 5), 1, 5, 6},
    {"MODB 0", "0", modb(), 0, 0, 1},
    {"MODB 10", "10", modb(), 0, 1, 2},
    {"MODB 11", "11", modb(), 0, 2, 2},
    {"MODB M.1 0", "0", modbImproved(), 0, 0, 1},
    {"MODB M.1 110", "110", modbImproved(), 0, 2, 3},
    {"MODB M.1 11110", "11110", modbImproved(), 0, 4, 5},
    {"MODB M.1 11111", "11111", modbImproved(), 0, 5, 5},
    {"INTRA_MODE 0", "0", intraMode(), 0, 0, 1},
    {"INTRA_MODE 10", "10", intraMode(), 0, 1, 2},
    {"INTRA_MODE 11", "11", intraMode(), 0, 2, 2},
};

TEST(MbHeaderFields, CodesOfTheStandardTables)
{
    for (const auto& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        BitString s;
        // The trailing bits also give look-ahead reads something to fetch after a short code; the
        // position check below shows that they were not consumed.
        s(c.bits).put(0xAAAA, 16); // what follows must not matter
        FixtureReader r(s);
        int32_t value = 0;
        const int result = c.read(r, &value);
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(r.position(), c.consumed);
            EXPECT_EQ(r.status, 0u);
        } else {
            EXPECT_EQ(r.status, DEC_STATUS_DAMAGED);
        }
    }
}

// Every code of a table decodes to a distinct value and every look-ahead that starts with no
// code is one the standard leaves unused: a transcription slip shows as a gap or a clash.
TEST(MbHeaderFields, MvdTableCoversEveryValueOnce)
{
    std::set<int32_t> values;
    // 13 bits is the length of the longest code, so this loop meets all of them. Shorter codes
    // turn up many times, the single bit 1 in 4096 patterns, and the set folds the repeats.
    for (uint32_t look = 0; look < 8192; ++look) {
        BitString s;
        s.put(look, 13);
        FixtureReader r(s);
        int32_t v;
        if (vlcGetMvd(&r.br, &r.err, &v, &r.status) == 0) {
            values.insert(v);
        } else {
            EXPECT_LT(look, 4u) << look; // 0000 0000 0001 x and below are unused
        }
    }
    // From -160 to 160 in steps of 5 there are 320 / 5 + 1 = 65 values. Two codes sharing a value
    // would leave the set short.
    EXPECT_EQ(values.size(), 65u);
    EXPECT_EQ(*values.begin(), -160);
    EXPECT_EQ(*values.rbegin(), 160);
}

TEST(MbHeaderFields, EndOfData)
{
    // A single-bit read past the end is damage; a table code cut by the end is a reader failure.
    FixtureReader empty{std::vector<uint8_t>{}};
    int32_t v;
    EXPECT_EQ(vlcGetModb(&empty.br, &empty.err, &v, &empty.status), 1);
    EXPECT_EQ(empty.status, DEC_STATUS_DAMAGED);
    EXPECT_EQ(empty.err, BITS_OUT_OF_DATA);

    FixtureReader cut{std::vector<uint8_t>{0xE1}}; // 111 then 00001, the start of 000010
    // Dropping the three ones leaves five bits, one fewer than the six that any code starting with
    // 00001 needs.
    bitsFlush(3, &cut.br, nullptr, nullptr, &cut.err);
    EXPECT_EQ(vlcGetMcbpcIntra(&cut.br, &cut.err, &v, &cut.status), -3);
    EXPECT_EQ(cut.err, BITS_OUT_OF_DATA);
}

IntraMbHeaderArgs intraArgs(int mq, int quant, int aic)
{
    return IntraMbHeaderArgs{mq, quant, aic, 0};
}

// The field order is MCBPC, the intra mode when aic is set, CBPY, then DQUANT for INTRA+Q. In 0001
// 0101 10 the MCBPC gives type 4 with pattern 0, CBPY gives 10 and DQUANT 10 raises the quantizer
// from 9 to 10. In the first row the nine stuffing bits are dropped and MCBPC is read again.
TEST(MbHeader, IntraHeaders)
{
    struct Case {
        const char* name;
        const char* bits;
        IntraMbHeaderArgs args;
        int result;
        IntraMbHeader want;
    };
    const Case cases[] = {
        {"stuffing then MCBPC 0", "000000001 1 11", intraArgs(0, 9, 0), 0, {0, 15, 0, 9, 0, 3}},
        {"INTRA+Q with DQUANT", "0001 0101 10", intraArgs(0, 9, 0), 0, {0, 10, 0, 10, 0, 4}},
        {"INTRA+Q cbpc 3", "000011 11 00", intraArgs(0, 9, 0), 0, {3, 15, 0, 8, 0, 4}},
        {"AIC mode then CBPY", "010 11 1001", intraArgs(0, 9, 1), 0, {2, 3, 0, 9, 2, 3}},
        {"MQ absolute QUANT 0", "0001 11 000000", intraArgs(1, 9, 0), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitString s;
        s(c.bits);
        FixtureReader r(s);
        IntraMbHeader h;
        EXPECT_EQ(mbGetIntraHeader(&r.br, &r.err, &c.args, &h, &r.status), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(h.cbpc, c.want.cbpc);
        EXPECT_EQ(h.cbpy, c.want.cbpy);
        EXPECT_EQ(h.quant, c.want.quant);
        EXPECT_EQ(h.intraMode, c.want.intraMode);
        EXPECT_EQ(h.mbType, c.want.mbType);
        EXPECT_EQ(r.position(), s.bits());
    }
}

// A plain P picture with quantizer 10 and every option off. The rows switch on what they need
// through set, where picture type 8 stands for PB and 2 for improved PB.
InterMbHeaderArgs pArgs()
{
    InterMbHeaderArgs a{};
    a.pictureType = 1;
    a.quant = 10;
    return a;
}

// Rows spell the bits in stream order: COD, MCBPC, the intra mode or MODB and CBPB where present,
// CBPY, DQUANT, the MVD pairs and last MVDB. Moving a read in the parser shifts all later fields
// and breaks these cases.
TEST(MbHeader, InterHeaders)
{
    struct Case {
        const char* name;
        const char* bits;
        std::function<void(InterMbHeaderArgs&)> set;
        int result;
        std::function<void(const InterMbHeader&)> check;
    };
    const Case cases[] = {
        {"COD 1", "1", nullptr, 0, [](const InterMbHeader& h) { EXPECT_EQ(h.coded, 0); }},
        {"COD 0, stuffing, COD 1", "0 000000001 1", nullptr, 0,
         [](const InterMbHeader& h) { EXPECT_EQ(h.coded, 0); }},
        {"stuffing, then INTER", "0 000000001 0 1 11 1 1", nullptr, 0,
         [](const InterMbHeader& h) {
             // After stuffing the parser goes back to COD, not to MCBPC, which is why the bits
             // hold a second 0. CBPY 11 decodes to 15 and is inverted for inter, 15 - 15 = 0.
             EXPECT_EQ(h.coded, 1);
             EXPECT_EQ(h.mbType, 0);
             EXPECT_EQ(h.cbpy, 0);
             EXPECT_EQ(h.mvCount, 1);
         }},
        {"INTER+Q, CBPY 0011 is 15, DQUANT +2", "0 011 0011 11 010 011", nullptr, 0,
         [](const InterMbHeader& h) {
             // CBPY 0011 decodes to 0 and becomes 15 - 0 = 15; DQUANT 11 adds 2 to the starting
             // 10.
             EXPECT_EQ(h.mbType, 1);
             EXPECT_EQ(h.cbpy, 15);
             EXPECT_EQ(h.quant, 12);
             EXPECT_EQ(h.mvdX[0], 5);
             EXPECT_EQ(h.mvdY[0], -5);
         }},
        {"intra in P carries no vector", "0 00011 11", nullptr, 0,
         [](const InterMbHeader& h) {
             // The pattern is not inverted for an intra macroblock, even in a P picture, so 11
             // stays 15.
             EXPECT_EQ(h.mbClass, 2);
             EXPECT_EQ(h.mvCount, 0);
             EXPECT_EQ(h.cbpy, 15);
         }},
        {"INTER4V with AP", "0 010 11 1 1 010 011 1 1 0010 1", [](auto& a) { a.fourMvAllowed = 1; },
         0,
         [](const InterMbHeader& h) {
             // Differences come as x, y pairs, one block after another: block 1 reads 010 and 011,
             // block 3 reads 0010 and 1.
             EXPECT_EQ(h.mvCount, 4);
             EXPECT_EQ(h.mvdX[1], 5);
             EXPECT_EQ(h.mvdY[1], -5);
             EXPECT_EQ(h.mvdX[3], 10);
         }},
        {"INTER4V without AP or DF", "0 010 11", nullptr, 1, nullptr},
        {"INTER4V+Q", "0 00000000010 11 00 1 1 1 1 1 1 1 1",
         [](auto& a) {
             a.plusPtype = 1;
             // df permits four vectors without fourMvAllowed; plusPtype is needed as well because
             // this is the INTER4V+Q type.
             a.df = 1;
         },
         0,
         [](const InterMbHeader& h) {
             EXPECT_EQ(h.mbType, 5);
             EXPECT_EQ(h.cbpc, 0);
             EXPECT_EQ(h.quant, 9);
             EXPECT_EQ(h.mvCount, 4);
         }},
        {"PB: MODB 11, CBPB, MVDB", "0 1 11 101010 11 1 1 010 0010",
         [](auto& a) { a.pictureType = 8; }, 0,
         [](const InterMbHeader& h) {
             // MODB 11 announces both CBPB and MVDB. The six CBPB bits 101010 are 42 and come
             // before CBPY, while MVDB follows the ordinary vector.
             EXPECT_EQ(h.cbpb, 42);
             EXPECT_EQ(h.mvdbPresent, 1);
             EXPECT_EQ(h.mvdbX, 5);
             EXPECT_EQ(h.mvdbY, 10);
         }},
        {"PB: intra carries one vector", "0 00011 0 11 010 1", [](auto& a) { a.pictureType = 8; },
         0,
         [](const InterMbHeader& h) {
             // Unlike the intra macroblock of a P picture above, one in a PB picture is followed
             // by a vector.
             EXPECT_EQ(h.mbClass, 2);
             EXPECT_EQ(h.mvCount, 1);
             EXPECT_EQ(h.mvdX[0], 5);
             EXPECT_EQ(h.mvdY[0], 0);
         }},
        {"improved PB forward with CBPB", "0 1 1110 000001 11 1 1 1 1",
         [](auto& a) { a.pictureType = 2; }, 0,
         [](const InterMbHeader& h) {
             // MODB 1110 is 3: forward prediction with an MVDB and a CBPB.
             EXPECT_EQ(h.cbpb, 1);
             EXPECT_EQ(h.mvdbPresent, 1);
             EXPECT_EQ(h.bPrediction, 1);
         }},
        {"improved PB backward", "0 1 11110 11 1 1", [](auto& a) { a.pictureType = 2; }, 0,
         [](const InterMbHeader& h) {
             // MODB 11110 is 4: backward prediction with neither MVDB nor CBPB, so both fields
             // must read 0.
             EXPECT_EQ(h.mvdbPresent, 0);
             EXPECT_EQ(h.bPrediction, 2);
             EXPECT_EQ(h.cbpb, 0);
         }},
        {"improved PB stuffing at first MB of a custom picture", "0 000000001",
         [](auto& a) {
             a.pictureType = 2;
             a.customFormat = 1;
             a.firstMbOfPicture = 1;
         },
         1, nullptr},
        {"AIC intra mode in P", "0 00011 10 11", [](auto& a) { a.aic = 1; }, 0,
         [](const InterMbHeader& h) { EXPECT_EQ(h.intraMode, 1); }},
        {"reversible MVD pair", "0 1 11 01100 010",
         [](auto& a) {
             // Both flags together select the reversible table, which is why 010 gives -5 below;
             // the ordinary MVD table would give 5.
             a.plusPtype = 1;
             a.umv = 1;
         },
         0,
         [](const InterMbHeader& h) {
             EXPECT_EQ(h.mvdX[0], 15);
             EXPECT_EQ(h.mvdY[0], -5);
         }},
        {"reversible (5, 5) then 1", "0 1 11 000 000 1",
         [](auto& a) {
             // A pair of two +5 codes is six zeros in a row, so a 1 must follow it to keep the
             // stream from imitating a start code. That bit is consumed with the pair, and the
             // next row shows that a 0 in its place is refused.
             a.plusPtype = 1;
             a.umv = 1;
         },
         0, [](const InterMbHeader& h) { EXPECT_EQ(h.mvdX[0], 5); }},
        {"reversible (5, 5) then 0", "0 1 11 000 000 0",
         [](auto& a) {
             a.plusPtype = 1;
             a.umv = 1;
         },
         1, nullptr},
        {"MQ QUANT 0", "0 011 11 0 00000", [](auto& a) { a.mq = 1; }, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterMbHeaderArgs a = pArgs();
        if (c.set) c.set(a);
        BitString s;
        s(c.bits);
        FixtureReader r(s);
        InterMbHeader h;
        EXPECT_EQ(mbGetInterHeader(&r.br, &r.err, &a, &h, &r.status), c.result);
        // Refused rows carry no check, since a partly filled header has no promised content here.
        if (c.result != 0) {
            EXPECT_EQ(r.status, DEC_STATUS_DAMAGED);
            continue;
        }
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.position(), s.bits());
        if (c.check) c.check(h);
    }
}

} // namespace
