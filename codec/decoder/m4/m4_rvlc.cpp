/*
 * Decodes the reversible texture codes in both directions through two 32768-entry tables indexed
 * by 15 look-ahead bits, one holding the codewords as written and one holding them bit-reversed.
 * The forward reader peeks, picks the entry, consumes code and sign together and writes each level
 * straight into the block. The backward reader steps from an end position towards a limit,
 * collecting events until it meets the LAST event of another block or bits that form no event, and
 * only then writes the block in forward order. Both tables are built on first use and only read
 * afterwards.
 */
#include "codec/decoder/m4/m4_rvlc.h"

#include "codec/common/m4_vlc_tables.h"
#include "codec/common/scan_tables.h"
#include "codec/decoder/h263/vlc_util.h"

#include <algorithm>
#include <vector>

namespace
{

constexpr unsigned kLookBits = 15; // the longest code
constexpr uint16_t kEscape = 0xFFFF;

struct Entry {
    uint16_t index; // 1 + the code's index, kEscape, or 0 for no code
    uint8_t length;
};

// A code of len bits owns every index that starts with it, so one lookup decodes it whatever
// follows. A 5-bit code of value 1 fills 1024 to 2047. Indexes no code claims keep length 0, which
// the readers take as damage.
const std::vector<Entry>& table()
{
    static const std::vector<Entry> t = [] {
        std::vector<Entry> v(size_t(1) << kLookBits);
        auto fill = [&v](const char* bits, uint16_t index) {
            const unsigned len = vlcCodeLength(bits);
            const uint32_t first = vlcCodeValue(bits) << (kLookBits - len);
            for (uint32_t i = 0; i < (uint32_t(1) << (kLookBits - len)); ++i)
                v[first + i] = Entry{index, uint8_t(len)};
        };
        for (size_t i = 0; i < sizeof kM4RvlcCodes / sizeof kM4RvlcCodes[0]; ++i)
            fill(kM4RvlcCodes[i].bits, uint16_t(i + 1));
        fill(kM4RvlcEscape, kEscape);
        return v;
    }();
    return t;
}

// Read backwards, a codeword shows its bits in reverse; the escape's tail (a marker, 0000)
// shows as the escape code itself.
const std::vector<Entry>& backwardTable()
{
    static const std::vector<Entry> t = [] {
        std::vector<Entry> v(size_t(1) << kLookBits);
        auto fill = [&v](const char* bits, uint16_t index, bool reverse) {
            const unsigned len = vlcCodeLength(bits);
            uint32_t value = vlcCodeValue(bits);
            if (reverse) {
                uint32_t r = 0;
                // Bit i moves to len - 1 - i, so the 4-bit code 0111 is stored as 1110.
                for (unsigned i = 0; i < len; ++i) r |= ((value >> i) & 1u) << (len - 1 - i);
                value = r;
            }
            const uint32_t first = value << (kLookBits - len);
            for (uint32_t i = 0; i < (uint32_t(1) << (kLookBits - len)); ++i)
                v[first + i] = Entry{index, uint8_t(len)};
        };
        for (size_t i = 0; i < sizeof kM4RvlcCodes / sizeof kM4RvlcCodes[0]; ++i)
            fill(kM4RvlcCodes[i].bits, uint16_t(i + 1), true);
        // Stored unreversed: the four zeros and the marker before the sign read backwards as 0000
        // 1, the same bits as the forward escape prefix.
        fill(kM4RvlcEscape, kEscape, false);
        return v;
    }();
    return t;
}

// The n bits (n <= 32) that end at bit position end, the one nearest end first.
uint32_t backLook(BitBuffer* br, uint32_t end, unsigned n)
{
    // The caller keeps end >= n, otherwise the subtraction wraps. Bits 110 just before end come
    // back as 011. The read position is moved and not restored.
    bitsSeek(br, end - n);
    uint16_t e = 0;
    const uint32_t v = bitsShow(n, br, nullptr, nullptr, &e);
    uint32_t r = 0;
    for (unsigned i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
    return r;
}

struct BackEvent {
    int last, run, level;
    uint32_t start;
};

bool backEvent(BitBuffer* br, uint32_t end, uint32_t limit, bool intra, BackEvent* out)
{
    // An event needs its sign bit and at least one code bit above limit. This also keeps avail at
    // 1 or more.
    if (end < limit + 2) return false;
    const uint32_t sign = backLook(br, end, 1);
    // Near limit fewer than 15 bits remain, so the look-ahead is padded with zeros below. A match
    // longer than avail would rest on that padding and is rejected.
    const unsigned avail = std::min<uint32_t>(kLookBits, end - 1 - limit);
    const uint32_t look = backLook(br, end - 1, avail) << (kLookBits - avail);
    const Entry e = backwardTable()[look];
    if (e.length == 0 || e.length > avail) return false;
    if (e.index == kEscape) {
        if (end < limit + 30) return false;
        bitsSeek(br, end - 30);
        uint16_t err = 0;
        // The whole escape is 30 bits, checked in forward order: prefix 5, LAST 1, RUN 6, marker
        // 1, LEVEL 11, marker 1, zeros 4, sign 1.
        const uint32_t f = bitsShow(30, br, nullptr, nullptr, &err);
        const int magnitude = int((f >> 6) & 2047);
        if ((f >> 25) != 1 || ((f >> 17) & 1) == 0 || ((f >> 5) & 1) == 0 || ((f >> 1) & 15) != 0 ||
            magnitude == 0)
            return false;
        out->last = int((f >> 24) & 1);
        out->run = int((f >> 18) & 63);
        out->level = (f & 1) ? -magnitude : magnitude;
        out->start = end - 30;
        return true;
    }
    const M4RvlcEvent& ev =
        intra ? kM4RvlcCodes[e.index - 1].intra : kM4RvlcCodes[e.index - 1].inter;
    out->last = ev.last;
    out->run = ev.run;
    out->level = sign ? -int(ev.level) : int(ev.level);
    // The sign follows the code, so the event covers e.length + 1 bits.
    out->start = end - 1 - e.length;
    return true;
}

int damaged(uint32_t* status)
{
    *status |= DEC_STATUS_DAMAGED;
    return 1;
}

} // namespace

int tcoefGetM4RvlcBlock(BitBuffer* br, uint16_t* err, int intra, int firstIndex, int32_t* block,
                        uint32_t* status)
{
    const std::vector<Entry>& t = table();
    // Clearing first lets the loop write only the nonzero levels.
    for (int i = firstIndex; i < 64; ++i) block[kZigzagScan[i]] = 0;
    int pos = firstIndex;
    for (;;) {
        const Entry e = t[vlcPeek(kLookBits, br)];
        if (e.length == 0) return damaged(status);
        int last, run, level;
        if (e.index == kEscape) {
            // 0000 1, LAST, RUN (6), marker, LEVEL (11), marker, 0000, sign.
            uint32_t f;
            if (!vlcConsume(e.length, br, err) || !vlcField(25, br, err, &f))
                return *status ? 1 : -3;
            last = int(f >> 24);
            run = int((f >> 18) & 63);
            const int magnitude = int((f >> 6) & 2047);
            if (((f >> 17) & 1) == 0 || ((f >> 5) & 1) == 0 || ((f >> 1) & 15) != 0 ||
                magnitude == 0)
                return damaged(status);
            level = (f & 1) ? -magnitude : magnitude;
        } else {
            uint32_t code;
            // Code and sign are taken in one read; the sign is the lowest bit of the field.
            if (!vlcField(e.length + 1u, br, err, &code)) return *status ? 1 : -3;
            const M4RvlcEvent& ev =
                intra ? kM4RvlcCodes[e.index - 1].intra : kM4RvlcCodes[e.index - 1].inter;
            last = ev.last;
            run = ev.run;
            level = (code & 1) ? -int(ev.level) : int(ev.level);
        }
        pos += run;
        // This check precedes the write, so a run that overshoots never indexes past the scan
        // table. It also catches an event after position 63 without LAST.
        if (pos > 63) return damaged(status);
        block[kZigzagScan[pos]] = level;
        ++pos;
        if (last) return 0;
    }
}

int tcoefGetM4RvlcBlockBackward(BitBuffer* br, uint32_t* end, uint32_t limit, int intra,
                                int firstIndex, int32_t* block)
{
    // Events arrive last first, but a position depends on the runs before it, so they are held
    // until the block's start is known. Until then neither block nor *end changes, and a failure
    // leaves both as they were.
    BackEvent events[64];
    int count = 0, positions = 0;
    uint32_t at = *end;
    while (at > limit) {
        BackEvent ev;
        if (!backEvent(br, at, limit, intra != 0, &ev)) {
            if (count == 0) return 1;
            break; // what lies before is no event of this block
        }
        if (count == 0 ? !ev.last : ev.last) {
            if (count == 0) return 1;
            break; // the LAST event of the block before
        }
        positions += ev.run + 1;
        // Each event takes run + 1 positions. The bound keeps count within events and pos within
        // 63 in the writing loop below.
        if (positions > 64 - firstIndex) return 1;
        events[count++] = ev;
        at = ev.start;
    }
    for (int i = firstIndex; i < 64; ++i) block[kZigzagScan[i]] = 0;
    int pos = firstIndex;
    for (int i = count - 1; i >= 0; --i) {
        pos += events[i].run;
        block[kZigzagScan[pos]] = events[i].level;
        ++pos;
    }
    *end = at;
    return 0;
}
