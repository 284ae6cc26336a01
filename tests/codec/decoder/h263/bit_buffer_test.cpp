/*
 * Checks the bit reader through tables of single steps, a comparison with a naive bit-by-bit
 * reading, and the bitOps function table. Position, status and the number of bits really read are
 * compared after the calls, because callers depend on all three when data runs out. A short read
 * gives the bits that are left, right-aligned, with status 1003. A rewind past the start gives
 * 1011 and leaves the position as it was.
 */
#include "codec/decoder/h263/bit_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// A heap block of exactly the given bytes, so that the sanitizer build catches any read past it.
struct Block {
    // Empty input still allocates one byte, so the reader gets a real pointer, while `size` stays
    // 0 and is the length passed to bitsInit.
    explicit Block(std::vector<uint8_t> bytes) : size(bytes.size()), p(new uint8_t[size ? size : 1])
    {
        std::copy(bytes.begin(), bytes.end(), p.get());
    }
    // Has to stay declared before `p`: members are initialised in declaration order, and the
    // allocation uses `size`.
    size_t size;
    std::unique_ptr<uint8_t[]> p;
};

enum class Op { Get, Show, Flush, Rewind };

// One call on the reader and the state expected after it. `value` is not compared for flush and
// rewind.
struct Step {
    Op op;
    uint32_t n;
    uint32_t value;    // expected value (get and show)
    uint32_t bitsRead; // expected bits read (not for rewind)
    uint16_t status;   // expected status of this step
    uint32_t byteIndex, bitOffset;
};

struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<Step> steps;
};

// The steps of a case share one reader, so each starts where the last one stopped. In "rewind 3",
// position 17 goes back to 14, which is byte 1, bit 6; the four bits read next are the last two of
// 0F and the first two of F0, giving F. At offset 5 a 32-bit read ends at bit 36 of a 40-bit
// value, hence the shift by 3. In the byte-wise case three bits of 9A then remain, 010, so a read
// of 4 gives 2 with bitsRead 3.
const std::vector<Case> kCases = {
    {"three bits of A0, then five, then past the end",
     {0xA0},
     {{Op::Get, 3, 5, 3, 0, 0, 3}, {Op::Get, 5, 0, 5, 0, 1, 0}, {Op::Get, 1, 0, 0, 1003, 1, 0}}},
    {"32 bits at bit offset 5",
     {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
     {{Op::Flush, 5, 0, 5, 0, 0, 5},
      // bits 5..36 of 12 34 56 78 9A
      {Op::Show, 32, uint32_t((0x123456789Aull >> 3) & 0xFFFFFFFF), 32, 0, 0, 5},
      {Op::Get, 32, uint32_t((0x123456789Aull >> 3) & 0xFFFFFFFF), 32, 0, 4, 5}}},
    {"32 bits at bit offset 5 near the end (byte-wise path)",
     {0x12, 0x34, 0x56, 0x78, 0x9A},
     {{Op::Flush, 5, 0, 5, 0, 0, 5},
      {Op::Get, 32, uint32_t((0x123456789Aull >> 3) & 0xFFFFFFFF), 32, 0, 4, 5},
      {Op::Get, 4, 0x2, 3, 1003, 5, 0}}},
    {"rewind 3 at bit offset 1 of byte 2",
     {0xFF, 0x0F, 0xF0},
     {{Op::Flush, 17, 0, 17, 0, 2, 1},
      {Op::Rewind, 3, 0, 0, 0, 1, 6},
      {Op::Get, 4, 0xF, 4, 0, 2, 2}}},
    {"rewind a whole number of bytes and within a byte",
     {0x01, 0x02, 0x03},
     {{Op::Flush, 16, 0, 16, 0, 2, 0},
      {Op::Rewind, 8, 0, 0, 0, 1, 0},
      {Op::Flush, 3, 0, 3, 0, 1, 3},
      {Op::Rewind, 3, 0, 0, 0, 1, 0},
      {Op::Get, 8, 0x02, 8, 0, 2, 0}}},
    {"rewind past the first byte moves nothing",
     {0xAA, 0x55},
     {{Op::Flush, 4, 0, 4, 0, 0, 4},
      {Op::Rewind, 5, 0, 0, 1011, 0, 4},
      {Op::Get, 4, 0xA, 4, 0, 1, 0}}},
    {"a read past the end advances by the bits actually read",
     {0xC3, 0x5A},
     {{Op::Flush, 12, 0, 12, 0, 1, 4},
      {Op::Get, 8, 0xA, 4, 1003, 2, 0},
      {Op::Flush, 8, 0, 0, 1003, 2, 0},
      {Op::Show, 1, 0, 0, 1003, 2, 0}}},
    {"show near the end is right-aligned and does not move",
     {0xC3},
     {{Op::Flush, 2, 0, 2, 0, 0, 2}, {Op::Show, 32, 0x03, 6, 1003, 0, 2}}},
    {"zero bits", {0xFF}, {{Op::Get, 0, 0, 0, 0, 0, 0}, {Op::Show, 0, 0, 0, 0, 0, 0}}},
    {"eight bits of a one-byte block",
     {0x5C},
     {{Op::Show, 8, 0x5C, 8, 0, 0, 0},
      {Op::Get, 8, 0x5C, 8, 0, 1, 0},
      {Op::Get, 8, 0, 0, 1003, 1, 0}}},
    {"an empty block", {}, {{Op::Get, 1, 0, 0, 1003, 0, 0}, {Op::Rewind, 1, 0, 0, 1011, 0, 0}}},
};

TEST(BitBufferTest, EdgeCaseTable)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Block block(c.data);
        BitBuffer b;
        bitsInit(&b, block.p.get(), uint32_t(block.size));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            // Status starts at 0 for each step, so an error from one step cannot pass for the
            // result of the next. The odd start values of bitsRead and flags show whether a call
            // wrote them.
            uint16_t status = 0;
            uint32_t bitsRead = 99, flags = 0x77, value = 0;
            switch (s.op) {
            case Op::Get:
                value = bitsGet(s.n, &b, &bitsRead, &flags, &status);
                break;
            case Op::Show:
                value = bitsShow(s.n, &b, &bitsRead, &flags, &status);
                break;
            case Op::Flush:
                bitsFlush(s.n, &b, &bitsRead, &flags, &status);
                break;
            case Op::Rewind:
                bitsRewind(s.n, &b, &status);
                break;
            }
            EXPECT_EQ(status, s.status);
            if (s.op == Op::Get || s.op == Op::Show) {
                EXPECT_EQ(value, s.value);
            }
            if (s.op != Op::Rewind) {
                EXPECT_EQ(bitsRead, s.bitsRead);
            }
            EXPECT_EQ(flags, 0x77u) << "flags are never written";
            EXPECT_EQ(b.byteIndex, s.byteIndex);
            EXPECT_EQ(b.bitOffset, s.bitOffset);
            EXPECT_EQ(b.bytesConsumed, b.byteIndex);
            // The count is unsigned, so going below zero would show up as a huge number rather
            // than a negative one.
            EXPECT_EQ(b.bitsLeft, 8 * b.length - bitsPosition(&b)) << "bitsLeft never wraps";
        }
    }
}

