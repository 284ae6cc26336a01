#include "codec/decoder/recon/back_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{

// A transport that keeps every released message.
struct FakeTransport {
    uint32_t bufferSize = 10;
    std::vector<std::vector<uint8_t>> messages;
    static uint8_t* allocate(void* t, uint32_t* size)
    {
        *size = static_cast<FakeTransport*>(t)->bufferSize;
        return static_cast<uint8_t*>(std::malloc(*size));
    }
    static int release(void* t, uint8_t* buffer, uint32_t bytes)
    {
        static_cast<FakeTransport*>(t)->messages.emplace_back(buffer, buffer + bytes);
        std::free(buffer);
        return 0;
    }
};

BackChannelMessage ack(uint32_t tr, uint32_t gn)
{
    return {BC_ACK, 0, tr, BC_ABSENT, BC_ABSENT, gn, 0, 0, BC_ABSENT};
}

TEST(BackChannelTest, AnnexNMessagesTable)
{
    struct Case {
        uint32_t mode;
        BackChannelMessage m;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        // ACK of GOB 3, TR 17: 20 bits
        {1, ack(17, 3), {0xC0, 0x88, 0x30}},
        // NACK in mode 2: TR 5, MBA 33 in 9 bits, RTR 12: 36 bits
        {2,
         {BC_NACK, 0, 5, BC_ABSENT, BC_ABSENT, BC_ABSENT, 33, 9, 12},
         {0x80, 0x29, 0x10, 0xC0, 0xC0}},
        // URF 1 with TR 0, and ELNUM and BSBI present: 11 1 0000000000 1 0101 1 10 00001
        {1, {BC_ACK, 1, 0, 5, 2, 1, 0, 0, BC_ABSENT}, {0xE0, 0x05, 0x70, 0x40}},
        // the largest message: 47 bits still fit one 10-byte buffer
        {2,
         {BC_NACK, 0, 1023, 15, 3, BC_ABSENT, 0x3FFF, 14, 1023},
         {0x9F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (const Case& c : cases) {
        FakeTransport t;
        BackChannel* bc = bcCreate(c.mode);
        ASSERT_NE(bc, nullptr);
        bcSetTransport(bc, &t, FakeTransport::allocate, FakeTransport::release);
        bcSetEnabled(bc, 1);
        EXPECT_GE(bcSend(bc, c.m), 0);
        ASSERT_EQ(t.messages.size(), 1u) << "one message per buffer";
        EXPECT_EQ(t.messages[0], c.bytes);
        EXPECT_EQ(bcDestroy(bc), 0);
    }
}

TEST(BackChannelTest, DisabledChannelWritesNothing)
{
    FakeTransport t;
    BackChannel* bc = bcCreate(1);
    bcSetTransport(bc, &t, FakeTransport::allocate, FakeTransport::release);
    EXPECT_EQ(bcSend(bc, ack(1, 1)), 2);
    bcSetEnabled(bc, 1);
    EXPECT_EQ(bcSend(bc, ack(1, 1)), 0);
    EXPECT_EQ(bcSend(bc, ack(2, 2)), 0);
    EXPECT_EQ(t.messages.size(), 2u);
    bcSetEnabled(bc, 0);
    EXPECT_EQ(bcSend(bc, ack(3, 3)), 2);
    EXPECT_EQ(t.messages.size(), 2u);
    EXPECT_EQ(bcDestroy(bc), 0);
    // the built-in hooks take the bytes and drop them
    BackChannel* builtin = bcCreate(1);
    bcSetEnabled(builtin, 1);
    EXPECT_EQ(bcSend(builtin, ack(4, 4)), 0);
    EXPECT_EQ(bcDestroy(builtin), 0);
}

TEST(BackChannelTest, TransportFailuresAreErrors)
{
    FakeTransport tiny;
    tiny.bufferSize = 2; // too small for any message
    BackChannel* bc = bcCreate(1);
    bcSetTransport(bc, &tiny, FakeTransport::allocate, FakeTransport::release);
    bcSetEnabled(bc, 1);
    EXPECT_EQ(bcSend(bc, ack(1, 1)), -1);
    bcSetTransport(
        bc, nullptr, [](void*, uint32_t*) -> uint8_t* { return nullptr; }, nullptr);
    EXPECT_EQ(bcSend(bc, ack(1, 1)), -1);
    EXPECT_EQ(bcDestroy(bc), 0);
}

TEST(BackChannelTest, WriterClampsToTheBitsLeft)
{
    uint8_t buf[2] = {0xFF, 0xFF};
    BackChannelWriter w;
    bcwInit(&w, buf, 1); // one byte, zero-filled
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xFF);
    uint32_t written = 0;
    EXPECT_EQ(bcwPutBits(&w, 0xABC, 12, &written), -2);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(buf[0], 0xAB) << "the top 8 bits of the value";
    EXPECT_EQ(buf[1], 0xFF) << "nothing past the buffer";
    EXPECT_EQ(bcwPutBits(&w, 1, 1, &written), -2);
    EXPECT_EQ(written, 0u);

    uint8_t b2[4];
    bcwInit(&w, b2, 4);
    EXPECT_EQ(bcwPutBits(&w, 0x5, 3, nullptr), 1);
    EXPECT_EQ(bcwPutBits(&w, 0x1FFFF, 17, nullptr), 1); // across whole bytes
    EXPECT_EQ(bcwPutBits(&w, 0x0, 12, nullptr), 1);
    EXPECT_EQ(bcwBitsWritten(&w), 32u);
    EXPECT_EQ(b2[0], 0xBF);
    EXPECT_EQ(b2[1], 0xFF);
    EXPECT_EQ(b2[2], 0xF0);
    EXPECT_EQ(b2[3], 0x00);
}

} // namespace
