/*
 * Recognises H.263 and MPEG-4 start codes, resync markers and stuffing in a bit stream, and
 * searches for the next one after damage. The check functions test the current position, allowing
 * for stuffing before a code, while the search functions slide a window forward until a code
 * matches or the data ends. A search that succeeds leaves the reader at the first bit of the code.
 * Windows are peeked with bitsShow, so the position changes only through explicit flushes, seeks
 * and rewinds.
 */
#include "codec/decoder/h263/sync_search.h"

namespace
{

// Sixteen zeros and a one; the five bits after them tell the H.263 codes apart.
constexpr uint32_t kH263PrefixBits = 17;

// A start code at some position needs its first 16 bits zero: when the top 16 bits of the
// window hold a one, no code can begin at or before that one, so skip past the lowest such one.
inline uint32_t skipNoCode(uint32_t top16)
{
    // The zero case is separate because __builtin_ctz is undefined for 0, and it still advances
    // one bit so that the search loops end. For 0x0010 the result is 16 - 4 = 12, just past the
    // one.
    return top16 ? 16 - uint32_t(__builtin_ctz(top16)) : 1;
}

// The prefix contributes 32 and the five group bits the rest, so 33 is group 1, 0 marks a picture
// and 31 the end of the sequence.
inline int classifyH263(uint32_t value22)
{
    if (value22 == 32) return SYNC_H263_PSC;
    if (value22 == 63) return SYNC_H263_EOS;
    if (value22 > 32 && value22 < 63) return SYNC_H263_GBSC;
    return SYNC_NONE;
}

inline int classifyM4(uint32_t code)
{
    switch (code) {
    case 0x1B6:
        return SYNC_M4_VOP;
    case 0x1B3:
        return SYNC_M4_GOV;
    case 0x1B2:
        return SYNC_M4_USER_DATA;
    case 0x1B1:
        return SYNC_M4_VOS_END;
    default:
        return (code >= 0x100 && code <= 0x12F) ? SYNC_M4_VO_VOL : SYNC_NONE;
    }
}

// k stuffing bits: none, or a zero followed by k - 1 ones.
inline bool isM4Stuffing(uint32_t bits, uint32_t k)
{
    // Four bits must equal 7, binary 0111. Testing k == 0 first avoids a negative shift.
    return k == 0 || bits == (1u << (k - 1)) - 1;
}

} // namespace

int syncCheckH263(BitBuffer* b, uint32_t* stuffingBits, uint16_t* status)
{
    if (stuffingBits) *stuffingBits = 0;
    // Each round widens the window by one more leading zero bit, up to seven. Nothing is consumed;
    // the caller learns the number of stuffing bits through stuffingBits.
    for (uint32_t k = 0; k < 8; ++k) {
        uint16_t st = 0;
        uint32_t got = 0;
        const uint32_t v = bitsShow(22 + k, b, &got, nullptr, &st);
        if (st == BITS_OUT_OF_DATA) {
            // Fewer than eight bits, all zero, are padding at the end of the data and not an
            // error.
            if (got < 8 && v == 0) {
                if (stuffingBits) *stuffingBits = got;
                return SYNC_STUFFING_TO_END;
            }
            if (status) *status = st;
            return SYNC_NONE;
        }
        if (st) {
            if (status) *status = st;
            return SYNC_NONE;
        }
        // A one ahead of the prefix position rules out a code here, and a wider window would still
        // contain it.
        if (v >= 64) return SYNC_NONE;
        if (v >= 32) {
            if (stuffingBits) *stuffingBits = k;
            return classifyH263(v);
        }
    }
    return SYNC_NONE;
}

int syncNextH263(BitBuffer* b, uint16_t* status)
{
    for (;;) {
        uint16_t st = 0;
        uint32_t got = 0;
        uint32_t v = bitsShow(22, b, &got, nullptr, &st);
        if (got < 22) {
            // Fewer than 17 bits cannot hold a prefix, so the search ends here.
            if (got < kH263PrefixBits || (st && st != BITS_OUT_OF_DATA)) {
                if (status) *status = st ? st : uint16_t(BITS_OUT_OF_DATA);
                return SYNC_NONE;
            }
            v <<= 22 - got; // a truncated code at the very end reads with zero group bits
        } else if (st) {
            if (status) *status = st;
            return SYNC_NONE;
        }
        const int code = classifyH263(v);
        if (code != SYNC_NONE) return code;
        bitsFlush(skipNoCode(v >> 6), b, nullptr, nullptr, nullptr);
    }
}

int syncRescanH263(BitBuffer* b, uint32_t segmentStart, bool segmentHasStartCode, uint16_t* status)
{
    uint32_t target;
    // Seeking past the segment's own prefix keeps the search from finding the same code again; the
    // comparison detects a 32-bit wrap and clamps the target.
    if (segmentHasStartCode)
        target = segmentStart + kH263PrefixBits < segmentStart ? 0xFFFFFFFFu
                                                               : segmentStart + kH263PrefixBits;
    else
        target = segmentStart < kH263PrefixBits ? 0 : segmentStart;
    bitsSeek(b, target);
    return syncNextH263(b, status);
}

