/*
 * The tests set fields of an EncContext by hand, call one H.263 header writer, then read the
 * output back field by field or compare its length. HeaderCtx lends its buffer to the context's
 * bit writer, and attach() rewinds that writer between headers. Context state such as gfid and
 * savedHeaders survives the rewind, and the GFID and repetition tests depend on this. Reads
 * through TestBits are sequential, so one wrong width shifts the fields after it. The picture
 * header reports 0 or -1, while the GOB, slice and alignment writers report a number of bits.
 */
#include "codec/encoder/bitstream/h263_header_writer.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "tests/codec/encoder/bit_reader_for_tests.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct HeaderCtx {
    EncContext* c = encCreate(0);
    std::vector<uint8_t> buf = std::vector<uint8_t>(256, 0);
    HeaderCtx() { attach(); }
    ~HeaderCtx() { encDestroy(c); }
    void attach()
    {
        // Clearing the buffer matters to bits(), which copies one byte beyond the completed ones.
        std::fill(buf.begin(), buf.end(), 0);
        bwAttach(c->bitstream->writer, buf.data(), static_cast<uint32_t>(buf.size()));
        // Restarting the counters makes the BITS_HEADER totals cover one test step instead of
        // adding up over several headers.
        encBitCountersClear(c->bitstream->counters);
    }
    void setCustom(uint32_t w, uint32_t h)
    {
        c->params->sourceFormat = ENC_FORMAT_CUSTOM;
        c->params->codedWidth = w;
        c->params->codedHeight = h;
        // ASSERT_EQ needs a function returning void, and a failure leaves this helper but not the
        // calling test. Success is 1 here, unlike the header writers' 0. The size must be set
        // before the allocation.
        ASSERT_EQ(encFramesAlloc(c), 1);
    }
    // The bits written so far including the pending ones.
    TestBits bits()
    {
        std::vector<uint8_t> b(buf.begin(), buf.begin() + c->bitstream->writer->bytes + 1);
        const EncBitWriter* w = c->bitstream->writer;
        // The last, incomplete byte is still in the writer, its bits at the low end. Shifting by
        // the unused count moves them to the top: after 50 bits there are 6 whole bytes and 2
        // pending bits, so free is 6 and the shift is 6.
        if (w->free < 8) b.back() = static_cast<uint8_t>(w->pendingByte << w->free);
        return TestBits(b);
    }
    uint32_t bitCount() const { return bwBitPosition(c->bitstream->writer); }
};

TEST(H263PictureHeader, PlainHeaderFields)
{
    HeaderCtx h;
    h.c->temporalReference = 77;
    h.c->pictureType = 1;
    h.c->interQpNow = 13;
    h.c->params->unrestrictedMv = 1;
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    TestBits b = h.bits();
    EXPECT_EQ(b.get(22), 0x20u); // PSC
    EXPECT_EQ(b.get(8), 77u);
    EXPECT_EQ(b.get(5), 0x10u); // 1, 0, split, camera, freeze
    EXPECT_EQ(b.get(3), 2u);    // QCIF
    EXPECT_EQ(b.get(1), 1u);    // P
    EXPECT_EQ(b.get(1), 1u);    // Annex D in PTYPE
    EXPECT_EQ(b.get(3), 0u);    // SAC, AP, PB
    EXPECT_EQ(b.get(5), 13u);
    EXPECT_EQ(b.get(1), 0u); // CPM
    EXPECT_EQ(b.get(1), 0u); // PEI
    EXPECT_EQ(h.bitCount(), 50u);
    EXPECT_EQ(h.c->bitstream->counters->count[BITS_HEADER], 50u);
    // Unrestricted vectors alone still fit the plain form, as PTYPE has a bit for them.
    EXPECT_EQ(h.c->params->extendedHeader, 0);
}