// Every width at every offset against a plain bit-by-bit reading, on both load paths.
TEST(BitBufferTest, GetMatchesBitByBitReading)
{
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 73 + 29);
    Block block(bytes);
    // Bit 0 is the top bit of byte 0: position 10 is in byte 1 and is shifted down by 5.
    auto bitAt = [&](uint32_t pos) { return (bytes[pos / 8] >> (7 - pos % 8)) & 1u; };
    for (uint32_t start = 0; start < 8 * bytes.size(); ++start) {
        for (uint32_t n = 0; n <= 32; ++n) {
            BitBuffer b;
            bitsInit(&b, block.p.get(), uint32_t(block.size));
            bitsSeek(&b, start);
            uint16_t status = 0;
            uint32_t got = 0;
            const uint32_t v = bitsGet(n, &b, &got, nullptr, &status);
            // Reads that cross the end are part of the sweep: at start 120 with n 32 only 8 bits
            // are left, so the value has 8 bits and the status is 1003.
            const uint32_t avail = std::min<uint32_t>(n, 8 * 16 - start);
            uint32_t want = 0;
            for (uint32_t k = 0; k < avail; ++k) want = (want << 1) | bitAt(start + k);
            ASSERT_EQ(v, want) << start << " " << n;
            ASSERT_EQ(got, avail);
            ASSERT_EQ(status, avail < n ? 1003 : 0);
            ASSERT_EQ(bitsPosition(&b), start + avail);
        }
    }
}

// Calls the reader through the bitOps pointers that the header readers are given, with null for
// the optional counts and flags.
TEST(BitBufferTest, CreateAndOpsTable)
{
    const uint8_t data[] = {0xF0, 0x0F};
    uint16_t status = 0;
    BitBuffer* b = bitsCreate(data, 2, &status);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b->bitsLeft, 16u);
    EXPECT_EQ(bitOps.show(4, b, nullptr, nullptr, &status), 0xFu);
    bitOps.flush(6, b, nullptr, nullptr, &status);
    // Show did not move the reader, so the flush ends at bit 6. Bits 6 to 9 are the last two of F0
    // and the first two of 0F, all zero. Position 10 means one whole byte consumed.
    EXPECT_EQ(bitOps.get(4, b, nullptr, nullptr, &status), 0x0u);
    EXPECT_EQ(bitsPosition(b), 10u);
    EXPECT_EQ(bitsBytesConsumed(b), 1u);
    // The reader came from bitsCreate and has to be released by its counterpart; the data stays
    // with the test.
    bitsDestroy(b);
}

} // namespace
