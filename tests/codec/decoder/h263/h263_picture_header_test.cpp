/*
 * Checks the readers for the picture header and for the supplemental data (PSUPP) behind it, on
 * headers put together field by field. The builders write a legal beginning and the tests append
 * the fields that the chosen options call for, in the order the reader takes them. A result of 0
 * means read, 1 refused, and -3 that the data ended inside the header. The refusal tables mostly
 * change one field at a time, so that a failure points at one rule.
 */
#include "codec/decoder/h263/h263_picture_header.h"
#include "codec/decoder/h263/vlc_util.h"
#include "tests/codec/decoder/bit_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using mwktest::BitString;
using mwktest::FixtureReader;

namespace
{

const char* const kPsc = "0000 0000 0000 0000 1000 00";

// The two parameters stand for options that an earlier header switched on. A header with UFEP 0
// does not repeat them, yet they decide which fields follow.
HeaderReadArgs readArgs(int customClock = 0, int rps = 0)
{
    return HeaderReadArgs{0, customClock, 0, rps, bitOps.flush, bitOps.get, bitOps.show};
}

// A plain PTYPE header: PSC, TR, PTYPE, PQUANT, CPM 0 [TRB, DBQUANT].
BitString plain(int tr, int format, int type, int umv, int sac, int ap, int pb, int pquant)
{
    // Stops after CPM: TRB and DBQUANT are left to the caller when `pb` is 1, and so is PEI.
    BitString s;
    s(kPsc).put(tr, 8)("10 000").put(format, 3).put(type, 1).put(umv, 1).put(sac, 1).put(ap, 1);
    s.put(pb, 1).put(pquant, 5)("0");
    return s;
}

// PLUSPTYPE with UFEP 1: OPPTYPE bits in order custom PCF, UMV, SAC, AP, AIC, DF, SS, RPS, ISD,
// AIV, MQ (11 characters), then MPPTYPE.
BitString plus(int tr, int format, const char* opp, int type, const char* rprRruRtype)
{
    // Also stops after CPM. Format 6 obliges the caller to append the custom size, and flags such
    // as the custom clock, UMV, SS and RPS each need their own field as well.
    BitString s;
    s(kPsc).put(tr, 8)("10 000 111 001").put(format, 3)(opp)("1000").put(type, 3)(rprRruRtype);
    s("001")("0"); // CPM 0
    return s;
}

// The reader, its error word and its status live only for this call, so tests see just the result
// and the header.
int read(const BitString& s, H263PictureHeader* h, HeaderReadArgs args = readArgs())
{
    FixtureReader r(s);
    return h263GetPictureHeader(&r.br, &r.err, &args, h, &r.status);
}

TEST(PictureHeader, PlainHeaders)
{
    H263PictureHeader h;
    ASSERT_EQ(read(BitString(plain(17, 2, 0, 0, 0, 0, 0, 12))("0"), &h), 0);
    EXPECT_EQ(h.tr, 17);
    EXPECT_EQ(h.width, 176);
    EXPECT_EQ(h.height, 144);
    EXPECT_EQ(h.pictureType, 0);
    EXPECT_EQ(h.pquant, 12);
    // The start code has 22 bits, TR 8 and PTYPE 13, so PQUANT begins at bit 43. With its 5 bits
    // and CPM the header takes 49; the PEI bit that was appended is not counted and is left for
    // h263GetSei.
    EXPECT_EQ(h.pquantBitPosition, 22 + 8 + 13);
    EXPECT_EQ(h.bitsRead, 22 + 8 + 13 + 5 + 1);
    EXPECT_EQ(h.clockNumerator, 3003);
    EXPECT_EQ(h.clockDenominator, 100);

    // PB: the PB bit turns a P picture into type 8, and TRB and DBQUANT follow CPM.
    ASSERT_EQ(read(BitString(plain(3, 3, 1, 1, 0, 1, 1, 7)).put(5, 3).put(2, 2), &h), 0);
    EXPECT_EQ(h.pictureType, 8);
    EXPECT_EQ(h.umv, 1);
    EXPECT_EQ(h.ap, 1);
    EXPECT_EQ(h.trb, 5);
    EXPECT_EQ(h.dbquant, 2);
    EXPECT_EQ(h.width, 352);

    struct Refused {
        const char* name;
        BitString bits;
    };
    // The last two are spelled out because plain() fixes the first two PTYPE bits at 10. Their
    // remaining fields are legal.
    const Refused refused[] = {
        {"PB on an I picture", BitString(plain(3, 2, 0, 0, 0, 0, 1, 7)).put(5, 3).put(2, 2)},
        {"format 0", plain(3, 0, 0, 0, 0, 0, 0, 7)},
        {"format 6", plain(3, 6, 0, 0, 0, 0, 0, 7)},
        {"PQUANT 0", plain(3, 2, 0, 0, 0, 0, 0, 0)},
        {"TRB 0", BitString(plain(3, 2, 1, 0, 0, 0, 1, 7)).put(0, 3).put(2, 2)},
        {"PTYPE 0 0", BitString()(kPsc).put(3, 8)("00 000 010 00000 00111 0")},
        {"PTYPE 1 1", BitString()(kPsc).put(3, 8)("11 000 010 00000 00111 0")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bits, &h), 1);
    }
    // Data that ends inside the header is a reader failure.
    EXPECT_EQ(read(BitString()(kPsc).put(3, 8)("10"), &h), -3);
}

