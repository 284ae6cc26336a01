// The MPEG-4 syntax writer swept through the decoder's MPEG-4 readers: every coefficient code
// and escape, dct_dc_size 0 to 12, vectors at fcode 1 to 3, macroblock headers with dquant, the
// stream headers and their edge cases.
#include "codec/encoder/bitstream/m4_writer.h"

#include "codec/common/m4_vlc_tables.h"
#include "codec/common/scan_tables.h"
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/m4/m4_headers.h"
#include "codec/decoder/m4/m4_vlc.h"
#include "codec/encoder/bitstream/bitstream.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/enc_context.h"
#include "tests/codec/encoder/bitstream/m4_writer_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using mwktest::M4WriterRig;

// Holds the bytes together with the bit reader that points into them, so data must not be resized
// while br is in use. err and status collect what the decoder functions report.
struct Reader {
    explicit Reader(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        bitsInit(&br, data.data(), uint32_t(data.size()));
    }
    std::vector<uint8_t> data;
    BitBuffer br{};
    uint16_t err = 0;
    uint32_t status = 0;
};

TEST(M4Writer, EveryCoefficientEventRoundTrips)
{
    // The values straddle the limits of the tables. For run 0 and LAST 0 the inter table ends at
    // level 12 and the intra table at 27, so 13 and 28 need an escape. Escape 1 subtracts that
    // limit once, which reaches 54 for intra, so 55 has to go another way. 2047 is the largest
    // magnitude tried.
    const int levels[] = {1,  2,  3,  4,  5,  8,  9,   12,  13,  15,   20,
                          27, 28, 29, 40, 55, 56, 127, 128, 255, 1000, 2047};
    int modeCount[4] = {};
    for (int intra = 0; intra < 2; ++intra)
        for (int last = 0; last < 2; ++last)
            for (int run = 0; run < 63 + last; ++run)
                for (int level : levels)
                    for (int sign : {1, -1}) {
                        // One event, followed by LAST 1 RUN 0 LEVEL 1 when it is not the last.
                        int32_t block[64] = {};
                        const int first = 0;
                        block[kZigzagScan[first + run]] = sign * level;
                        if (!last) block[kZigzagScan[first + run + 1]] = 1;
                        M4WriterRig rig;
                        // The 1 before the scan table makes intra blocks start at scan position 0
                        // too, so both kinds share the same run. With 0, as at the end of this
                        // test, an intra block starts at position 1.
                        const int bits = m4PutBlockVlc(rig.bs, intra ? MB_INTRA : MB_INTER, block,
                                                       0, 1, kZigzagScan);
                        ASSERT_GT(bits, 0);
                        Reader r(rig.bytes());
                        // Which code carried the event: table, escape 1, 2 or 3.
                        // A short code fills less than two bytes.
                        const uint32_t head =
                            (uint32_t(r.data[0]) << 8) | (r.data.size() > 1 ? r.data[1] : 0u);
                        // The escape prefix is the seven bits 0000011, which is 3. A following 0
                        // means escape 1, 10 escape 2 and 11 escape 3. Inter level 15 at run 0
                        // starts with 00000110 and so counts as escape 1.
                        if ((head >> 9) != 3)
                            ++modeCount[0];
                        else
                            ++modeCount[((head >> 8) & 1) == 0 ? 1 : ((head >> 7) & 1) ? 3 : 2];
                        // Left unset on purpose of the comparison below: the reader has to fill in
                        // the zeros as well as the coded levels.
                        int32_t got[64];
                        const int result =
                            intra ? tcoefGetM4Block(&r.br, &r.err, first, got, &r.status)
                                  : tcoefGetM4InterBlock(&r.br, &r.err, first, got, &r.status);
                        ASSERT_EQ(result, 0) << intra << last << " " << run << " " << level;
                        ASSERT_EQ(std::memcmp(got, block, sizeof block), 0)
                            << intra << last << " " << run << " " << level;
                        // The reader must stop exactly where the writer did, before the zero
                        // padding of the last byte.
                        ASSERT_EQ(bitsPosition(&r.br), uint32_t(bits));
                    }
    // Shows that the sweep really went through the table and the three escapes, instead of passing
    // on one route alone.
    for (int m = 0; m < 4; ++m) EXPECT_GT(modeCount[m], 100) << m;

    // Intra blocks from position 1 leave the DC alone; a zero block writes nothing.
    M4WriterRig rig;
    int32_t block[64] = {};
    block[0] = 99;
    EXPECT_EQ(m4PutBlockVlc(rig.bs, MB_INTRA, block, 0, 0, kZigzagScan), 0);
    block[kZigzagScan[1]] = 2;
    // The expected length is the table code plus one sign bit.
    EXPECT_EQ(m4PutBlockVlc(rig.bs, MB_INTRA, block, 0, 0, kZigzagScan),
              int(std::strlen(kM4IntraTcoef[67 + 1].bits)) + 1); // LAST 1 RUN 0 LEVEL 2
}

