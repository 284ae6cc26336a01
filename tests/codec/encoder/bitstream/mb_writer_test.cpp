#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "tests/codec/encoder/bit_reader_for_tests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct MbCtx {
    EncContext* c = encCreate(0);
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096, 0);
    MbCtx() { attach(); }
    ~MbCtx() { encDestroy(c); }
    void attach()
    {
        std::fill(buf.begin(), buf.end(), 0);
        bwAttach(c->bitstream->writer, buf.data(), static_cast<uint32_t>(buf.size()));
        encBitCountersClear(c->bitstream->counters);
    }
    uint32_t bitCount() const { return bwBitPosition(c->bitstream->writer); }
    // The written bits as a string of 0 and 1.
    std::string bits()
    {
        const EncBitWriter* w = c->bitstream->writer;
        std::vector<uint8_t> b(buf.begin(), buf.begin() + w->bytes + 1);
        if (w->free < 8) b.back() = static_cast<uint8_t>(w->pendingByte << w->free);
        TestBits r(b);
        std::string s;
        for (uint32_t i = 0; i < bitCount(); ++i) s += r.get(1) ? '1' : '0';
        return s;
    }
};

TEST(H263MbWriter, SkippedMacroblockIsOneBit)
{
    MbCtx m;
    m.c->pictureType = 1;
    EXPECT_EQ(h263PutMbHeader(m.c, MB_INTER, 1, 0, 0, 0), 0);
    EXPECT_EQ(m.bits(), "1");
    EXPECT_EQ(m.c->bitstream->counters->count[BITS_COD], 1u);
}

TEST(H263MbWriter, HeaderCodes)
{
    MbCtx m;
    m.c->pictureType = 1;
    // INTER+Q, CBPC 01, CBPY 1111 (inverted: 0000), DQUANT +2.
    EXPECT_EQ(h263PutMbHeader(m.c, MB_INTER_Q, 0, 0x3D, 0, 2), 1 + 7 + 4 + 2);
    EXPECT_EQ(m.bits(), "0"
                        "0000111"
                        "0011"
                        "11");
    // DQUANT 0 cannot be coded: refused after COD, MCBPC and CBPY.
    m.attach();
    EXPECT_EQ(h263PutMbHeader(m.c, MB_INTER_Q, 0, 0, 0, 0), -2);
    EXPECT_EQ(m.bits(), "0"
                        "011"
                        "11");
    // Intra picture: INTRA+Q CBPC 11, CBPY 0101, DQUANT -1.
    m.attach();
    m.c->pictureType = 0;
    EXPECT_EQ(h263PutMbHeader(m.c, MB_INTRA_Q, 0, 0x17, 0, -1), 6 + 4 + 2);
    EXPECT_EQ(m.bits(), "000011"
                        "0111"
                        "00");
    // Annex T: the two-bit code and the escape with the new QUANT.
    m.attach();
    m.c->params->modifiedQuantization = 1;
    m.c->dquantKind = 2;
    h263PutMbHeader(m.c, MB_INTRA_Q, 0, 0, 0, 3);
    EXPECT_EQ(m.bits(), "0001"
                        "0011"
                        "11");
    m.attach();
    m.c->dquantKind = 0;
    h263PutMbHeader(m.c, MB_INTRA_Q, 0, 0, 0, 21);
    EXPECT_EQ(m.bits(), "0001"
                        "0011"
                        "0"
                        "10101");
    // Annex I: INTRA_MODE after MCBPC.
    m.attach();
    m.c->params->advancedIntraCoding = 1;
    m.c->aicMode = 3;
    h263PutMbHeader(m.c, MB_INTRA, 0, 0, 0, 0);
    EXPECT_EQ(m.bits(), "1"
                        "11"
                        "0011");
    EXPECT_EQ(m.c->bitstream->counters->count[BITS_INTRA_MODE], 2u);
}

TEST(H263MbWriter, IntraDcLevels)
{
    MbCtx m;
    int8_t levels[384] = {};
    for (int k = 0; k < 6; ++k) levels[64 * k] = static_cast<int8_t>(k == 0 ? 128 : 127);
    ASSERT_EQ(h263PutBlocks(m.c, levels, MB_INTRA, 0, 0), 0);
    EXPECT_EQ(m.bits().substr(0, 16), "11111111"
                                      "01111111");
    m.attach();
    ASSERT_EQ(h263PutBlocks(m.c, levels, MB_INTRA, 0, 1), 0); // grey chroma
    EXPECT_EQ(m.bits().substr(32, 16), "11111111"
                                       "11111111");
    EXPECT_EQ(m.c->bitstream->counters->count[BITS_LUMA_COEFF], 32u);
    EXPECT_EQ(m.c->bitstream->counters->count[BITS_CHROMA_COEFF], 16u);
}

