// MSB-first bit reader over a caller's block of coded video, one per decode call or peek.
#pragma once

#include <cstdint>
#include <cstring>

// Status codes of the reader, reported through a 16-bit word that the caller clears.
enum : uint16_t {
    BITS_OUT_OF_MEMORY = 1000,
    BITS_OUT_OF_DATA = 1003,
    BITS_REWIND_PAST_START = 1011,
};

struct BitBuffer {
    const uint8_t* data;    // not owned
    uint32_t length;        // bytes
    uint32_t byteIndex;     // byte holding the next bit
    uint32_t bitOffset;     // bits of that byte already read, 0..7
    uint32_t bitsLeft;      // bits not yet read
    uint32_t bytesConsumed; // whole bytes passed
};

// Blocks longer than this are read as if they ended there, so that bit counts fit 32 bits.
constexpr uint32_t BITS_MAX_LENGTH = 0x1FFFFFFF;

BitBuffer* bitsCreate(const uint8_t* data, uint32_t length, uint16_t* status);
void bitsDestroy(BitBuffer* buffer);
void bitsInit(BitBuffer* buffer, const uint8_t* data, uint32_t length);

inline uint32_t bitsPosition(const BitBuffer* b)
{
    return 8 * b->bytesConsumed + b->bitOffset;
}
inline uint32_t bitsBytesConsumed(const BitBuffer* b)
{
    return b->bytesConsumed;
}

void bitsRewind(uint32_t n, BitBuffer* buffer, uint16_t* status);

// n is 0..32. A request beyond the end reads (and, for get and flush, passes) only the bits that
// remain, right-aligned, and sets BITS_OUT_OF_DATA. bitsRead and flags may be null; flags is
// never written. Inline, as the innermost operations of the decoder.
inline uint32_t bitsGet(uint32_t n, BitBuffer* buffer, uint32_t* bitsRead, uint32_t* flags,
                        uint16_t* status);
inline uint32_t bitsShow(uint32_t n, BitBuffer* buffer, uint32_t* bitsRead, uint32_t* flags,
                         uint16_t* status);
inline uint32_t bitsFlush(uint32_t n, BitBuffer* buffer, uint32_t* bitsRead, uint32_t* flags,
                          uint16_t* status);

// Moves the read position to an absolute bit position, clamped to the end of the data.
void bitsSeek(BitBuffer* buffer, uint32_t position);

// The three operations as the header readers receive them.
using BitsOp = uint32_t (*)(uint32_t, BitBuffer*, uint32_t*, uint32_t*, uint16_t*);
struct BitOps {
    BitsOp flush;
    BitsOp get;
    BitsOp show;
};
extern const BitOps bitOps;

// ---- inline reads ------------------------------------------------------------------------

namespace bits_detail
{

// 2^n - 1 for n = 0..32.
inline constexpr uint32_t masks[33] = {
    0x0,       0x1,        0x3,        0x7,        0xF,       0x1F,      0x3F,
    0x7F,      0xFF,       0x1FF,      0x3FF,      0x7FF,     0xFFF,     0x1FFF,
    0x3FFF,    0x7FFF,     0xFFFF,     0x1FFFF,    0x3FFFF,   0x7FFFF,   0xFFFFF,
    0x1FFFFF,  0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF, 0x3FFFFFF, 0x7FFFFFF,
    0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

// The next n bits (n <= bitsLeft, n <= 32), right-aligned, without moving.
inline uint32_t peek(const BitBuffer* b, uint32_t n)
{
    const uint8_t* p = b->data + b->byteIndex;
    if (b->bitsLeft >= 40) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        const uint64_t w = (uint64_t(__builtin_bswap32(word)) << 8) | p[4];
        return uint32_t(w >> (40 - b->bitOffset - n)) & masks[n];
    }
    // Near the end: only the bytes that hold the bits.
    const uint32_t bytes = (b->bitOffset + n + 7) / 8;
    uint64_t w = 0;
    for (uint32_t i = 0; i < bytes; ++i) w = (w << 8) | p[i];
    return uint32_t(w >> (8 * bytes - b->bitOffset - n)) & masks[n];
}

inline void advance(BitBuffer* b, uint32_t n)
{
    const uint32_t bits = b->bitOffset + n;
    b->byteIndex += bits >> 3;
    b->bytesConsumed += bits >> 3;
    b->bitOffset = bits & 7;
    b->bitsLeft -= n;
}

// Clamps a request to the bits that remain, reporting a short read.
inline uint32_t clamp(const BitBuffer* b, uint32_t n, uint32_t* bitsRead, uint16_t* status)
{
    if (n > 32) n = 32;
    if (n > b->bitsLeft) [[unlikely]] {
        n = b->bitsLeft;
        if (status) *status = BITS_OUT_OF_DATA;
    }
    if (bitsRead) *bitsRead = n;
    return n;
}

} // namespace bits_detail

inline uint32_t bitsGet(uint32_t n, BitBuffer* b, uint32_t* bitsRead, uint32_t*, uint16_t* status)
{
    n = bits_detail::clamp(b, n, bitsRead, status);
    if (n == 0) return 0;
    const uint32_t v = bits_detail::peek(b, n);
    bits_detail::advance(b, n);
    return v;
}

inline uint32_t bitsShow(uint32_t n, BitBuffer* b, uint32_t* bitsRead, uint32_t*, uint16_t* status)
{
    n = bits_detail::clamp(b, n, bitsRead, status);
    return n == 0 ? 0 : bits_detail::peek(b, n);
}

inline uint32_t bitsFlush(uint32_t n, BitBuffer* b, uint32_t* bitsRead, uint32_t*, uint16_t* status)
{
    n = bits_detail::clamp(b, n, bitsRead, status);
    bits_detail::advance(b, n);
    return 0;
}