int syncCheckM4(BitBuffer* b, uint32_t fcode, uint16_t* status)
{
    uint16_t st = 0;
    uint32_t got = 0;
    uint32_t v = bitsShow(32, b, &got, nullptr, &st);
    if (st && st != BITS_OUT_OF_DATA) {
        if (status) *status = st;
        return SYNC_NONE;
    }
    if (got < fcode + 16) {
        // The got > 0 test is needed because isM4Stuffing accepts zero bits. Stuffing that fills
        // the rest of the data is consumed.
        if (got <= 8 && isM4Stuffing(v, got) && got > 0) {
            bitsFlush(got, b, nullptr, nullptr, nullptr);
            return SYNC_STUFFING_TO_END;
        }
        return SYNC_NONE;
    }
    if (got < 32) v <<= 32 - got;
    const uint32_t resyncBits = 16 + fcode;
    for (uint32_t k = 0; k <= 8; ++k) {
        // Every prefix of valid stuffing is itself valid, so the first mismatch ends the loop. The
        // k tests avoid a shift by 32.
        if (!isM4Stuffing(k ? v >> (32 - k) : 0, k)) break;
        const uint32_t rest = k ? v << k : v;
        if (k + 24 <= got && (rest >> 8) == 1) {
            bitsFlush(k, b, nullptr, nullptr, nullptr);
            uint32_t codeBits = 0;
            // The first window lost k bits to stuffing, so the full code is read again after the
            // flush; if it is not a known one, the rewind restores the position.
            const uint32_t code = bitsShow(32, b, &codeBits, nullptr, nullptr);
            const int c = codeBits == 32 ? classifyM4(code) : SYNC_NONE;
            if (c != SYNC_NONE) return c;
            bitsRewind(k, b, nullptr);
            continue;
        }
        // An fcode of 0 turns marker detection off. With fcode 1 the marker is 17 bits long,
        // sixteen zeros and a one.
        if (fcode && k + resyncBits <= got && (rest >> (32 - resyncBits)) == 1) {
            bitsFlush(k, b, nullptr, nullptr, nullptr);
            return SYNC_M4_RESYNC;
        }
    }
    return SYNC_NONE;
}

int syncNextM4(BitBuffer* b, uint32_t fcode, uint16_t* status)
{
    const uint32_t resyncBits = 16 + fcode;
    for (;;) {
        uint16_t st = 0;
        uint32_t got = 0;
        uint32_t v = bitsShow(32, b, &got, nullptr, &st);
        if (st && st != BITS_OUT_OF_DATA) {
            if (status) *status = st;
            return SYNC_NONE;
        }
        // With a marker length to look for, a shorter tail is still worth testing; otherwise a
        // whole 32-bit code must remain.
        if (got < (fcode ? resyncBits : 32)) {
            if (status) *status = BITS_OUT_OF_DATA;
            return SYNC_NONE;
        }
        if (got < 32) v <<= 32 - got;
        if (got == 32) {
            if (v == 0x1B3) return SYNC_M4_GOV;
            if (v == 0x1B6) return SYNC_M4_VOP;
            if (v == 0x1B1) return SYNC_M4_VOS_END;
        }
        if (fcode && (v >> (32 - resyncBits)) == 1) return SYNC_M4_RESYNC;
        bitsFlush(skipNoCode(v >> 16), b, nullptr, nullptr, nullptr);
    }
}

int syncFindM4Around(BitBuffer* b, int32_t n, uint32_t fcode, uint16_t* status)
{
    const uint32_t p = bitsPosition(b);
    uint32_t back = n < 0 ? 32 : uint32_t(n);
    if (back > p) back = p;
    bitsSeek(b, p - back);
    for (;;) {
        const int code = syncNextM4(b, fcode, status);
        if (code == SYNC_NONE) return SYNC_NONE;
        const uint32_t len = code == SYNC_M4_RESYNC ? 16 + fcode : 32;
        // Codes that end at or before the starting position p are passed over. With p 100, a
        // 32-bit code at 64 ends at 96 and is skipped, while one at 70 ends at 102 and is
        // returned.
        if (bitsPosition(b) + len > p) return code;
        bitsFlush(1, b, nullptr, nullptr, nullptr);
    }
}

int syncIsM4GovVopEnd(BitBuffer* b, uint16_t* status)
{
    uint32_t got = 0;
    uint16_t st = 0;
    const uint32_t v = bitsShow(32, b, &got, nullptr, &st);
    if (st && status) *status = st;
    return got == 32 && (v == 0x1B3 || v == 0x1B6 || v == 0x1B1) ? 1 : 0;
}

int syncBackToStuffing(BitBuffer* b, uint16_t* status)
{
    const uint32_t p = bitsPosition(b);
    if (p < 8) {
        if (status) *status = BITS_REWIND_PAST_START;
        return SYNC_NONE;
    }
    bitsSeek(b, p - 8);
    const uint32_t byte = bitsShow(8, b, nullptr, nullptr, nullptr);
    // Stuffing starts with a zero, so a byte of ones holds no start and the position is restored.
    if (byte == 0xFF) {
        bitsSeek(b, p);
        return SYNC_NONE;
    }
    // For 0x17, binary 00010111, the lowest zero is the fourth bit from the end, so the reader
    // moves back four bits to the start of 0111.
    const uint32_t i = uint32_t(__builtin_ctz(~byte)) + 1; // lowest zero bit, counted from 1
    bitsSeek(b, p - i);
    return SYNC_M4_STUFFING;
}