TEST(H263MbWriter, CoefficientEventsAndEscapes)
{
    MbCtx m;
    int8_t levels[384] = {};
    levels[0] = -1; // inter block: (LAST 1, RUN 0, LEVEL 1) "0111", then the sign
    EXPECT_EQ(tcoefPut(m.c, MB_INTER, levels, 0, 0), 5);
    EXPECT_EQ(m.bits(), "01111");
    m.attach();
    levels[0] = -1;
    levels[1] = 1; // (0, 0, -1) then (1, 0, 1)
    tcoefPut(m.c, MB_INTER, levels, 0, 0);
    EXPECT_EQ(m.bits(), "101"
                        "01110");
    // (LAST 1, RUN 41, LEVEL 1) has no code: the 22-bit escape.
    m.attach();
    int8_t lone[384] = {};
    lone[63] = 1; // zigzag position 63, run 63 in an inter block
    EXPECT_EQ(tcoefPut(m.c, MB_INTER, lone, 0, 0), 22);
    EXPECT_EQ(m.bits(), "0000011"
                        "1"
                        "111111"
                        "00000001");
    // Levels past the table escape with the 8-bit level.
    m.attach();
    int8_t big[384] = {};
    big[0] = -100;
    EXPECT_EQ(tcoefPut(m.c, MB_INTER, big, 0, 0), 22);
    EXPECT_EQ(m.bits(), "0000011"
                        "1"
                        "000000"
                        "10011100");
    // Annex T: the 32-bit form reaches the extended level, 5 low bits first.
    m.attach();
    int32_t wide[384] = {};
    wide[0] = 1000; // 0b01111101000
    EXPECT_EQ(tcoefPutInt(m.c, MB_INTER, wide, 0, 0), 33);
    EXPECT_EQ(m.bits(), "0000011"
                        "1"
                        "000000"
                        "10000000"
                        "01000"
                        "011111");
}

TEST(H263MbWriter, AdvancedIntraUsesTableI2AndItsScans)
{
    MbCtx m;
    m.c->params->advancedIntraCoding = 1;
    int8_t levels[384] = {};
    levels[0] = 2;
    levels[1] = 1;
    m.c->aicMode = 0;
    tcoefPut(m.c, MB_INTRA, levels, 0, 0);
    // (0, 0, 2) is "110" + sign in Table I.2 (Table 16 would give "1111").
    EXPECT_EQ(m.bits().substr(0, 4), "1100");
    // Vertical prediction reads the alternate-horizontal scan: position 2 of the first row is
    // scan index 2 there, 5 in zigzag order.
    m.attach();
    int8_t row[384] = {};
    row[2] = 1;
    m.c->aicMode = 2;
    tcoefPut(m.c, MB_INTRA, row, 0, 0);
    const std::string vertical = m.bits();
    m.attach();
    m.c->aicMode = 0;
    tcoefPut(m.c, MB_INTRA, row, 0, 0);
    EXPECT_NE(vertical, m.bits());
}

TEST(H263MbWriter, VectorDifferences)
{
    MbCtx m;
    const int32_t zero[4] = {};
    const int32_t d40[4] = {40, 0, 0, 0};
    // Plain mode: +40 half-pels wraps to -24: Table 14 index 24 and sign 1.
    EXPECT_GT(h263PutMvs(m.c, 0, d40, zero, zero, zero, 0, 0), 0);
    EXPECT_EQ(m.bits(), "0000000100"
                        "1"
                        "1");
    // Extended header with unrestricted vectors: the reversible code, and a 1 after (1, 1).
    m.attach();
    m.c->params->extendedHeader = 1;
    m.c->params->unrestrictedMv = 1;
    const int32_t one[4] = {1, 1, 1, 1};
    EXPECT_EQ(h263PutMvs(m.c, 0, one, one, zero, zero, 0, 0), 7);
    EXPECT_EQ(m.bits(), "000"
                        "000"
                        "1");
    m.attach();
    EXPECT_EQ(vlcPutMvdRvlc(m.c->bitstream, -1), 3);
    EXPECT_EQ(vlcPutMvdRvlc(m.c->bitstream, 2), 5);
    EXPECT_EQ(vlcPutMvdRvlc(m.c->bitstream, 0), 1);
    EXPECT_EQ(vlcPutMvdRvlc(m.c->bitstream, -5), 7); // 101: 0 (0,1) (1,1) 1 0
    EXPECT_EQ(m.bits(), "010"
                        "00100"
                        "1"
                        "0011110");
    // Four vectors: four pairs in block order.
    m.attach();
    m.c->params->extendedHeader = 0;
    m.c->params->unrestrictedMv = 0;
    const int32_t x4[4] = {1, 2, 3, 4}, y4[4] = {0, 0, 0, 0};
    EXPECT_EQ(h263PutMvs(m.c, MVS_FOUR_VECTORS, x4, y4, zero, zero, 0, 0), 3 + 4 + 5 + 7 + 4);
    EXPECT_EQ(m.bits(), "010"
                        "1"
                        "0010"
                        "1"
                        "00010"
                        "1"
                        "0000110"
                        "1");
    // Plain Annex D: a difference past 63 with a predictor past 32 wraps.
    m.attach();
    m.c->umvPlain = 1;
    const int32_t d70[4] = {70}, p40[4] = {40};
    h263PutMvs(m.c, 0, d70, zero, p40, zero, 0, 0);
    EXPECT_EQ(m.bits(), "0000100"
                        "0"
                        "1"); // 70 - 64 = 6
}