TEST(M4Writer, TableCodesAndEscapePrefixes)
{
    struct Case {
        const char* name;
        bool intra;
        int last, run, level;
        std::string expect; // the event with its sign bit 0
    };
    const Case cases[] = {
        // Inter LAST 0 RUN 0 LEVEL 15: escape mode 1 with the code of level 3.
        {"inter escape 1", false, 0, 0, 15,
         "0000011"
         "0"
         "010101"
         "0"},
        {"inter table", false, 0, 0, 12,
         "00000100000"
         "0"},
        {"intra table", true, 0, 0, 27,
         "000001010010"
         "0"},
    };
    for (const Case& c : cases) {
        M4WriterRig rig;
        int32_t block[64] = {};
        block[kZigzagScan[c.run]] = c.level;
        // The second coefficient turns the tested event into a LAST 0 event.
        if (!c.last) block[kZigzagScan[c.run + 1]] = 1;
        const int bits =
            m4PutBlockVlc(rig.bs, c.intra ? MB_INTRA : MB_INTER, block, 0, 1, kZigzagScan);
        // Strictly greater where a closing coefficient follows, because its code comes after the
        // expected bits.
        ASSERT_GT(bits, int(c.expect.size())) << c.name;
        EXPECT_EQ(rig.bitString().substr(0, c.expect.size()), c.expect) << c.name;
    }
    // The single-event writers: nothing without a code, the prefixes with one.
    M4WriterRig rig;
    // Arguments are run, level and LAST. Level 13 is one past the inter limit of 12, and run 15
    // has no intra code at level 1, so the result is 0 and the stream stays empty.
    EXPECT_EQ(m4PutVlcInter(rig.bs, 0, 13, 0, M4_ESC_NONE), 0);
    EXPECT_EQ(m4PutVlcIntra(rig.bs, 15, 1, 0, M4_ESC_NONE), 0);
    EXPECT_EQ(rig.bitString(), "");
    // 8 prefix bits and the 6-bit code of level 3. The sign is not part of this call, whereas the
    // block writer above adds it.
    EXPECT_EQ(m4PutVlcInter(rig.bs, 0, 3, 0, M4_ESC_LEVEL), 8 + 6);
    EXPECT_EQ(m4PutVlcIntra(rig.bs, 0, 1, 0, M4_ESC_RUN), 9 + 2);
    EXPECT_EQ(rig.bitString(), "00000110"
                               "010101"
                               "000001110"
                               "10");
}