TEST(H263PictureHeader, ExtendedHeaderWithCustomFormatUuiAndRps)
{
    HeaderCtx h;
    h.setCustom(120, 92);
    EncParams* p = h.c->params;
    p->unrestrictedMv = 1;
    p->referencePictureSelection = 1;
    h.c->pictureType = 0;
    h.c->intraQpNow = 9;
    h.c->roundingType = 1;
    h.c->frameStore.pictureRefFlag = 1;
    h.c->frameStore.pictureRefTr = 0x2A5;
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    EXPECT_EQ(p->extendedHeader, 1);
    TestBits b = h.bits();
    // Skips the 22-bit PSC and the 8-bit temporal reference.
    b.get(30);
    EXPECT_EQ(b.get(5), 0x10u);
    EXPECT_EQ(b.get(3), 7u);  // extended PTYPE
    EXPECT_EQ(b.get(3), 1u);  // UFEP
    EXPECT_EQ(b.get(3), 6u);  // custom source format
    EXPECT_EQ(b.get(1), 0u);  // PCF
    EXPECT_EQ(b.get(1), 1u);  // UMV
    EXPECT_EQ(b.get(1), 0u);  // SAC
    EXPECT_EQ(b.get(1), 0u);  // AP
    EXPECT_EQ(b.get(1), 0u);  // AIC
    EXPECT_EQ(b.get(1), 0u);  // DF
    EXPECT_EQ(b.get(1), 0u);  // SS
    EXPECT_EQ(b.get(1), 1u);  // RPS
    EXPECT_EQ(b.get(3), 0u);  // ISD, AIV, MQ
    EXPECT_EQ(b.get(4), 8u);  // 1000
    EXPECT_EQ(b.get(3), 0u);  // I picture
    EXPECT_EQ(b.get(2), 0u);  // RPR, RRU
    EXPECT_EQ(b.get(1), 1u);  // rounding type
    EXPECT_EQ(b.get(3), 1u);  // 001
    EXPECT_EQ(b.get(1), 0u);  // CPM
    EXPECT_EQ(b.get(4), 2u);  // PAR 12:11
    EXPECT_EQ(b.get(9), 29u); // PWI: the source width 120 / 4 - 1
    EXPECT_EQ(b.get(1), 1u);
    EXPECT_EQ(b.get(9), 23u); // PHI: 92 / 4
    EXPECT_EQ(b.get(1), 1u);  // UUI
    EXPECT_EQ(b.get(3), 6u);  // RPSMODE
    EXPECT_EQ(b.get(1), 1u);  // TRPI
    EXPECT_EQ(b.get(10), 0x2A5u);
    EXPECT_EQ(b.get(2), 1u); // BCI
    EXPECT_EQ(b.get(5), 9u);
    EXPECT_EQ(b.get(1), 0u); // PEI
    // The reference request is used up by the header that carries it, so it has to be set again
    // for a later picture.
    EXPECT_EQ(h.c->frameStore.pictureRefFlag, 0u);
    EXPECT_EQ(h.c->frameStore.pictureRefTr, 0u);
}

TEST(H263PictureHeader, DeblockingSwitchesToTheExtendedForm)
{
    HeaderCtx h;
    h.c->params->unrestrictedMv = 1;
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    EXPECT_EQ(h.c->params->extendedHeader, 0);
    h.c->params->deblockingFilter = 1;
    h.attach();
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    EXPECT_EQ(h.c->params->extendedHeader, 1);
    TestBits b = h.bits();
    // 22 + 8 + 5 bits lead up to the source format field, where 7 announces the extended form.
    b.get(35);
    EXPECT_EQ(b.get(3), 7u);
}

TEST(H263PictureHeader, GfidStartsAtThreeAndTogglesWhenTypeInformationChanges)
{
    HeaderCtx h;
    std::vector<uint32_t> gfids;
    const uint8_t types[] = {0, 1, 1, 0, 0, 1};
    for (uint8_t t : types) {
        h.attach();
        h.c->pictureType = t;
        ASSERT_EQ(h263PutPictureHeader(h.c), 0);
        gfids.push_back(h.c->gfid);
    }
    EXPECT_EQ(gfids, (std::vector<uint32_t>{3, 0, 0, 3, 3, 0}));
    // A rounding-type flip changes the type information too.
    h.attach();
    h.c->roundingType = 1;
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    EXPECT_EQ(h.c->gfid, 3u);
}

