/*
 * Decodes intra DC differences and run/level coefficients with 4096-entry tables, built at compile
 * time for DC sizes and intra events, while inter events come from the H.263 lookup. A coefficient
 * block is cleared, then filled event by event: the reader peeks 12 bits, takes a plain event or
 * an escape, advances along the scan and stops at LAST. Escape modes 1 and 2 read a further table
 * event and extend its level or run, and mode 3 carries the values directly. A DC difference first
 * reads its size, which tells how many bits follow.
 */
#include "codec/decoder/m4/m4_vlc.h"

#include "codec/common/m4_vlc_tables.h"
#include "codec/common/scan_tables.h"
#include "codec/decoder/h263/tcoef_table.h"
#include "codec/decoder/h263/vlc_util.h"

#include <array>

namespace
{

constexpr std::array<M4TcoefEntry, 4096> buildIntraTable()
{
    std::array<M4TcoefEntry, 4096> table{};
    auto fill = [&table](const char* bits, M4TcoefEntry e) {
        const unsigned len = vlcCodeLength(bits);
        const uint32_t first = vlcCodeValue(bits) << (12 - len);
        e.length = uint8_t(len);
        // Every 12-bit index beginning with the code gets its entry: a 3-bit code of value 5 fills
        // 2560 to 3071. Unclaimed indexes keep length 0, meaning no code.
        for (uint32_t i = 0; i < (uint32_t(1) << (12 - len)); ++i) table[first + i] = e;
    };
    for (const auto& c : kM4IntraTcoef) fill(c.bits, {c.last, c.run, c.level, 0});
    // LAST is otherwise 0 or 1, so 2 can mark the escape without another field.
    fill(kM4TcoefEscape, {2, 0, 0, 0});
    return table;
}
constexpr auto kIntraTable = buildIntraTable();

template <size_t N>
constexpr std::array<VlcEntry<int8_t>, 4096> buildDcTable(const char* const (&codes)[N])
{
    std::array<VlcEntry<int8_t>, 4096> table{};
    for (size_t s = 0; s < N; ++s) {
        const unsigned len = vlcCodeLength(codes[s]);
        const uint32_t first = vlcCodeValue(codes[s]) << (12 - len);
        for (uint32_t i = 0; i < (uint32_t(1) << (12 - len)); ++i) {
            // The position of a code in the list is the size it stands for.
            table[first + i].value = int8_t(s);
            table[first + i].length = uint8_t(len);
        }
    }
    return table;
}
constexpr auto kDcSizeLuma = buildDcTable(kM4DcSizeLuma);
constexpr auto kDcSizeChroma = buildDcTable(kM4DcSizeChroma);

int damaged(uint32_t* status)
{
    *status |= DEC_STATUS_DAMAGED;
    return 1;
}

// Gives both tables one entry form, so the block reader serves intra and inter alike.
M4TcoefEntry lookup(bool intra, uint32_t look12)
{
    if (intra) return kIntraTable[look12 & 4095];
    const TcoefCode c = tcoefLookupInter(look12);
    return {c.last, c.run, c.level, c.length};
}

// A table code and its sign bit; false with *result set when the code is invalid or cut.
bool readEvent(bool intra, BitBuffer* br, uint16_t* err, uint32_t* status, int* last, int* run,
               int* level, int* result)
{
    // Peeking consumes nothing, so for a plain event this sees the same code readBlock has just
    // looked at.
    const M4TcoefEntry e = lookup(intra, vlcPeek(12, br));
    if (e.length == 0 || e.last == 2) {
        // A second ESCAPE after a mode-1 or mode-2 prefix is no event either.
        *result = damaged(status);
        return false;
    }
    uint32_t code;
    if (!vlcField(e.length + 1u, br, err, &code)) {
        *result = *status ? 1 : -3;
        return false;
    }
    *last = e.last;
    *run = e.run;
    *level = (code & 1) ? -int(e.level) : int(e.level);
    return true;
}

int readBlock(bool intra, BitBuffer* br, uint16_t* err, int first, int32_t* block, uint32_t* status)
{
    // Only positions from first on are cleared; a DC value stored before them survives.
    for (int i = first; i < 64; ++i) block[kZigzagScan[i]] = 0;
    int pos = first;
    for (;;) {
        const M4TcoefEntry e = lookup(intra, vlcPeek(12, br));
        if (e.length == 0) return damaged(status);
        int last, run, level, result = 0;
        if (e.last != 2) {
            if (!readEvent(intra, br, err, status, &last, &run, &level, &result)) return result;
        } else {
            if (!vlcConsume(e.length, br, err)) return *status ? 1 : -3;
            // The bits after the escape choose the mode: 0 is mode 1, 10 is mode 2 and 11 is mode
            // 3. Mode 1 therefore consumes one bit and the others two.
            const uint32_t mode = vlcPeek(2, br);
            if ((mode & 2) == 0) {
                // Mode 1: the level beyond LMAX.
                if (!vlcConsume(1, br, err)) return *status ? 1 : -3;
                if (!readEvent(intra, br, err, status, &last, &run, &level, &result)) return result;
                const int add = m4Lmax(intra, last, run);
                // The addition moves away from zero: a level of -2 with a limit of 5 becomes -7.
                level += level < 0 ? -add : add;
            } else if (mode == 2) {
                // Mode 2: the run beyond RMAX.
                if (!vlcConsume(2, br, err)) return *status ? 1 : -3;
                if (!readEvent(intra, br, err, status, &last, &run, &level, &result)) return result;
                // The limit is looked up by magnitude. A run of 1 with a limit of 4 becomes 1 + 4
                // + 1 = 6.
                run += m4Rmax(intra, last, level < 0 ? -level : level) + 1;
            } else {
                uint32_t f;
                // These 21 bits are LAST 1, RUN 6, marker 1, LEVEL 12 and marker 1.
                if (!vlcConsume(2, br, err) || !vlcField(21, br, err, &f)) return *status ? 1 : -3;
                last = int(f >> 20);
                run = int((f >> 14) & 63);
                if (((f >> 13) & 1) == 0 || (f & 1) == 0) return 1;
                const int raw = int((f >> 1) & 4095);
                // The 12 bits are two's complement: 4095 gives -1 and 2049 gives -2047. Zero and
                // -2048 are refused.
                level = raw >= 2048 ? raw - 4096 : raw;
                if (level == 0 || level == -2048) return damaged(status);
            }
        }
        pos += run;
        // Tested before the write, so block is never indexed beyond scan position 63.
        if (pos > 63) return damaged(status);
        block[kZigzagScan[pos]] = level;
        ++pos;
        if (last) return 0;
    }
}

} // namespace