TEST(PictureHeader, PlusPtypeHeaders)
{
    H263PictureHeader h;
    // Custom 176 x 208, PAR 12:11, custom clock 1800000 / (60 x 1001), UMV with UUI 01, SS with
    // rectangular slices, RPS with RPSMF 5 and TRP 300, MQ and AIC, rounding type 1.
    BitString s = plus(200, 6, "1 1 0 1 1 1 1 1 0 0 1", 1, "0 0 1");
    // The field widths and their order have to match the flags above exactly, since one missing
    // bit shifts everything behind it. PAR code 2 is 12:11, (43 + 1) * 4 = 176 and 52 * 4 = 208.
    s.put(2, 4).put(43, 9)("1").put(52, 9); // CPFMT
    s("1").put(60, 7);                      // CPCFC
    // ETR supplies the two bits above the 8-bit TR: 200 + 3 * 256 = 968.
    s.put(3, 2);                            // ETR
    s("01");                                // UUI
    s("10");                                // SSS
    s.put(5, 3);                            // RPSMF
    s("1").put(300, 10)("01");              // TRPI, TRP, BCI
    s.put(9, 5);                            // PQUANT
    ASSERT_EQ(read(s, &h), 0);
    EXPECT_EQ(h.plusPtype, 1);
    EXPECT_EQ(h.ufep, 1);
    EXPECT_EQ(h.customFormat, 1);
    EXPECT_EQ(h.width, 176);
    EXPECT_EQ(h.height, 208);
    EXPECT_EQ(h.parWidth, 12);
    EXPECT_EQ(h.parHeight, 11);
    EXPECT_EQ(h.customClock, 1);
    EXPECT_EQ(h.clockNumerator, 1800000);
    EXPECT_EQ(h.clockDenominator, 60 * 1001);
    EXPECT_EQ(h.tr, 200 + (3 << 8));
    EXPECT_EQ(h.umv, 1);
    EXPECT_EQ(h.uui, 0);
    EXPECT_EQ(h.ap, 1);
    EXPECT_EQ(h.aic, 1);
    EXPECT_EQ(h.df, 1);
    EXPECT_EQ(h.ss, 1);
    EXPECT_EQ(h.rectangularSlices, 1);
    EXPECT_EQ(h.arbitrarySliceOrder, 0);
    EXPECT_EQ(h.rps, 1);
    EXPECT_EQ(h.rpsMessageMode, 1);
    EXPECT_EQ(h.trpi, 1);
    EXPECT_EQ(h.trp, 300);
    EXPECT_EQ(h.mq, 1);
    EXPECT_EQ(h.pictureType, 1);
    EXPECT_EQ(h.roundingType, 1);
    EXPECT_EQ(h.pquant, 9);

    // UFEP 0 carries only MPPTYPE; with RPS in force TRPI and BCI follow.
    BitString u;
    u(kPsc).put(9, 8)("10 000 111 000").put(1, 3)("0 0 0")("001")("0")("0")("01").put(4, 5);
    // `h` still holds the previous header with a width of 176, so the 0 below shows that the
    // reader clears what a header does not carry.
    ASSERT_EQ(read(u, &h, readArgs(0, 1)), 0);
    EXPECT_EQ(h.ufep, 0);
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.trpi, 0);
    EXPECT_EQ(h.pquant, 4);

    // Improved PB with a custom clock in force: a 5-bit TRB.
    BitString m;
    m(kPsc).put(9, 8)("10 000 111 000").put(2, 3)("0 0 0")("001")("0").put(2, 2).put(4, 5);
    // 17 does not fit the 3-bit TRB of a plain header, so a reader that took the short form would
    // give another value here.
    m.put(17, 5).put(1, 2);
    ASSERT_EQ(read(m, &h, readArgs(1, 0)), 0);
    EXPECT_EQ(h.pictureType, 2);
    EXPECT_EQ(h.tr, 9 + (2 << 8));
    EXPECT_EQ(h.trb, 17);

    struct Refused {
        const char* name;
        BitString bits;
    };
    // PHI is the height in units of 4, and 288, or 1152 lines, is the largest accepted; 289 is one
    // step too far. The two wrong end markers are written by hand because plus() writes the right
    // ones.
    const Refused refused[] = {
        {"UFEP 2", BitString()(kPsc).put(9, 8)("10 000 111 010")},
        {"OPPTYPE format 0", plus(1, 0, "00000000000", 0, "000")},
        {"OPPTYPE format 7", plus(1, 7, "00000000000", 0, "000")},
        {"OPPTYPE end not 1000", BitString()(kPsc)
                                     .put(1, 8)("10 000 111 001 010 00000000000 1001 000 000 001 0")
                                     .put(4, 5)},
        {"MPPTYPE end not 001", BitString()(kPsc)
                                    .put(1, 8)("10 000 111 001 010 00000000000 1000 000 000 011 0")
                                    .put(4, 5)},
        {"picture type 6", plus(1, 2, "00000000000", 6, "000")},
        {"SAC with UMV", plus(1, 2, "0 1 1 0 0 0 0 0 0 0 0", 1, "000")},
        {"SAC with MQ", plus(1, 2, "0 0 1 0 0 0 0 0 0 0 1", 1, "000")},
        {"RRU in an I picture", plus(1, 2, "00000000000", 0, "0 1 0")},
        {"RPR", BitString(plus(1, 2, "00000000000", 1, "1 0 0")).put(4, 5)},
        {"ISD without rectangular slices",
         BitString(plus(1, 2, "0 0 0 0 0 0 1 0 1 0 0", 1, "000"))("00").put(4, 5)},
        {"UUI 00", BitString(plus(1, 2, "0 1 0 0 0 0 0 0 0 0 0", 1, "000"))("00").put(4, 5)},
        {"RPSMF 3", BitString(plus(1, 2, "0 0 0 0 0 0 0 1 0 0 0", 1, "000")).put(3, 3)},
        {"BCI 1",
         BitString(plus(1, 2, "0 0 0 0 0 0 0 1 0 0 0", 1, "000")).put(4, 3)("0")("1").put(4, 5)},
        {"PAR 0",
         BitString(plus(1, 6, "00000000000", 1, "000")).put(0, 4).put(43, 9)("1").put(36, 9)},
        {"PHI 0",
         BitString(plus(1, 6, "00000000000", 1, "000")).put(1, 4).put(43, 9)("1").put(0, 9)},
        {"PHI 289",
         BitString(plus(1, 6, "00000000000", 1, "000")).put(1, 4).put(43, 9)("1").put(289, 9)},
        {"CPFMT marker 0",
         BitString(plus(1, 6, "00000000000", 1, "000")).put(1, 4).put(43, 9)("0").put(36, 9)},
        {"extended PAR 0", BitString(plus(1, 6, "00000000000", 1, "000"))
                               .put(15, 4)
                               .put(43, 9)("1")
                               .put(36, 9)
                               .put(0, 8)
                               .put(3, 8)},
        {"clock divisor 0",
         BitString(plus(1, 2, "1 0 0 0 0 0 0 0 0 0 0", 1, "000"))("1").put(0, 7)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Several entries stop right at the bad field. The 16 extra ones keep the reader from
        // running out of data, which would give -3 and hide the refusal.
        EXPECT_EQ(read(BitString(c.bits).put(0xFFFF, 16), &h), 1);
    }
}

