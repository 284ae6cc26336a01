// MSB-first bit writer of the encoder. The main writer writes straight into the caller's frame
// buffer; auxiliary writers (MPEG-4 data partitions) own a buffer and are appended to it.
#pragma once

#include <cstdint>

// Every writer is bounded by the capacity given when its buffer is attached: a byte that does not
// fit is refused (-1), and nothing is ever stored at or past start + capacity.
struct EncBitWriter {
    uint8_t* start;
    uint8_t* current; // the byte being filled
    uint8_t* startCopy;
    uint8_t* limit;  // one past the last byte that may be stored
    uint8_t outBits; // always 0: output advances by whole bytes
    uint32_t bytes;  // completed bytes
    uint8_t pendingByte;
    uint32_t free;       // free bits in pendingByte, 8 when it holds none
    uint32_t overflowed; // a byte was refused since the buffer was attached
};

EncBitWriter* bwCreate();
// Returns 2 for a null writer, else 0.
int bwFree(EncBitWriter* writer);

// Attaches a buffer of `capacity` bytes and empties the writer.
void bwAttach(EncBitWriter* writer, uint8_t* buffer, uint32_t capacity);

// Writes the bits that complete one or more bytes; PutBits below handles the bits that stay
// pending. Same contract as PutBits.
int bwPutBitsSpill(EncBitWriter* writer, int n, uint32_t value);

// Writes the n low bits of value (n 0..32), most significant first. Returns the number of bytes
// completed, or -1 when a byte did not fit (the writer then stays failed until re-attached).
// pendingByte keeps the last eight bits written (its bits above the pending ones are stale).
inline int PutBits(EncBitWriter* writer, uint32_t /*ignored*/, int n, uint32_t value)
{
    if (n < 1) return 0;
    if (static_cast<uint32_t>(n) < writer->free) {
        // Most codes end inside the byte being filled.
        writer->pendingByte =
            static_cast<uint8_t>((writer->pendingByte << n) | (value & ((1u << n) - 1)));
        writer->free -= static_cast<uint32_t>(n);
        return 0;
    }
    return bwPutBitsSpill(writer, n, value);
}

// Stores one completed byte; clears the byte after it when that byte is inside the buffer.
int bwPutByte(EncBitWriter* writer, uint8_t byte, int n);

// Appends the completed bytes and then the pending bits of aux to writer and empties aux.
// -1 when aux overflowed its own buffer or a write to writer fails.
int bwAppend(EncBitWriter* aux, EncBitWriter* writer);

// Completed bytes times 8; pending bits are not counted.
inline uint32_t bwBitCount(const EncBitWriter* writer)
{
    return writer->bytes * 8;
}

// Bits written so far including the pending ones.
inline uint32_t bwBitPosition(const EncBitWriter* writer)
{
    return writer->bytes * 8 + (8 - writer->free);
}

// Results of PutBits and of the syntax writers at or above this (as unsigned) are failures.
inline bool bwFailed(int result)
{
    return static_cast<uint32_t>(result) >= 0xFFFFFFFEu;
}
