/*
 * Checks the readers that parse H.263 GOB and slice headers by feeding them hand-assembled bit
 * strings and comparing return code, status, parsed fields and final bit position. The cases are
 * table driven: a row holds the arguments, the bits in stream order and the expected result, where
 * 0 is a parsed header, 1 a refused one and -3 data that ends too early. Slice field widths depend
 * on the picture size, so the slice cases take them from h263SliceFieldWidths, which has its own
 * table at the end; a wrong width there also shows up as slice header failures.
 */
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/vlc_util.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

using mwktest::BitString;
using mwktest::FixtureReader;

namespace
{

// Sixteen zeros and a one, 17 bits. It precedes every GOB header here and every slice header
// except that of a first slice.
const char* const kSync = "0000 0000 0000 0000 1";

// The arguments decide which optional fields are in the bits. A third argument of 1 puts two bits
// between GN and GFID that land in gsbi, a second one of 1 widens TR from 8 to 10 bits, and a
// fourth one of 1 appends the TR and TRP flags with their values and a closing 01. The first
// argument is 5 in the row with five zeros ahead of the sync.
TEST(GobHeader, FieldsAndRefusals)
{
    struct Case {
        const char* name;
        GobHeaderArgs args;
        BitString bits;
        int result;
        GobHeader want;
    };
    const Case cases[] = {
        {"plain",
         {0, 0, 0, 0},
         BitString()(kSync).put(3, 5).put(2, 2).put(12, 5),
         0,
         {3, 2, 12, 0, 0, 0, 0, 0}},
        {"after stuffing",
         {5, 0, 0, 0},
         BitString()("00000")(kSync).put(8, 5).put(1, 2).put(31, 5),
         0,
         {8, 1, 31, 0, 0, 0, 0, 0}},
        {"CPM",
         {0, 0, 1, 0},
         BitString()(kSync).put(1, 5).put(3, 2).put(0, 2).put(1, 5),
         0,
         {1, 0, 1, 3, 0, 0, 0, 0}},
        {"RPS with TR and TRP",
         {0, 0, 0, 1},
         BitString()(kSync).put(2, 5).put(1, 2).put(9, 5)("1").put(200, 8)("1").put(513, 10)("01"),
         0,
         {2, 1, 9, 0, 1, 1, 200, 513}},
        {"RPS, custom clock TR",
         {0, 1, 0, 1},
         BitString()(kSync).put(2, 5).put(1, 2).put(9, 5)("1").put(700, 10)("0")("01"),
         0,
         {2, 1, 9, 0, 1, 0, 700, 0}},
        {"GN 0", {0, 0, 0, 0}, BitString()(kSync).put(0, 5).put(0, 2).put(9, 5), 1, {}},
        {"GN 25", {0, 0, 0, 0}, BitString()(kSync).put(25, 5).put(0, 2).put(9, 5), 1, {25}},
        {"GQUANT 0", {0, 0, 0, 0}, BitString()(kSync).put(4, 5).put(0, 2).put(0, 5), 1, {4}},
        {"BCI 1",
         {0, 0, 0, 1},
         BitString()(kSync).put(2, 5).put(1, 2).put(9, 5)("0 0 1"),
         1,
         {2, 1, 9}},
        {"BCI 00",
         {0, 0, 0, 1},
         BitString()(kSync).put(2, 5).put(1, 2).put(9, 5)("0 0 00"),
         1,
         {2, 1, 9}},
        {"cut", {0, 0, 0, 0}, BitString()(kSync).put(4, 5).put(0, 2), -3, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureReader r(c.bits);
        r.status = 0xFFFF; // cleared by the reader
        GobHeader h;
        EXPECT_EQ(h263GetGobHeader(&r.br, &r.err, &c.args, &h, &r.status), c.result);
        // GN is compared after a refusal too, so the reader has to store it before rejecting it:
        // GN 25 returns 1 with h.gn at 25.
        EXPECT_EQ(h.gn, c.want.gn);
        // A cut header (-3) leaves the status at 0, so the status alone does not tell it from a
        // good one.
        EXPECT_EQ(r.status, c.result == 1 ? DEC_STATUS_DAMAGED : 0u);
        if (c.result != 0) continue;
        EXPECT_EQ(h.gfid, c.want.gfid);
        EXPECT_EQ(h.gquant, c.want.gquant);
        EXPECT_EQ(h.gsbi, c.want.gsbi);
        EXPECT_EQ(h.tri, c.want.tri);
        EXPECT_EQ(h.trpi, c.want.trpi);
        EXPECT_EQ(h.tr, c.want.tr);
        EXPECT_EQ(h.trp, c.want.trp);
        // Whatever follows the header starts at the next bit, so the count must be exact: the row
        // with TR and TRP ends after 17+5+2+5+1+8+1+10+2 = 51 bits.
        EXPECT_EQ(r.position(), c.bits.bits());
    }
}

// Builds the arguments for a picture without RRU. Sizes round up to whole 16-sample macroblocks:
// 176 x 144 gives 11 per row and 99 in all, with a 7-bit address of at most 98 and a 4-bit width
// of at most 10.
SliceHeaderArgs sliceArgs(int width, int height, int first, int rect = 0, int rps = 0)
{
    SliceHeaderArgs a{};
    a.isFirstSlice = first;
    a.rpsInForce = rps;
    a.rectangularSlices = rect;
    h263SliceFieldWidths(width, height, 0, &a.mbaBits, &a.mbaMax, &a.swiBits, &a.swiMax);
    a.mbsPerRow = (width + 15) / 16;
    // The count can be a tighter limit than mbaMax: 112 x 80 has 7 * 5 = 35 macroblocks but an
    // mbaMax of 47, so MBA 40 fits the field maximum and must still be refused.
    a.mbCount = a.mbsPerRow * ((height + 15) / 16);
    return a;
}

// A first slice has no sync, SQUANT or GFID. In the later slices a separator follows the 13-bit
// address but not the 7, 9 or 11-bit ones. SWI is the distance to the last column covered: with 11
// per row, MBA 13 is column 2 of row 1, so SWI 8 ends at column 10 and passes, while 9 would end
// at column 11.
TEST(SliceHeader, FieldsAndRefusals)
{
    struct Case {
        const char* name;
        SliceHeaderArgs args;
        BitString bits;
        int result;
        SliceHeader want;
    };
    const Case cases[] = {
        {"first, QCIF", sliceArgs(176, 144, 1), BitString()("1").put(0, 7)("1"), 0, {}},
        {"first, rectangular",
         sliceArgs(176, 144, 1, 1),
         BitString()("1").put(0, 7)("1").put(10, 4)("1"),
         0,
         {0, 0, 0, 10}},
        {"QCIF",
         sliceArgs(176, 144, 0),
         BitString()(kSync)("1").put(33, 7).put(7, 5)("1").put(2, 2),
         0,
         {0, 33, 7, 0, 2}},
        {"176 x 208: 9-bit MBA",
         sliceArgs(176, 208, 0),
         BitString()(kSync)("1").put(140, 9).put(7, 5)("1").put(2, 2),
         0,
         {0, 140, 7, 0, 2}},
        {"4CIF: 11-bit MBA, no SEPB2",
         sliceArgs(704, 576, 0),
         BitString()(kSync)("1").put(1500, 11).put(9, 5)("1").put(1, 2),
         0,
         {0, 1500, 9, 0, 1}},
        {"16CIF: 13-bit MBA, SEPB2",
         sliceArgs(1408, 1152, 0),
         BitString()(kSync)("1").put(6000, 13)("1").put(9, 5)("1").put(1, 2),
         0,
         {0, 6000, 9, 0, 1}},
        {"16CIF without SEPB2",
         sliceArgs(1408, 1152, 0),
         BitString()(kSync)("1").put(6000, 13)("0").put(9, 5)("1").put(1, 2),
         1,
         {0, 6000}},
        {"RPS",
         sliceArgs(176, 144, 0, 0, 1),
         BitString()(kSync)("1").put(11, 7).put(7, 5)("1").put(2, 2)("0 1").put(77, 10)("01"),
         0,
         {0, 11, 7, 0, 2, 0, 1, 0, 77}},
        {"RPS, BCI 1",
         sliceArgs(176, 144, 0, 0, 1),
         BitString()(kSync)("1").put(11, 7).put(7, 5)("1").put(2, 2)("0 0 1"),
         1,
         {0, 11, 7}},
        {"missing SEPB1", sliceArgs(176, 144, 0), BitString()(kSync)("0").put(0, 7), 1, {}},
        {"missing SEPB3",
         sliceArgs(176, 144, 0),
         BitString()(kSync)("1").put(33, 7).put(7, 5)("0").put(2, 2),
         1,
         {0, 33, 7}},
        {"SQUANT 0",
         sliceArgs(176, 144, 0),
         BitString()(kSync)("1").put(33, 7).put(0, 5)("1"),
         1,
         {0, 33}},
        {"MBA beyond the picture (112 x 80)",
         sliceArgs(112, 80, 0),
         BitString()(kSync)("1").put(40, 6).put(7, 5)("1").put(0, 2),
         1,
         {0, 40}},
        {"MBA above the maximum",
         sliceArgs(176, 144, 0),
         BitString()(kSync)("1").put(127, 7).put(7, 5)("1").put(0, 2),
         1,
         {0, 127}},
        {"rectangular past its row",
         sliceArgs(176, 144, 0, 1),
         BitString()(kSync)("1").put(13, 7).put(7, 5).put(9, 4)("1").put(0, 2),
         1,
         {0, 13, 7, 9}},
        {"rectangular to the row end",
         sliceArgs(176, 144, 0, 1),
         BitString()(kSync)("1").put(13, 7).put(7, 5).put(8, 4)("1").put(0, 2),
         0,
         {0, 13, 7, 8}},
        {"cut inside GFID",
         sliceArgs(176, 144, 0),
         BitString()(kSync)("1").put(33, 7).put(7, 5)("1 1"),
         -3,
         {0, 33}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureReader r(c.bits);
        SliceHeader h;
        EXPECT_EQ(h263GetSliceHeader(&r.br, &r.err, &c.args, &h, &r.status), c.result);
        // The address must be stored before it is judged, as the refused rows with 40 and 127
        // expect to find it in the header.
        EXPECT_EQ(h.mba, c.want.mba);
        EXPECT_EQ(r.status, c.result == 1 ? DEC_STATUS_DAMAGED : 0u);
        if (c.result != 0) continue;
        EXPECT_EQ(h.squant, c.want.squant);
        EXPECT_EQ(h.swi, c.want.swi);
        EXPECT_EQ(h.gfid, c.want.gfid);
        EXPECT_EQ(h.trpi, c.want.trpi);
        EXPECT_EQ(h.trp, c.want.trp);
        EXPECT_EQ(r.position(), c.bits.bits());
    }
    // Continuous presence: SSBI is read and the header refused.
    SliceHeaderArgs cpm = sliceArgs(176, 144, 0);
    cpm.cpmInForce = 1;
    FixtureReader r(BitString()(kSync)("1").put(3, 4));
    SliceHeader h;
    EXPECT_EQ(h263GetSliceHeader(&r.br, &r.err, &cpm, &h, &r.status), 1);
    // The four bits after the first separator must be in the header although the call returned 1.
    EXPECT_EQ(h.ssbi, 3);
}

// Both maxima belong to a size class, not to the picture itself: 112 x 80 gets 47 and 7 just as
// 128 x 96 does. 176 x 176 has 121 macroblocks, too many for the class that ends at 98, and moves
// up to 9 bits and 395. With RRU, 176 x 144 is 5.5 x 4.5 blocks, rounded up to 6 * 5 = 30, hence
// 29 and 5.
TEST(SliceFieldWidths, FromMacroblockCountAndWidth)
{
    struct Case {
        int width, height, rru;
        int mbaBits, mbaMax, swiBits, swiMax;
    };
    const Case cases[] = {
        {128, 96, 0, 6, 47, 4, 7},
        {176, 144, 0, 7, 98, 4, 10},
        {176, 208, 0, 9, 395, 4, 10},
        {176, 176, 0, 9, 395, 4, 10},
        {352, 288, 0, 9, 395, 5, 21},
        {352, 416, 0, 11, 1583, 5, 21},
        {704, 576, 0, 11, 1583, 6, 43},
        {1408, 1152, 0, 13, 6335, 7, 87},
        {2048, 1152, 0, 14, 9215, 7, 127},
        {112, 80, 0, 6, 47, 4, 7},
        // With RRU the count is of 32 x 32 blocks.
        {176, 144, 1, 6, 29, 3, 5},
        {352, 288, 1, 7, 98, 4, 10},
        {704, 576, 1, 9, 395, 5, 21},
        {2048, 1152, 1, 12, 2303, 6, 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " rru " << c.rru);
        // No row expects -1, so an output left unwritten fails the comparison.
        int32_t mb = -1, mm = -1, sb = -1, sm = -1;
        h263SliceFieldWidths(c.width, c.height, c.rru, &mb, &mm, &sb, &sm);
        EXPECT_EQ(mb, c.mbaBits);
        EXPECT_EQ(mm, c.mbaMax);
        EXPECT_EQ(sb, c.swiBits);
        EXPECT_EQ(sm, c.swiMax);
    }
    int32_t mb = -1, mm = -1, sb = -1, sm = -1;
    // 2048 is the widest size that has a class; beyond it mb must still read -1 afterwards.
    h263SliceFieldWidths(2064, 64, 0, &mb, &mm, &sb, &sm);
    EXPECT_EQ(mb, -1);
    EXPECT_EQ(h263SizeClass(2049), -1);
    // A size between two classes goes to the upper one.
    EXPECT_EQ(h263SizeClass(177), 2);
}

} // namespace