M4TcoefEntry m4LookupIntra(uint32_t look12)
{
    return kIntraTable[look12 & 4095];
}

int vlcGetDcSize(BitBuffer* br, uint16_t* err, int block, int32_t* size, uint32_t* status)
{
    const auto& e = (block < 4 ? kDcSizeLuma : kDcSizeChroma)[vlcPeek(12, br)];
    // An all-zero look-ahead is no code at all.
    if (e.length == 0) return damaged(status);
    if (!vlcConsume(e.length, br, err)) return *status ? 1 : -3;
    *size = e.value;
    return 0;
}

int vlcGetIntraDc(BitBuffer* br, uint16_t* err, int block, int32_t* difference, uint32_t* status)
{
    int32_t size;
    if (int r = vlcGetDcSize(br, err, block, &size, status); r != 0) return r;
    // Size 0 has no further bits, and the sign test below would shift by -1.
    if (size == 0) {
        *difference = 0;
        return 0;
    }
    uint32_t v;
    if (!vlcField(uint32_t(size), br, err, &v)) return *status ? 1 : -3;
    *difference = (v >> (size - 1)) ? int32_t(v) : int32_t(v) - ((int32_t(1) << size) - 1);
    // *difference is already written when the marker fails, so callers must go by the return
    // value.
    if (size > 8) {
        uint32_t marker;
        if (!vlcField(1, br, err, &marker)) return *status ? 1 : -3;
        if (marker == 0) return damaged(status);
    }
    return 0;
}

int tcoefGetM4Block(BitBuffer* br, uint16_t* err, int firstIndex, int32_t* block, uint32_t* status)
{
    return readBlock(true, br, err, firstIndex, block, status);
}

int tcoefGetM4InterBlock(BitBuffer* br, uint16_t* err, int firstIndex, int32_t* block,
                         uint32_t* status)
{
    return readBlock(false, br, err, firstIndex, block, status);
}