// PSUPP functions: PEI 1, FTYPE, DSIZE, then each byte behind a PEI of 1.
void sei(BitString& s, int ftype, const std::vector<int>& bytes)
{
    // DSIZE has 4 bits, so `bytes` may hold at most 15. The caller writes the PEI of 0 that ends
    // PSUPP, after the last function.
    s("1").put(ftype, 4).put(int(bytes.size()), 4);
    for (int b : bytes) s("1").put(b, 8);
}

// `expected` is the layer count a layer message has to agree with; -1 accepts any count from 2 up.
// `status` is copied out only if asked for, because the reader is local.
int readSei(const BitString& s, int plusPtype, int expected, SeiInfo* info,
            uint32_t* status = nullptr)
{
    FixtureReader r(s);
    const int result = h263GetSei(&r.br, &r.err, plusPtype, expected, info, &r.status);
    if (status) *status = r.status;
    return result;
}

// Runs every pair of type and size under both kinds of header. A pair that is not handled is an
// error behind PLUSPTYPE, while behind a plain PTYPE it ends the reading quietly with result 0.
// Type 14 has its own tests below, as its outcome depends on the data.
TEST(Sei, FunctionsByType)
{
    struct Case {
        int ftype;
        int dsize;
        bool handled;
    };
    const Case cases[] = {
        {0, 0, false},  {1, 0, true},   {1, 1, false},  {2, 0, true},    {2, 1, false},
        {3, 4, true},   {3, 3, false},  {5, 4, true},   {8, 4, true},    {11, 4, true},
        {4, 8, true},   {7, 8, true},   {7, 4, false},  {6, 4, true},    {6, 5, false},
        {12, 1, true},  {12, 9, true},  {12, 0, false}, {12, 10, false}, {13, 1, true},
        {13, 2, false}, {15, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "FTYPE " << c.ftype << " DSIZE " << c.dsize);
        for (int plusPtype : {0, 1}) {
            BitString s;
            sei(s, c.ftype, std::vector<int>(c.dsize, 0x55));
            sei(s, 2, {}); // a full freeze after it shows whether reading went on
            s("0");
            SeiInfo info;
            uint32_t status;
            const int result = readSei(s, plusPtype, -1, &info, &status);
            if (c.handled) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(info.fullFreeze, 1);
            } else if (plusPtype) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(status, DEC_STATUS_DAMAGED);
            } else {
                EXPECT_EQ(result, 0); // the rest of PSUPP is skipped
                EXPECT_EQ(info.fullFreeze, 0);
            }
        }
    }
}