// Blocks written with plenty of room and the same blocks written close to the end of a buffer
// of every size must give the same bits, the same writer state after each block and the same
// counters, until the write that does not fit; the buffer is exactly its capacity on the heap.
TEST(H263MbWriter, BlocksNearTheEndOfTheBufferGiveTheSameBits)
{
    struct State {
        uint32_t bytes, free, pending, luma, chroma;
        int result;
    };
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    std::vector<int8_t> levels(40 * 384);
    std::vector<int> types(40);
    for (int b = 0; b < 40; ++b) {
        types[b] = b % 3 == 0 ? MB_INTRA : MB_INTER;
        const uint32_t density = 1 + next() % 64; // from a few levels to dense blocks
        for (int i = 0; i < 384; ++i) {
            if (next() % 64 >= density) continue;
            const uint32_t r = next();
            const int magnitude = r % 8 == 0 ? 1 + static_cast<int>(next() % 128) : 1 + (r % 5);
            levels[384 * b + i] = static_cast<int8_t>((r & 8) ? -magnitude : magnitude);
        }
    }
    auto writeAll = [&](EncContext* c, std::vector<State>* states) {
        for (int b = 0; b < 40; ++b)
            for (int k = 0; k < 6; ++k) {
                State s{};
                s.result = tcoefPut(c, types[b], &levels[384 * b], k, 0);
                const EncBitWriter* w = c->bitstream->writer;
                s.bytes = w->bytes;
                s.free = w->free;
                s.pending = w->pendingByte;
                s.luma = c->bitstream->counters->count[BITS_LUMA_COEFF];
                s.chroma = c->bitstream->counters->count[BITS_CHROMA_COEFF];
                states->push_back(s);
                if (s.result < 0) return;
            }
    };
    MbCtx big;
    big.buf.assign(1 << 16, 0);
    big.attach();
    std::vector<State> expected;
    writeAll(big.c, &expected);
    const uint32_t total = expected.back().bytes;
    ASSERT_GT(total, 2000u);
    for (uint32_t capacity = 1; capacity < total + 400; capacity += capacity < 40 ? 1 : 13) {
        MbCtx m;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[capacity]);
        std::memset(buf.get(), 0xEE, capacity);
        bwAttach(m.c->bitstream->writer, buf.get(), capacity);
        std::vector<State> got;
        writeAll(m.c, &got);
        const EncBitWriter* w = m.c->bitstream->writer;
        for (size_t i = 0; i < got.size(); ++i) {
            const State& e = expected[i];
            const State& g = got[i];
            if (g.result < 0) {
                ASSERT_EQ(i + 1, got.size());
                EXPECT_EQ(w->overflowed, 1u) << capacity;
                EXPECT_EQ(g.bytes, capacity) << capacity;
                EXPECT_GT(e.bytes + (e.free < 8 ? 1 : 0), capacity - 1) << capacity;
                break;
            }
            ASSERT_EQ(g.result, e.result) << capacity << " " << i;
            ASSERT_EQ(g.bytes, e.bytes) << capacity << " " << i;
            ASSERT_EQ(g.free, e.free) << capacity << " " << i;
            ASSERT_EQ(g.pending, e.pending) << capacity << " " << i;
            ASSERT_EQ(g.luma, e.luma) << capacity << " " << i;
            ASSERT_EQ(g.chroma, e.chroma) << capacity << " " << i;
        }
        ASSERT_EQ(std::memcmp(buf.get(), big.buf.data(), w->bytes), 0) << capacity;
        // The byte being filled is cleared until its bits are complete.
        if (w->bytes < capacity) {
            EXPECT_EQ(buf[w->bytes], 0) << capacity;
        }
    }
}

TEST(H263MbWriter, WriteFailuresReachTheCaller)
{
    MbCtx m;
    bwAttach(m.c->bitstream->writer, m.buf.data(), 1);
    int8_t levels[384] = {};
    for (int k = 0; k < 6; ++k) levels[64 * k] = 50;
    EXPECT_EQ(h263PutBlocks(m.c, levels, MB_INTRA, 0, 0), -1);
}

} // namespace
