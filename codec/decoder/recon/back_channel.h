// The H.263 Annex N back channel: ACK and NACK messages, written MSB first into buffers that
// transport hooks provide and take.
#pragma once

#include <cstdint>

constexpr uint32_t BC_ABSENT = 0xFFFFFFFFu;
constexpr uint32_t BC_NACK = 2;
constexpr uint32_t BC_ACK = 3;

struct BackChannelMessage {
    uint32_t bt;    // BC_NACK or BC_ACK
    uint32_t urf;   // 1 when no TR is known
    uint32_t tr;    // 10 bits
    uint32_t elnum; // 4 bits, or BC_ABSENT
    uint32_t bsbi;  // 2 bits, or BC_ABSENT
    uint32_t gn;    // 5 bits, or BC_ABSENT: then the MBA is written
    uint32_t mba;
    uint32_t mbaWidth;
    uint32_t rtr; // 10 bits, NACK only
};

struct BackChannelWriter {
    uint8_t* start;
    uint8_t* current;
    uint32_t freeBits; // in the current byte
    uint32_t bitsLeft; // in the buffer
};

void bcwInit(BackChannelWriter* w, uint8_t* buffer, uint32_t size); // zero-fills the buffer
// 1, or -2 when fewer than n bits were left: then only the top bits that fit are written.
int bcwPutBits(BackChannelWriter* w, uint32_t value, uint32_t n, uint32_t* written);
uint32_t bcwBitsWritten(const BackChannelWriter* w);

// allocate gives a buffer and its size, or null; release takes the written bytes.
using BcAllocateFn = uint8_t* (*)(void* transport, uint32_t* size);
using BcReleaseFn = int (*)(void* transport, uint8_t* buffer, uint32_t bytes);

struct BackChannel {
    BackChannelWriter writer;
    void* transport;
    BcAllocateFn allocate;
    BcReleaseFn release;
    uint32_t mode; // 2 writes the emulation-prevention bits BEPB1 and BEPB2
    uint32_t perBuffer;
    uint32_t inBuffer;
    uint8_t* buffer;
    int enabled;
};

// With the built-in hooks: 10-byte buffers whose bytes go nowhere.
BackChannel* bcCreate(uint32_t mode);
int bcDestroy(BackChannel* channel); // flushes first
void bcSetEnabled(BackChannel* channel, int enabled);
void bcSetTransport(BackChannel* channel, void* transport, BcAllocateFn allocate,
                    BcReleaseFn release);
// 0 or more when written, 2 when the channel is disabled, -1 on error.
int bcSend(BackChannel* channel, const BackChannelMessage& message);
int bcFlush(BackChannel* channel);