TEST(Sei, SnapshotLayerAndExtendedType)
{
    SeiInfo info;
    BitString s;
    sei(s, 6, {1, 2, 3, 4});
    sei(s, 14, {0x00, 'S', 's', 42});
    sei(s, 14, {0x00, 'S', 'l', 0x13});
    sei(s, 15, {});
    // Type 0 alone is refused behind PLUSPTYPE, as the table above shows, so the result of 0
    // proves that it is passed over here.
    sei(s, 0, {}); // read and ignored after the extended type
    s("0");
    ASSERT_EQ(readSei(s, 1, 3, &info), 0);
    EXPECT_EQ(info.snapshot, 1);
    EXPECT_EQ(info.snapshotId, 0x04030201u);
    EXPECT_EQ(info.snapshotLevel, 42);
    EXPECT_EQ(info.layer, 1);
    EXPECT_EQ(info.layerCount, 3);

    // A layer count below 2, or one that differs from the expected count, is not handled.
    for (auto [byte, expected] : {std::pair{0x01, -1}, {0x13, 2}}) {
        BitString t;
        sei(t, 14, {0x00, 'S', 'l', byte});
        t("0");
        EXPECT_EQ(readSei(t, 1, expected, &info), 1);
    }
    // A PSUPP without functions shows the defaults: no layer is -1, and no snapshot level is 0xFF.
    SeiInfo none;
    EXPECT_EQ(readSei(BitString()("0"), 1, -1, &none), 0);
    EXPECT_EQ(none.layer, -1);
    EXPECT_EQ(none.layerCount, 0);
    EXPECT_EQ(none.snapshotLevel, 0xFF);
    // A PEI of 0 inside a function's data.
    BitString bad;
    // The function announces 4 bytes, but a PEI of 0 comes after the first. This is refused even
    // behind a plain PTYPE, where an unknown function would merely be skipped.
    bad("1").put(3, 4).put(4, 4)("1").put(1, 8)("0");
    uint32_t status;
    EXPECT_EQ(readSei(bad, 0, -1, &none, &status), 1);
    EXPECT_EQ(status, DEC_STATUS_DAMAGED);
}