TEST(H263PictureHeader, TemporalLevelMessage)
{
    HeaderCtx h;
    h.c->params->temporalLevels = 3;
    h.c->temporalLevel = 2;
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    // 49 bits precede the final PEI. The message takes 45: PEI, 4 bits of FTYPE, 4 of DSIZE, and
    // four octets of 8 bits, each led by its own PEI. The last bit is the closing PEI of 0.
    EXPECT_EQ(h.bitCount(), 49u + 45u + 1u);
    TestBits b = h.bits();
    b.get(49);
    EXPECT_EQ(b.get(1), 1u);
    EXPECT_EQ(b.get(4), 14u);
    EXPECT_EQ(b.get(4), 4u);
    for (uint32_t d : {0x00u, 0x53u, 0x6Cu, 0x23u}) {
        EXPECT_EQ(b.get(1), 1u);
        EXPECT_EQ(b.get(8), d);
    }
    EXPECT_EQ(b.get(1), 0u);
}

TEST(H263PictureHeader, PreviousHeaderRepetitionOnAGfidChange)
{
    HeaderCtx h;
    h.c->params->previousHeaderRepetition = 1;
    h.c->intraQpNow = 5;
    ASSERT_EQ(h263PutPictureHeader(h.c), 0); // GFID 3, 49 bits: ends with 1 pending bit
    EXPECT_EQ(h.c->savedHeaders[0].lastBits, 1u);
    const uint32_t firstBits = h.bitCount();
    EXPECT_EQ(firstBits, 50u); // nothing to repeat yet
    h.attach();
    h.c->pictureType = 1; // GFID 0: the previous header is repeated
    ASSERT_EQ(h263PutPictureHeader(h.c), 0);
    const SavedHeader& prev = h.c->savedHeaders[1];
    TestBits b = h.bits();
    b.get(49);
    EXPECT_EQ(b.get(1), 1u);
    EXPECT_EQ(b.get(4), 14u);
    // The 49 saved bits occupy 7 bytes, and leaving out two zero bytes makes 5. The extra octet
    // holds CONT, EBIT and MTYPE, 1 + 3 + 4 bits.
    EXPECT_EQ(b.get(4), 5u + 1u); // DSIZE: 5 bytes of the first header after PSC's zeros
    EXPECT_EQ(b.get(1), 1u);
    EXPECT_EQ(b.get(1), 0u); // CONT
    EXPECT_EQ(b.get(3), 7u); // EBIT: 8 - 1
    EXPECT_EQ(b.get(4), 7u); // MTYPE
    EXPECT_EQ(b.get(1), 1u);
    EXPECT_EQ(b.get(8), 0x80u); // 1 and five zeros of PSC, then the TR's first bits
    (void)prev;
}

TEST(H263PictureHeader, PbFramesAreRefusedInTheExtendedForm)
{
    HeaderCtx h;
    h.c->pbPicture = 1;
    h.c->params->modifiedQuantization = 1;
    EXPECT_EQ(h263PutPictureHeader(h.c), -1);
    // The refusal comes before the first bit, so the stream is left untouched.
    EXPECT_EQ(h.bitCount(), 0u);
}

