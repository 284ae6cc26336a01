/*
 * Checks the encoder's bit writer by putting runs of bits into caller-owned buffers and comparing
 * return values, counters and stored bytes. Each test attaches a buffer before the first put; a
 * put returns the number of bytes it completed, or a negative value once the buffer is full. Bits
 * short of a byte wait in the writer, so they count towards the bit position but not the bit
 * count. The last test covers the counters layered on top.
 */
#include "codec/encoder/bitstream/bit_writer.h"
#include "codec/encoder/bitstream/bitstream.h"
#include "tests/codec/encoder/bit_reader_for_tests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

// Owns only the writer; the attached buffers belong to the tests. Copying a fixture would free one
// writer twice.
struct WriterFixture {
    EncBitWriter* w = bwCreate();
    ~WriterFixture() { bwFree(w); }
};

TEST(BitWriter, WritesMostSignificantBitFirstAndCountsCompletedBytes)
{
    WriterFixture f;
    uint8_t buf[8] = {};
    bwAttach(f.w, buf, sizeof buf);
    EXPECT_EQ(PutBits(f.w, 0, 17, 1), 2);
    EXPECT_EQ(bwBitCount(f.w), 16u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(f.w->free, 7u);
    EXPECT_EQ(f.w->pendingByte & 1, 1);

    bwAttach(f.w, buf, sizeof buf);
    EXPECT_EQ(PutBits(f.w, 0, 3, 5), 0);
    // 101 followed by 10011 gives 10110011, which is 0xB3.
    EXPECT_EQ(PutBits(f.w, 0, 5, 0x13), 1);
    EXPECT_EQ(buf[0], 0xB3);
    // A width of zero must ignore the value, whatever bits it has set.
    EXPECT_EQ(PutBits(f.w, 0, 0, 0xFFFF), 0);
    EXPECT_EQ(bwBitCount(f.w), 8u);
    EXPECT_EQ(PutBits(f.w, 0, 32, 0xDEADBEEF), 4);
    EXPECT_EQ(buf[1], 0xDE);
    EXPECT_EQ(buf[4], 0xEF);
}

TEST(BitWriter, MatchesABitByBitWriterOnRandomRuns)
{
    WriterFixture f;
    std::vector<uint8_t> buf(4096, 0);
    bwAttach(f.w, buf.data(), static_cast<uint32_t>(buf.size()));
    std::vector<int> bits;
    uint32_t seed = 1;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245 + 12345;
        const int n = static_cast<int>(seed >> 27); // 0..31
        // The value usually has bits set above its low n, so this also checks that the writer
        // masks them off.
        const uint32_t v = seed * 2654435761u;
        ASSERT_GE(PutBits(f.w, 0, n, v), 0);
        for (int b = n - 1; b >= 0; --b) bits.push_back((v >> b) & 1);
    }
    // Only completed bytes are compared; up to seven bits may still be pending.
    TestBits r(buf.data(), f.w->bytes);
    for (size_t i = 0; i < static_cast<size_t>(f.w->bytes) * 8; ++i)
        ASSERT_EQ(static_cast<int>(r.get(1)), bits[i]) << "bit " << i;
}

// The buffer is exactly its capacity on the heap: the sanitizer build catches any store outside
// it, including the clearing of the byte after the last one.
TEST(BitWriter, RefusesBytesPastItsCapacityAndTouchesNothingBeyond)
{
    for (uint32_t capacity : {1u, 2u, 7u}) {
        WriterFixture f;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[capacity]);
        std::memset(buf.get(), 0, capacity);
        bwAttach(f.w, buf.get(), capacity);
        for (uint32_t i = 0; i < capacity; ++i) ASSERT_EQ(PutBits(f.w, 0, 8, 0xA5), 1);
        EXPECT_EQ(PutBits(f.w, 0, 7, 0x7F), 0); // pending bits still fit
        // The eighth pending bit completes a byte that has no room, so the failure shows here and
        // not at the seven-bit put.
        EXPECT_EQ(PutBits(f.w, 0, 1, 1), -1);
        EXPECT_TRUE(bwFailed(PutBits(f.w, 0, 8, 0)));
        EXPECT_EQ(f.w->bytes, capacity);
        EXPECT_EQ(f.w->overflowed, 1u);
        // Attaching again clears the failure.
        bwAttach(f.w, buf.get(), capacity);
        EXPECT_EQ(PutBits(f.w, 0, 8, 1), 1);
    }
    WriterFixture none;
    bwAttach(none.w, nullptr, 0);
    EXPECT_EQ(PutBits(none.w, 0, 8, 1), -1);
}

TEST(BitWriter, AppendsAuxiliaryWriterAndEmptiesIt)
{
    WriterFixture main, aux;
    uint8_t mainBuf[16] = {}, auxBuf[16] = {};
    bwAttach(main.w, mainBuf, sizeof mainBuf);
    bwAttach(aux.w, auxBuf, sizeof auxBuf);
    PutBits(main.w, 0, 4, 0xF);
    PutBits(aux.w, 0, 16, 0x1234);
    PutBits(aux.w, 0, 3, 0x5);
    const uint32_t before = bwBitPosition(main.w);
    // The main writer stands at bit 4, so the 16 + 3 auxiliary bits land unaligned, the pending
    // three included.
    EXPECT_EQ(bwAppend(aux.w, main.w), 0);
    EXPECT_EQ(bwBitPosition(main.w) - before, 19u);
    EXPECT_EQ(aux.w->bytes, 0u);
    EXPECT_EQ(aux.w->free, 8u);
    EXPECT_EQ(aux.w->current, aux.w->start);
    PutBits(main.w, 0, 1, 0); // completes the third byte
    TestBits r(mainBuf, 3);
    EXPECT_EQ(r.get(4), 0xFu);
    EXPECT_EQ(r.get(16), 0x1234u);

    // An auxiliary writer that overflowed its own buffer cannot be appended.
    uint8_t small[1] = {};
    bwAttach(aux.w, small, 1);
    PutBits(aux.w, 0, 16, 0xFFFF);
    EXPECT_EQ(bwAppend(aux.w, main.w), -1);
}

TEST(BitWriter, FreeReportsANullWriter)
{
    EXPECT_EQ(bwFree(nullptr), 2);
}

TEST(Bitstream, CountersSumIntoTheTotal)
{
    WriterFixture f;
    EncBitstream* bs = encBitstreamCreate(0, f.w);
    ASSERT_NE(bs, nullptr);
    uint8_t buf[8] = {};
    bwAttach(f.w, buf, sizeof buf);
    encPut(bs, BITS_HEADER, 5, 1);
    encPut(bs, BITS_MVD, 3, 1);
    // Sum first, then read the slot: 5 + 3 = 8.
    EXPECT_EQ(encBitCountersTotal(bs->counters), 8u);
    EXPECT_EQ(bs->counters->count[BITS_TOTAL], 8u);
    encBitCountersClear(bs->counters);
    EXPECT_EQ(encBitCountersTotal(bs->counters), 0u);
    encBitstreamFree(bs);
}

} // namespace