// The picture-message rule read as one conjunction: not handled exactly when MTYPE is 0 or above
// 5, and EBIT is nonzero, and CONT is 1 or DSIZE is 1.
TEST(Sei, PictureMessageTruthTable)
{
    for (int mtype : {0, 3, 7})
        for (int ebit : {0, 3})
            for (int cont : {0, 1})
                for (int dsize : {1, 4}) {
                    SCOPED_TRACE(::testing::Message() << "MTYPE " << mtype << " EBIT " << ebit
                                                      << " CONT " << cont << " DSIZE " << dsize);
                    const bool refused =
                        (mtype == 0 || mtype > 5) && ebit != 0 && (cont == 1 || dsize == 1);
                    BitString s;
                    // CONT is the top bit, EBIT the next three and MTYPE the low four: CONT 1,
                    // EBIT 3 and MTYPE 7 give 0xB7. The same byte with CONT 0 is refused only when
                    // DSIZE is 1.
                    std::vector<int> bytes = {cont << 7 | ebit << 4 | mtype};
                    // The filler starts with 'Y', so a message of type 0 is not taken for one of
                    // the "Ss" or "Sl" messages.
                    for (int i = 1; i < dsize; ++i) bytes.push_back('X' + i);
                    sei(s, 14, bytes);
                    // A continued message is completed by a last part of the same type.
                    if (cont) sei(s, 14, {mtype, 'Q'});
                    s("0");
                    SeiInfo info;
                    EXPECT_EQ(readSei(s, 1, -1, &info), refused ? 1 : 0);
                }
    // Our encoder's own messages: the layer message and its header repetition.
    BitString own;
    sei(own, 14, {0x00, 'S', 'l', 0x23});
    // 0x57 is EBIT 5 and MTYPE 7. Three data bytes give a repetition of 5, with the first of them
    // at index 2. EBIT 5 leaves 8 - 5 = 3 valid bits in the last byte.
    sei(own, 14, {0x57, 0xAB, 0xCD, 0xE0});
    own("0");
    SeiInfo info;
    ASSERT_EQ(readSei(own, 1, -1, &info), 0);
    EXPECT_EQ(info.layer, 2);
    EXPECT_EQ(info.layerCount, 3);
    EXPECT_EQ(info.repetitionBytes, 5);
    EXPECT_EQ(info.repetition[2], 0xAB);
    EXPECT_EQ(info.repetitionLastBits, 3);
    // A continuation that PSUPP ends, or a continuation of another type.
    BitString open;
    // 0x83 is type 3 with CONT set, so another part of type 3 has to follow. Here PSUPP ends
    // instead, and in the case after it a part of type 4 arrives.
    sei(open, 14, {0x83, 1});
    open("0");
    EXPECT_EQ(readSei(open, 1, -1, &info), 1);
    BitString other;
    sei(other, 14, {0x83, 1});
    sei(other, 14, {0x04, 1});
    other("0");
    EXPECT_EQ(readSei(other, 1, -1, &info), 1);
}

// A repetition longer than the buffer is cut and flagged, not refused, so a long message does not
// cost the picture.
TEST(Sei, RepetitionBufferIsCapped)
{
    BitString s;
    // Each part uses the largest DSIZE, 15, for one type byte and 14 data bytes. Four of them and
    // the closing part carry 57 data bytes, more than the buffer takes.
    for (int i = 0; i < 4; ++i) sei(s, 14, {0x87, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    sei(s, 14, {0x07, 1});
    s("0");
    SeiInfo info;
    ASSERT_EQ(readSei(s, 1, -1, &info), 0);
    EXPECT_EQ(info.repetitionBytes, kSeiRepetitionBytes);
    EXPECT_EQ(info.repetitionTruncated, 1);
    // With EBIT 0 in the closing part, all 8 bits of the last byte count.
    EXPECT_EQ(info.repetitionLastBits, 8);
}

} // namespace
