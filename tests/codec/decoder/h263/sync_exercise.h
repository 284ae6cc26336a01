// Drives every start-code search over a block to its end; shared by the tests and the fuzzer.
// Returns false when a search stops making progress or the reader leaves the block.
#pragma once

#include "codec/decoder/h263/sync_search.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace synctest
{

struct SearchCounts {
    uint32_t psc = 0, gbsc = 0, eos = 0;
    uint32_t vop = 0, gov = 0, vosEnd = 0, resync = 0;
};

inline bool inRange(const BitBuffer& b)
{
    return b.byteIndex <= b.length && b.bitsLeft == 8 * b.length - bitsPosition(&b) &&
           (b.byteIndex < b.length || b.bitOffset == 0);
}

// H.263: every code that syncNextH263 finds, classified again by syncCheckH263 and rescanned
// past, the way the picture driver walks a stream.
inline bool exerciseH263(const uint8_t* data, size_t size, SearchCounts* counts)
{
    BitBuffer b;
    bitsInit(&b, data, uint32_t(size));
    for (uint32_t guard = 0; guard <= 8 * size + 1; ++guard) {
        uint16_t st = 0;
        const int code = syncNextH263(&b, &st);
        if (!inRange(b)) return false;
        if (code == SYNC_NONE) return st == BITS_OUT_OF_DATA;
        uint32_t stuffing = 0;
        uint16_t st2 = 0;
        const int again = syncCheckH263(&b, &stuffing, &st2);
        if (again != code || stuffing != 0) {
            // A code truncated at the end of the data reads as a PSC only to the forward search.
            if (b.bitsLeft >= 22) return false;
        }
        if (counts) {
            counts->psc += code == SYNC_H263_PSC;
            counts->gbsc += code == SYNC_H263_GBSC;
            counts->eos += code == SYNC_H263_EOS;
        }
        const uint32_t at = bitsPosition(&b);
        uint16_t st3 = 0;
        // Rescanning from the code's own start must move on to a later code.
        BitBuffer r = b;
        const int next = syncRescanH263(&r, at, true, &st3);
        if (!inRange(r) || (next != SYNC_NONE && bitsPosition(&r) <= at)) return false;
        bitsFlush(1, &b, nullptr, nullptr, nullptr);
    }
    return false;
}

inline bool exerciseM4(const uint8_t* data, size_t size, uint32_t fcode, SearchCounts* counts)
{
    BitBuffer b;
    bitsInit(&b, data, uint32_t(size));
    for (uint32_t guard = 0; guard <= 8 * size + 1; ++guard) {
        uint16_t st = 0;
        const int code = syncNextM4(&b, fcode, &st);
        if (!inRange(b)) return false;
        if (code == SYNC_NONE) return st == BITS_OUT_OF_DATA;
        const uint32_t at = bitsPosition(&b);
        if (syncIsM4GovVopEnd(&b, nullptr) != (code != SYNC_M4_RESYNC)) return false;
        BitBuffer c = b;
        const int check = syncCheckM4(&c, fcode, nullptr);
        if (check != code || bitsPosition(&c) != at) return false;
        BitBuffer a = b;
        bitsFlush(8, &a, nullptr, nullptr, nullptr);
        const uint32_t from = bitsPosition(&a);
        const int around = syncFindM4Around(&a, 40, fcode, nullptr);
        const uint32_t len = around == SYNC_M4_RESYNC ? 16 + fcode : 32;
        if (!inRange(a) || (around != SYNC_NONE && bitsPosition(&a) + len <= from)) return false;
        BitBuffer s = b;
        syncBackToStuffing(&s, nullptr);
        if (!inRange(s) || bitsPosition(&s) > at) return false;
        if (counts) {
            counts->vop += code == SYNC_M4_VOP;
            counts->gov += code == SYNC_M4_GOV;
            counts->vosEnd += code == SYNC_M4_VOS_END;
            counts->resync += code == SYNC_M4_RESYNC;
        }
        bitsFlush(1, &b, nullptr, nullptr, nullptr);
    }
    return false;
}

// Classifies at every bit position of the first bytes, which walks the stuffing paths.
inline bool exerciseChecks(const uint8_t* data, size_t size)
{
    BitBuffer b;
    bitsInit(&b, data, uint32_t(size));
    const uint32_t bits = uint32_t(size > 64 ? 64 : size) * 8;
    for (uint32_t pos = 0; pos <= bits; ++pos) {
        BitBuffer h = b;
        bitsSeek(&h, pos);
        syncCheckH263(&h, nullptr, nullptr);
        if (!inRange(h) || bitsPosition(&h) != pos) return false;
        for (uint32_t fcode : {0u, 1u, 7u}) {
            BitBuffer m = h;
            syncCheckM4(&m, fcode, nullptr);
            if (!inRange(m) || bitsPosition(&m) < pos || bitsPosition(&m) > pos + 8) return false;
        }
    }
    return true;
}

inline bool exerciseAll(const uint8_t* data, size_t size)
{
    return exerciseH263(data, size, nullptr) && exerciseM4(data, size, 0, nullptr) &&
           exerciseM4(data, size, 1, nullptr) && exerciseM4(data, size, 7, nullptr) &&
           exerciseChecks(data, size);
}

} // namespace synctest