// The reversible codes: the table codes with their sign, nothing outside the table, and the
// 30-bit escape that carries the magnitude and ends with 0000 and the sign.
TEST(M4Writer, ReversibleCodesAndEscape)
{
    M4WriterRig rig;
    // Three bits is the bare code; the sign is again left out, as the bit string below shows.
    EXPECT_EQ(m4PutRvlcInter(rig.bs, 0, 1, 0), 3);
    EXPECT_EQ(m4PutRvlcIntra(rig.bs, 0, 2, 0), 3);
    EXPECT_EQ(m4PutRvlcInter(rig.bs, 0, 28, 0), 0); // past the table's reach
    EXPECT_EQ(m4PutRvlcIntra(rig.bs, 45, 1, 1), 0);
    EXPECT_EQ(rig.bitString(), "110"
                               "111");
    // The runs count from the first coded position, so intra run 45 lands on scan position 46. The
    // escape parts add up to 5 + 1 + 6 + 1 + 11 + 1 + 4 + 1 = 30 bits.
    struct Case {
        const char* name;
        bool intra;
        int run, level; // one event, LAST 1
        std::string expect;
    };
    const Case cases[] = {
        {"table, negative", false, 0, -1,
         "1011"
         "1"},
        {"escape, level", false, 0, 28,
         "00001"
         "1"
         "000000"
         "1"
         "00000011100"
         "1"
         "0000"
         "0"},
        {"escape, run, negative", true, 45, -3,
         "00001"
         "1"
         "101101"
         "1"
         "00000000011"
         "1"
         "0000"
         "1"},
    };
    for (const Case& c : cases) {
        M4WriterRig r;
        int32_t block[64] = {};
        const int first = c.intra ? 1 : 0;
        block[kZigzagScan[first + c.run]] = c.level;
        const int bits =
            m4PutBlockRvlc(r.bs, c.intra ? MB_INTRA : MB_INTER, block, 0, 0, kZigzagScan);
        EXPECT_EQ(bits, int(c.expect.size())) << c.name;
        EXPECT_EQ(r.bitString(), c.expect) << c.name;
    }
    // The table decodes from either end: no codeword begins or ends another.
    for (const M4RvlcCode& c : kM4RvlcCodes) {
        const std::string w = c.bits;
        for (const M4RvlcCode& d : kM4RvlcCodes) {
            const std::string v = d.bits;
            // A longer code cannot be a prefix or suffix of a shorter one. The pair is still
            // covered, because the loops also visit it with the roles swapped.
            if (&c == &d || v.size() < w.size()) continue;
            EXPECT_NE(v.substr(0, w.size()), w) << v;
            // The suffix check is the one that backward decoding rests on.
            EXPECT_NE(v.substr(v.size() - w.size()), w) << v;
        }
    }
}

TEST(M4Writer, IntraDcRoundTrips)
{
    for (int luma = 0; luma < 2; ++luma)
        for (int d = -4095; d <= 4095; ++d) {
            M4WriterRig rig;
            const int bits = m4PutIntraDc(rig.bs, d, luma);
            ASSERT_GT(bits, 0);
            Reader r(rig.bytes());
            int32_t got;
            // The reader picks its size table by block number: 0 is a luma block, 4 a chroma
            // block.
            ASSERT_EQ(vlcGetIntraDc(&r.br, &r.err, luma ? 0 : 4, &got, &r.status), 0) << d;
            ASSERT_EQ(got, d);
            ASSERT_EQ(bitsPosition(&r.br), uint32_t(bits));
        }
    M4WriterRig rig;
    // Magnitude 5 needs size 3, whose luma code is 010. A negative value is sent as the inverted
    // bits of its magnitude, so 101 becomes 010.
    EXPECT_EQ(m4PutIntraDc(rig.bs, -5, 1), 6);
    EXPECT_EQ(rig.bitString(), "010"
                               "010");
    M4WriterRig big;
    // 300 lies between 256 and 511, so the size is 9: an 8-bit size code, 9 value bits and a
    // marker bit, which sizes above 8 require.
    EXPECT_EQ(m4PutIntraDc(big.bs, 300, 1), 8 + 9 + 1);
    EXPECT_EQ(big.bitString().back(), '1');
    // 4096 would need size 13, so the writer refuses it in either sign.
    EXPECT_EQ(m4PutIntraDc(big.bs, 4096, 1), -1);
    EXPECT_EQ(m4PutIntraDc(big.bs, -4096, 0), -1);
}

