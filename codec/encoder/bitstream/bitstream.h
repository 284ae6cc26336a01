// The encoder's bit writer together with the per-picture bit counters that the syntax writers
// fill and the picture coder sums.
#pragma once

#include "codec/encoder/bitstream/bit_writer.h"

#include <cstdint>

enum EncBitCounter : int {
    BITS_LUMA_COEFF,
    BITS_CHROMA_COEFF,
    BITS_MVD,
    BITS_CBPY,
    BITS_MCBPC,
    BITS_MODB,
    BITS_CBPB,
    BITS_COD,
    BITS_HEADER, // headers and stuffing
    BITS_DQUANT,
    BITS_INTRA_MODE,
    BITS_USER_DATA,
    BITS_AC_PRED,
    BITS_TOTAL, // filled with the sum of the others on demand
    BITS_COUNTER_COUNT
};

struct EncBitCounters {
    uint32_t count[BITS_COUNTER_COUNT];
};

// Sets the total to the sum of the other counters and returns it.
uint32_t encBitCountersTotal(EncBitCounters* counters);
void encBitCountersClear(EncBitCounters* counters);

struct EncBitstream {
    uint32_t spare;           // passed to PutBits, carries nothing
    EncBitWriter* writer;     // not owned
    EncBitCounters* counters; // owned
};

EncBitstream* encBitstreamCreate(uint32_t spare, EncBitWriter* writer);
void encBitstreamFree(EncBitstream* record);

// Writes n bits through the record's writer and adds them to counter `which` when they fit.
// Returns the PutBits result.
inline int encPut(EncBitstream* bs, int which, int n, uint32_t value)
{
    const int r = PutBits(bs->writer, bs->spare, n, value);
    if (r >= 0 && n > 0) bs->counters->count[which] += static_cast<uint32_t>(n);
    return r;
}
