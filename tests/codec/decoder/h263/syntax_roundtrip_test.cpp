// Our encoder's VLC writers against our decoder's readers, code by code: a transcription slip in
// either table shows as a mismatch.
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/tcoef.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/encoder/bitstream/bitstream.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

// Writes with the encoder's bit writer, then reads the bytes back.
class Written
{
public:
    // Runs one writer callback on a fresh encoder bit writer and leaves br at the first bit of
    // what it wrote. The encoder objects are freed before the constructor returns; the bytes live
    // on in m_bytes.
    explicit Written(const std::function<int(EncBitstream*)>& write)
    {
        EncBitWriter* w = bwCreate();
        EncBitstream* bs = encBitstreamCreate(0, w);
        // Sized once, before its address is handed out, and not resized afterwards, since that
        // could move the storage.
        m_bytes.assign(64, 0);
        bwAttach(w, m_bytes.data(), uint32_t(m_bytes.size()));
        result = write(bs);
        // Taken before the trailing pattern is added, so it counts the code alone and can be
        // compared with the position the decoder reaches.
        bits = bwBitPosition(w);
        PutBits(w, 0, 16, 0xAAAA); // flushes the pending bits; what follows must not matter
        encBitstreamFree(bs);
        bwFree(w);
        // The reader gets the full 64 bytes, so a 12-bit look-ahead on a short code stays inside
        // the data.
        bitsInit(&br, m_bytes.data(), uint32_t(m_bytes.size()));
    }
    int result;
    uint32_t bits;
    BitBuffer br{};
    uint16_t err = 0;
    uint32_t status = 0;

private:
    std::vector<uint8_t> m_bytes;
};

TEST(SyntaxRoundTrip, EveryTcoefCode)
{
    int inter = 0, aic = 0;
    for (int table = 0; table < 2; ++table)
        for (int last = 0; last < 2; ++last)
            for (int run = 0; run < 64; ++run)
                for (int level = 1; level <= 27; ++level) {
                    Written w([&](EncBitstream* bs) {
                        return table ? vlcPutTcoefAic(bs, BITS_LUMA_COEFF, run, level, last)
                                     : vlcPutTcoef(bs, BITS_LUMA_COEFF, run, level, last);
                    });
                    const int member = table ? tcoefAicInTable(last, run, level)
                                             : tcoefInterInTable(last, run, level);
                    // Three sources must agree on each triple: the writer returns a positive
                    // length exactly when the decoder's membership test says the table holds it.
                    ASSERT_EQ(w.result > 0, member == 1)
                        << table << " " << last << " " << run << " " << level;
                    if (w.result <= 0) continue;
                    (table ? aic : inter)++;
                    // The look-ahead is wider than most codes and takes in the bits behind them,
                    // which must not change the entry found.
                    const TcoefCode c = table ? tcoefLookupAic(vlcPeek(12, &w.br))
                                              : tcoefLookupInter(vlcPeek(12, &w.br));
                    EXPECT_EQ(c.length, w.result);
                    EXPECT_EQ(c.last, last);
                    EXPECT_EQ(c.run, run);
                    EXPECT_EQ(c.level, level);
                }
    // Guards against a gap shared by both sides: a triple missing from writer and membership test
    // alike would pass the loop but lower the total.
    EXPECT_EQ(inter, 102);
    EXPECT_EQ(aic, 102);
}

TEST(SyntaxRoundTrip, EveryMcbpcAndCbpyCode)
{
    for (int mbType : {3, 4})
        for (uint32_t cbpc = 0; cbpc < 4; ++cbpc) {
            Written w([&](EncBitstream* bs) { return vlcPutMcbpcIntra(bs, cbpc, mbType); });
            int32_t v;
            ASSERT_EQ(vlcGetMcbpcIntra(&w.br, &w.err, &v, &w.status), 0);
            // The two intra types share one number range: type 4 with cbpc 2 reads back as 6, type
            // 3 with cbpc 2 as 2.
            EXPECT_EQ(v, int32_t(cbpc) + (mbType == 4 ? 4 : 0));
            EXPECT_EQ(bitsPosition(&w.br), w.bits);
        }
    for (int mbType = 0; mbType <= 4; ++mbType)
        for (uint32_t cbpc = 0; cbpc < 4; ++cbpc) {
            Written w([&](EncBitstream* bs) { return vlcPutMcbpcInter(bs, cbpc, mbType); });
            int32_t v;
            ASSERT_EQ(vlcGetMcbpcInter(&w.br, &w.err, 0, 0, 0, &v, &w.status), 0);
            // Type and chroma pattern come back in one number: type 3 with cbpc 1 gives 13.
            EXPECT_EQ(v, mbType * 4 + int32_t(cbpc));
            EXPECT_EQ(bitsPosition(&w.br), w.bits);
        }
    for (int mbType : {0, 3})
        for (uint32_t cbpy = 0; cbpy < 16; ++cbpy) {
            // The writer expects the four luma bits above two lower ones, hence the shift: pattern
            // 5 is passed as 20.
            Written w([&](EncBitstream* bs) { return vlcPutCbpy(bs, cbpy << 2, mbType); });
            int32_t v;
            ASSERT_EQ(vlcGetCbpy(&w.br, &w.err, &v, &w.status), 0);
            // For type 0 the decoder returns the complement of the pattern: 5 is read as 10, and
            // 15 - 10 gives 5 again. For type 3 it comes back unchanged.
            EXPECT_EQ(mbType == 3 ? v : 15 - v, int32_t(cbpy));
            EXPECT_EQ(bitsPosition(&w.br), w.bits);
        }
}

TEST(SyntaxRoundTrip, EveryMvdCode)
{
    for (int halfPels = -32; halfPels <= 31; ++halfPels) {
        Written w([&](EncBitstream* bs) { return vlcPutMvd(bs, halfPels); });
        int32_t v;
        ASSERT_EQ(vlcGetMvd(&w.br, &w.err, &v, &w.status), 0);
        // The reader scales its result by five per half pel, so 3 half pels come back as 15.
        EXPECT_EQ(v, 5 * halfPels);
        EXPECT_EQ(bitsPosition(&w.br), w.bits);
    }
    // These codes have no small fixed range, so the values sample short and long ones of both
    // signs, up to 4160, the largest magnitude still accepted.
    for (int halfPels : {0, 1, -1, 2, -2, 3, 7, -8, 31, -32, 64, -100, 1000, -4095, 4160}) {
        Written w([&](EncBitstream* bs) { return vlcPutMvdRvlc(bs, halfPels); });
        int32_t v;
        ASSERT_EQ(vlcGetMvdRvlc(&w.br, &w.err, &v, &w.status), 0) << halfPels;
        EXPECT_EQ(v, 5 * halfPels);
        EXPECT_EQ(bitsPosition(&w.br), w.bits);
    }
    // Past twice the widest picture and its border no vector can be meant: damaged.
    for (int halfPels : {4161, -4161, 8191}) {
        // The writer does not enforce the limit, so it can produce the well-formed but too long
        // vector that the reader has to refuse.
        Written w([&](EncBitstream* bs) { return vlcPutMvdRvlc(bs, halfPels); });
        int32_t v;
        EXPECT_EQ(vlcGetMvdRvlc(&w.br, &w.err, &v, &w.status), 1) << halfPels;
        EXPECT_EQ(w.status, DEC_STATUS_DAMAGED);
    }
}

} // namespace