TEST(M4Writer, VectorsAtFcodes1To3)
{
    for (uint32_t fcode = 1; fcode <= 3; ++fcode) {
        const int f = 1 << (fcode - 1);
        const int range = 32 * f;
        // Goes five steps past the range on both sides, so that the writer has to wrap. At fcode 1
        // the range is 32, and a difference of 34 is the same as -30.
        for (int c = -range - 5; c < range + 5; ++c) {
            M4WriterRig rig;
            rig.ctx.fCode = fcode;
            const int32_t x[4] = {c, 0, 0, 0}, y[4] = {-c, 0, 0, 0};
            const int bits = m4PutMvs(&rig.ctx, 0, x, y, range, 0);
            ASSERT_GT(bits, 0);
            Reader r(rig.bytes());
            int32_t gx, gy;
            ASSERT_EQ(vlcGetMvdFcode(&r.br, &r.err, int32_t(fcode), &gx, &r.status), 0);
            ASSERT_EQ(vlcGetMvdFcode(&r.br, &r.err, int32_t(fcode), &gy, &r.status), 0);
            auto wrap = [range](int v) {
                while (v < -range) v += 2 * range;
                while (v > range - 1) v -= 2 * range;
                return v;
            };
            // The reader gives the difference as coded: equal to c modulo the range.
            ASSERT_EQ(wrap(gx / 5), wrap(c)) << fcode << " " << c;
            ASSERT_EQ(wrap(gy / 5), wrap(-c)) << fcode << " " << c;
            ASSERT_EQ(bitsPosition(&r.br), uint32_t(bits));
        }
    }
    // fcode 2: -3 half-pels is motion code 2 (the code of 62) with residual 0.
    M4WriterRig rig;
    rig.ctx.fCode = 2;
    const int32_t x[4] = {-3}, y[4] = {0};
    // Magnitude 3 gives (3 - 1) / 2 + 1 = 2 with remainder 0. The bits are the code 001, the sign
    // 1 and the residual 0, then a single 1 for the zero y component.
    m4PutMvs(&rig.ctx, 0, x, y, 64, 0);
    EXPECT_EQ(rig.bitString(), "001"
                               "1"
                               "0"
                               "1");
}

TEST(M4Writer, MacroblockHeadersRoundTrip)
{
    for (int pictureType = 0; pictureType < 2; ++pictureType)
        for (int mbType : {MB_INTER, MB_INTER_Q, MB_INTER4V, MB_INTRA, MB_INTRA_Q})
            for (uint32_t cbp = 0; cbp < 64; ++cbp)
                for (int dquant : {-2, -1, 1, 2}) {
                    if (pictureType == 0 && mbType < MB_INTRA) continue;
                    const bool q = mbType == MB_INTER_Q || mbType == MB_INTRA_Q;
                    // A type without a quantiser change ignores dquant, so it runs once instead of
                    // four times.
                    if (!q && dquant != 1) continue;
                    // Tying the flag to a bit of cbp covers both of its values without another
                    // loop.
                    const int acPred = int(cbp & 1);
                    M4WriterRig rig;
                    rig.ctx.pictureType = uint8_t(pictureType);
                    const int bits = m4PutMbHeader(&rig.ctx, mbType, 0, cbp, dquant, acPred);
                    ASSERT_GT(bits, 0);
                    int32_t zero[4] = {};
                    // The inter header reader goes on to the motion vectors, so an inter
                    // macroblock needs some behind its header: one pair, or four for MB_INTER4V.
                    if (pictureType == 1 && mbType < MB_INTRA)
                        m4PutMvs(&rig.ctx, mbType == MB_INTER4V ? MVS_FOUR_VECTORS : 0, zero, zero,
                                 32, 0);
                    Reader r(rig.bytes());
                    if (pictureType == 0) {
                        IntraMbHeaderArgs args{0, 10, 0, 1};
                        IntraMbHeader h;
                        ASSERT_EQ(mbGetIntraHeader(&r.br, &r.err, &args, &h, &r.status), 0);
                        EXPECT_EQ(h.mbType, mbType);
                        // The low two bits of cbp are the chroma blocks and the upper four the
                        // luma blocks: 45 splits into cbpc 1 and cbpy 11.
                        EXPECT_EQ(uint32_t(h.cbpc), cbp & 3);
                        EXPECT_EQ(uint32_t(h.cbpy), cbp >> 2);
                        EXPECT_EQ(h.acPred, acPred);
                        // The reader starts from quantiser 10, so dquant -2 has to come out as 8.
                        EXPECT_EQ(h.quant, q ? 10 + dquant : 10);
                    } else {
                        InterMbHeaderArgs args{};
                        args.pictureType = 1;
                        args.fourMvAllowed = 1;
                        args.isMpeg4 = 1;
                        args.fcode = 1;
                        args.quant = 10;
                        InterMbHeader h;
                        ASSERT_EQ(mbGetInterHeader(&r.br, &r.err, &args, &h, &r.status), 0);
                        EXPECT_EQ(h.coded, 1);
                        EXPECT_EQ(h.mbType, mbType);
                        EXPECT_EQ(uint32_t(h.cbpc), cbp & 3);
                        EXPECT_EQ(uint32_t(h.cbpy), cbp >> 2);
                        EXPECT_EQ(h.quant, q ? 10 + dquant : 10);
                        if (mbType >= MB_INTRA) {
                            EXPECT_EQ(h.acPred, acPred);
                        }
                    }
                }
    M4WriterRig rig;
    rig.ctx.pictureType = 1;
    // A macroblock that is not coded is the single bit 1 in a P picture, with no type or pattern
    // after it.
    EXPECT_EQ(m4PutMbHeader(&rig.ctx, MB_INTER, 1, 0, 0, 0), 1);
    EXPECT_EQ(rig.bitString(), "1");
    // The syntax can express steps of -2, -1, 1 and 2, so 3 and 0 are rejected.
    EXPECT_EQ(m4PutMbHeader(&rig.ctx, MB_INTER_Q, 0, 0, 3, 0), -2);
    EXPECT_EQ(m4PutMbHeader(&rig.ctx, MB_INTRA_Q, 0, 0, 0, 0), -2);
}

