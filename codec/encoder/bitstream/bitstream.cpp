#include "codec/encoder/bitstream/bitstream.h"

#include <cstdlib>

uint32_t encBitCountersTotal(EncBitCounters* counters)
{
    uint32_t sum = 0;
    for (int i = 0; i < BITS_TOTAL; ++i) sum += counters->count[i];
    counters->count[BITS_TOTAL] = sum;
    return sum;
}

void encBitCountersClear(EncBitCounters* counters)
{
    for (uint32_t& c : counters->count) c = 0;
}

EncBitstream* encBitstreamCreate(uint32_t spare, EncBitWriter* writer)
{
    auto* record = static_cast<EncBitstream*>(std::calloc(1, sizeof(EncBitstream)));
    if (!record) return nullptr;
    record->counters = static_cast<EncBitCounters*>(std::calloc(1, sizeof(EncBitCounters)));
    if (!record->counters) {
        std::free(record);
        return nullptr;
    }
    record->spare = spare;
    record->writer = writer;
    return record;
}

void encBitstreamFree(EncBitstream* record)
{
    if (!record) return;
    std::free(record->counters);
    std::free(record);
}
