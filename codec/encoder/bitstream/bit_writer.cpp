#include "codec/encoder/bitstream/bit_writer.h"

#include <cstdlib>

EncBitWriter* bwCreate()
{
    auto* w = static_cast<EncBitWriter*>(std::calloc(1, sizeof(EncBitWriter)));
    if (w) w->free = 8;
    return w;
}

int bwFree(EncBitWriter* writer)
{
    if (!writer) return 2;
    std::free(writer);
    return 0;
}

void bwAttach(EncBitWriter* writer, uint8_t* buffer, uint32_t capacity)
{
    writer->start = buffer;
    writer->current = buffer;
    writer->startCopy = buffer;
    writer->limit = buffer ? buffer + capacity : nullptr;
    // Completed bytes are ORed into a cleared byte; clearing the first one here makes the
    // writer independent of the caller's zero fill.
    if (buffer && capacity) buffer[0] = 0;
    writer->outBits = 0;
    writer->bytes = 0;
    writer->pendingByte = 0;
    writer->free = 8;
    writer->overflowed = 0;
}

int bwPutByte(EncBitWriter* writer, uint8_t byte, int /*n*/)
{
    if (writer->current >= writer->limit) {
        writer->overflowed = 1;
        return -1;
    }
    *writer->current |= byte;
    ++writer->current;
    // The next byte is cleared for the OR above; past the end there is nothing to clear.
    if (writer->current < writer->limit) *writer->current = 0;
    ++writer->bytes;
    return 0;
}

int bwPutBitsSpill(EncBitWriter* writer, int n, uint32_t value)
{
    if (n > 32) n = 32;
    // The pending bits and the new ones side by side; whole bytes leave from the top.
    const uint64_t mask = (uint64_t{1} << n) - 1;
    const uint64_t bits = (static_cast<uint64_t>(writer->pendingByte) << n) | (value & mask);
    int held = static_cast<int>(8 - writer->free) + n;
    int completed = 0;
    while (held >= 8) {
        held -= 8;
        const auto byte = static_cast<uint8_t>(bits >> held);
        if (bwPutByte(writer, byte, 8) < 0) {
            // As a full byte that could not be stored: every later write fails as well.
            writer->pendingByte = byte;
            writer->free = 0;
            return -1;
        }
        ++completed;
    }
    writer->pendingByte = static_cast<uint8_t>(bits);
    writer->free = static_cast<uint32_t>(8 - held);
    return completed;
}

int bwAppend(EncBitWriter* aux, EncBitWriter* writer)
{
    if (aux->overflowed) return -1;
    int result = 0;
    for (uint32_t i = 0; i < aux->bytes && result == 0; ++i)
        if (PutBits(writer, 0, 8, aux->start[i]) < 0) result = -1;
    if (result == 0 && aux->free < 8)
        if (PutBits(writer, 0, static_cast<int>(8 - aux->free), aux->pendingByte) < 0) result = -1;
    aux->current = aux->start;
    if (aux->start && aux->start < aux->limit) aux->start[0] = 0;
    aux->outBits = 0;
    aux->bytes = 0;
    aux->pendingByte = 0;
    aux->overflowed = 0;
    aux->free = 8;
    return result;
}