TEST(M4Writer, StreamHeadersRoundTrip)
{
    M4WriterRig rig;
    rig.params.timeResolution = 30;
    rig.params.codedWidth = 176;
    rig.params.codedHeight = 144;
    // A packet size other than 0 turns resync markers on, which the reader confirms below through
    // resyncMarkerDisable 0.
    rig.params.videoPacketBits = 500;
    rig.params.dataPartitioning = 1;
    rig.params.reversibleVlc = 0;
    const char text[] = "our encoder";
    // Copied without the terminating zero, so the length is 11.
    std::memcpy(rig.params.userData, text, sizeof text - 1);
    rig.params.userDataLength = sizeof text - 1;
    ASSERT_EQ(m4PutVolHeaders(&rig.ctx), 0);
    // VOPs at time stamps 0, 3 and 45: modulo_time_base "0", "0", "10", increments 0, 3, 15.
    rig.ctx.intraQpNow = 7;
    rig.ctx.interQpNow = 9;
    rig.ctx.fCode = 2;
    const uint32_t stamps[] = {0, 3, 45};
    std::vector<size_t> vopAt;
    for (uint32_t ts : stamps) {
        // Each VOP ends with stuffing; the user data ends on a byte.
        if (ts) {
            ASSERT_GT(m4PutStuffing(rig.bs), 0);
        }
        // The offset in bytes is exact because the stream is aligned here: the headers or the
        // stuffing before it end on a byte.
        vopAt.push_back(rig.bitPosition() / 8);
        rig.ctx.timeStamp = ts;
        rig.ctx.pictureType = ts ? 1 : 0;
        rig.ctx.roundingType = ts == 3;
        ASSERT_EQ(m4PutVopHeader(&rig.ctx), 0);
    }
    // Stamp 45 at 30 ticks a second is 1 second and 15 ticks. The previous VOP was in second 0, so
    // the delta is 1.
    EXPECT_EQ(rig.ctx.secondsDelta, 1u);
    EXPECT_EQ(rig.ctx.timeIncrement, 15u);
    rig.ctx.mbCount = 99;
    ASSERT_EQ(m4PutStuffing(rig.bs) > 0, true);
    const size_t packetAt = rig.bitPosition() / 8;
    ASSERT_EQ(m4PutVideoPacketHeader(&rig.ctx, 57, 1, 12), 0);
    ASSERT_EQ(m4PutStuffing(rig.bs) > 0, true);
    const size_t govAt = rig.bitPosition() / 8;
    // 3725 seconds in ticks, that is 1 h 2 min 5 s, so hours, minutes and seconds are all non-zero
    // in the time code.
    rig.ctx.timeStamp = 30 * 3725;
    ASSERT_EQ(m4PutGovHeader(&rig.ctx), 0);
    EXPECT_EQ(m4PutEndCode(rig.bs), 32);
    const auto bytes = rig.bytes();

    Reader vol(bytes);
    M4Config cfg;
    ASSERT_EQ(m4GetVolHeaders(&vol.br, &vol.err, &cfg, &vol.status), 0);
    EXPECT_EQ(cfg.profileLevel, 0);
    EXPECT_EQ(cfg.width, 176);
    EXPECT_EQ(cfg.height, 144);
    EXPECT_EQ(cfg.timeResolution, 30);
    EXPECT_EQ(cfg.resyncMarkerDisable, 0);
    EXPECT_EQ(cfg.dataPartitioned, 1);
    EXPECT_EQ(cfg.reversibleVlc, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.userData), cfg.userDataLength), text);

    const uint32_t mtb[] = {0, 0, 1}, inc[] = {0, 3, 15};
    for (int i = 0; i < 3; ++i) {
        Reader r(std::vector<uint8_t>(bytes.begin() + long(vopAt[size_t(i)]), bytes.end()));
        // The reader needs the time resolution from outside, since it sets the width of the time
        // increment and the VOP header does not carry it.
        M4VopHeaderArgs args{30};
        M4VopHeader h;
        ASSERT_EQ(m4GetVopHeader(&r.br, &r.err, &args, &h, &r.status), 0);
        EXPECT_EQ(h.codingType, i ? 1 : 0);
        EXPECT_EQ(h.moduloTimeBase, mtb[i]);
        EXPECT_EQ(h.timeIncrement, inc[i]);
        EXPECT_EQ(h.quant, i ? 9 : 7);
        // An I-VOP carries no fcode, so the reader reports 1 although the context holds 2.
        EXPECT_EQ(h.fcode, i ? 2 : 1);
        EXPECT_EQ(h.roundingType, i == 1 ? 1 : 0);
    }
    Reader p(std::vector<uint8_t>(bytes.begin() + long(packetAt), bytes.end()));
    M4PacketHeaderArgs pargs{30, 99, 1, 2};
    M4PacketHeader ph;
    ASSERT_EQ(m4GetVideoPacketHeader(&p.br, &p.err, &pargs, &ph, &p.status), 0);
    EXPECT_EQ(ph.mbNumber, 57);
    EXPECT_EQ(ph.quant, 12);
    EXPECT_EQ(ph.hec, 1);
    // With HEC the packet repeats the time, type and fcode of the last VOP, the one at stamp 45.
    EXPECT_EQ(ph.moduloTimeBase, 1u);
    EXPECT_EQ(ph.timeIncrement, 15u);
    EXPECT_EQ(ph.codingType, 1);
    EXPECT_EQ(ph.fcode, 2);
    Reader g(std::vector<uint8_t>(bytes.begin() + long(govAt), bytes.end()));
    M4GovHeader gov;
    ASSERT_EQ(m4GetGovHeader(&g.br, &g.err, &gov, &g.status), 0);
    EXPECT_EQ(gov.timeCode, 3725u);
    // The GOV header also moves the writer's time base, from which later VOPs count their seconds.
    EXPECT_EQ(rig.ctx.lastSeconds, 3725u);
}

