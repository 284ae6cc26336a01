#include "codec/decoder/h263/bit_buffer.h"

#include <cstdlib>
#include <cstring>

BitBuffer* bitsCreate(const uint8_t* data, uint32_t length, uint16_t* status)
{
    auto* b = static_cast<BitBuffer*>(std::malloc(sizeof(BitBuffer)));
    if (!b) {
        if (status) *status = BITS_OUT_OF_MEMORY;
        return nullptr;
    }
    bitsInit(b, data, length);
    return b;
}

void bitsDestroy(BitBuffer* buffer)
{
    std::free(buffer);
}

void bitsInit(BitBuffer* b, const uint8_t* data, uint32_t length)
{
    if (!data) length = 0;
    if (length > BITS_MAX_LENGTH) length = BITS_MAX_LENGTH;
    b->data = data;
    b->length = length;
    b->byteIndex = 0;
    b->bitOffset = 0;
    b->bitsLeft = 8 * length;
    b->bytesConsumed = 0;
}

void bitsRewind(uint32_t n, BitBuffer* b, uint16_t* status)
{
    if (n <= b->bitOffset) {
        b->bitOffset -= n;
        b->bitsLeft += n;
        return;
    }
    const uint32_t k = n - b->bitOffset;
    const uint32_t bytes = (k % 8 == 0) ? k / 8 : k / 8 + 1;
    if (bytes > b->byteIndex) {
        if (status) *status = BITS_REWIND_PAST_START;
        return;
    }
    b->byteIndex -= bytes;
    b->bytesConsumed -= bytes;
    b->bitOffset = (k % 8 == 0) ? 0 : 8 - k % 8;
    b->bitsLeft += n;
}

void bitsSeek(BitBuffer* b, uint32_t position)
{
    const uint32_t total = 8 * b->length;
    if (position > total) position = total;
    b->byteIndex = position >> 3;
    b->bytesConsumed = position >> 3;
    b->bitOffset = position & 7;
    b->bitsLeft = total - position;
}

const BitOps bitOps = {bitsFlush, bitsGet, bitsShow};