TEST(H263SegmentHeaders, GobHeader)
{
    HeaderCtx h;
    h.c->gobNumber = 0;
    // GOB 0 gets no header, and 0 here means nothing written, not success as with the picture
    // header.
    EXPECT_EQ(h263PutGobHeader(h.c, 12), 0);
    EXPECT_EQ(h.bitCount(), 0u);
    PutBits(h.c->bitstream->writer, 0, 3, 7);
    h.c->gobNumber = 5;
    h.c->gfid = 3;
    // 17 + 5 + 2 + 5 bits. The 5 alignment bits before them are left out of the result but do
    // count in BITS_HEADER, hence 34 below.
    EXPECT_EQ(h263PutGobHeader(h.c, 12), 29);
    EXPECT_EQ(h.bitCount(), 3u + 5u + 29u);
    TestBits b = h.bits();
    EXPECT_EQ(b.get(8), 0xE0u);
    EXPECT_EQ(b.get(17), 1u);
    EXPECT_EQ(b.get(5), 5u);
    EXPECT_EQ(b.get(2), 3u);
    EXPECT_EQ(b.get(5), 12u);
    EXPECT_EQ(h.c->bitstream->counters->count[BITS_HEADER], 34u);
}

TEST(H263SegmentHeaders, SliceHeaderFieldWidths)
{
    struct Case {
        uint32_t mbs;
        int mbaBits;
    };
    // The width moves in steps of picture size, not with the bit length of the last address: 6337
    // macroblocks end at address 6336, which would fit 13 bits, yet 14 are expected.
    for (const Case k :
         {Case{48, 6}, Case{99, 7}, Case{396, 9}, Case{1584, 11}, Case{6336, 13}, Case{6337, 14}})
        EXPECT_EQ(h263MbaBits(k.mbs), k.mbaBits) << k.mbs;
    EXPECT_EQ(h263SwiBits(176), 4);
    EXPECT_EQ(h263SwiBits(352), 5);
    EXPECT_EQ(h263SwiBits(704), 6);
    EXPECT_EQ(h263SwiBits(1408), 7);

    HeaderCtx h;
    h.c->params->slicesByBits = 1;
    h.c->mbCount = 396;
    h.c->gfid = 2;
    EXPECT_EQ(h263PutSliceHeader(h.c, 300, 17, 0, 0), 17 + 1 + 9 + 5 + 1 + 2);
    h.attach();
    h.c->mbCount = 6336;
    // The 13-bit address brings one more marker bit than the 9-bit one above.
    EXPECT_EQ(h263PutSliceHeader(h.c, 300, 17, 0, 0), 17 + 1 + 13 + 1 + 5 + 1 + 2);
    h.attach();
    // With the last argument 1 the start code, quantiser and GFID are dropped.
    EXPECT_EQ(h263PutSliceHeader(h.c, 0, 17, 0, 1), 1 + 13 + 1);
    // Rectangular slices carry SWI.
    h.attach();
    h.c->params->slicesByBits = 0;
    h.c->params->slicesByMbCount = 1;
    h.c->mbCount = 99;
    EXPECT_EQ(h263PutSliceHeader(h.c, 0, 17, 10, 1), 1 + 7 + 1 + 4 + 1);
}

TEST(H263SegmentHeaders, AlignWritesZerosToTheByteBoundary)
{
    HeaderCtx h;
    EXPECT_EQ(h263PutAlign(h.c->bitstream), 0);
    PutBits(h.c->bitstream->writer, 0, 1, 1);
    EXPECT_EQ(h263PutAlign(h.c->bitstream), 7);
    // The eighth bit completes the byte, so it can be read from the buffer directly without
    // bits().
    EXPECT_EQ(h.buf[0], 0x80);
}

TEST(H263SegmentHeaders, WriteFailuresReachTheCaller)
{
    HeaderCtx h;
    // 24 bits of room cannot hold a picture header of 50.
    bwAttach(h.c->bitstream->writer, h.buf.data(), 3);
    EXPECT_EQ(h263PutPictureHeader(h.c), -1);
    bwAttach(h.c->bitstream->writer, h.buf.data(), 2);
    // A non-zero number is needed, since GOB 0 would write nothing and could not run out of the 16
    // bits.
    h.c->gobNumber = 1;
    EXPECT_EQ(h263PutGobHeader(h.c, 3), -1);
}

} // namespace