TEST(M4Writer, TimeAndStuffingEdgeCases)
{
    // A time stamp more than a second back still writes one "1".
    M4WriterRig rig;
    rig.params.timeResolution = 30;
    rig.ctx.timeStamp = 90;
    ASSERT_EQ(m4PutVopHeader(&rig.ctx), 0);
    EXPECT_EQ(rig.ctx.secondsDelta, 3u);
    rig.ctx.timeStamp = 30;
    ASSERT_EQ(m4PutVopHeader(&rig.ctx), 0);
    // Second 1 lies behind the last second, 3, and a negative difference cannot be written. The
    // writer sends 1 and adds just that to lastSeconds, giving 4, so its count follows what was
    // sent and not the stamp.
    EXPECT_EQ(rig.ctx.secondsDelta, 1u);
    EXPECT_EQ(rig.ctx.lastSeconds, 4u);

    M4WriterRig aligned;
    // Stuffing is a 0 followed by ones up to the byte boundary. An aligned stream gets a whole
    // byte of it, so the result is never 0, while after 3 bits the remaining 5 are filled with
    // 01111.
    EXPECT_EQ(m4PutStuffing(aligned.bs), 8);
    EXPECT_EQ(aligned.bitString(), "01111111");
    M4WriterRig three;
    PutBits(three.w, 0, 3, 0);
    EXPECT_EQ(m4PutStuffing(three.bs), 5);
    EXPECT_EQ(three.bitString(), "000"
                                 "01111");
    EXPECT_EQ(m4PutEndCode(three.bs), 32);
}

} // namespace
