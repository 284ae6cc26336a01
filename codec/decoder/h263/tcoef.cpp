#include "codec/decoder/h263/tcoef.h"

#include "codec/common/kernels/kernels.h"
#include "codec/decoder/h263/tcoef_table.h"

#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/m4/m4_vlc.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr const auto& kInter = kTcoefInter;
constexpr const auto& kAic = kTcoefAic;

// The window path's first look-up: for a code whose sign bit lies within the 12-bit look-ahead
// (every code but the 12-bit ones), its signed LEVEL, RUN, length with the sign bit and LAST
// (kind 0 or 1). Kind 2: ESCAPE, no code, or a 12-bit code: the full look-up decides.
struct FastCode {
    int8_t level;
    uint8_t run;
    uint8_t length;
    uint8_t kind;
};
constexpr uint8_t kFastOther = 2;

constexpr std::array<FastCode, 4096> fastTable(const std::array<VlcEntry<TcoefRunLevel>, 4096>& t)
{
    std::array<FastCode, 4096> f{};
    for (size_t i = 0; i < t.size(); ++i) {
        const auto& e = t[i];
        if (e.length == 0 || e.length >= 12 || e.value.last == kTcoefEscapeEvent.last) {
            f[i] = {0, 0, 0, kFastOther};
            continue;
        }
        const bool negative = (i >> (11 - e.length)) & 1;
        const int level = negative ? -int(e.value.level) : int(e.value.level);
        f[i] = {int8_t(level), e.value.run, uint8_t(e.length + 1), e.value.last};
    }
    return f;
}
constexpr auto kInterFast = fastTable(kInter);
constexpr auto kAicFast = fastTable(kAic);

// Which (LAST, RUN, |LEVEL|) have a code of their own, from the same lists.
struct TcoefMembers {
    bool has[2][64][32] = {};
};

template <size_t N> constexpr TcoefMembers membersOf(const VlcCode<TcoefRunLevel> (&codes)[N])
{
    TcoefMembers m;
    for (const auto& c : codes)
        if (c.value.last != kTcoefEscapeEvent.last)
            m.has[c.value.last][c.value.run][c.value.level] = true;
    return m;
}

constexpr TcoefMembers kInterMembers = membersOf(kH263TcoefCodes);
constexpr TcoefMembers kAicMembers = membersOf(kH263TcoefAicCodes);

int isMember(const TcoefMembers& m, int last, int run, int level)
{
    if (run < 0 || run > 63 || level < 1 || level > 31) return 0;
    return m.has[last ? 1 : 0][run][level] ? 1 : 0;
}

// Bits a code can take at most: ESCAPE (7), LAST-RUN-LEVEL (15) and the extended level (11).
constexpr uint32_t kLongestCode = 33;

// The next 64 bits from the read position, first bit in the top bit; only while at least 64
// bits remain, so that all eight bytes lie inside the data. Of them, 57 or more are valid.
inline uint64_t window(const BitBuffer* br)
{
    uint64_t w;
    std::memcpy(&w, br->data + br->byteIndex, 8);
    return __builtin_bswap64(w) << br->bitOffset;
}

// Positions from first to 63 in scan order become zero; those before it keep their values
// (saved, the whole block cleared, put back: cheaper than clearing position by position).
void clearFrom(int first, int32_t* block, const uint8_t* scan)
{
    if (first < 0) first = 0;
    if (first > 64) first = 64;
    int32_t kept[64];
    for (int i = 0; i < first; ++i) kept[i] = block[scan[i]];
    codecKernels().inverse.clearInts(block);
    for (int i = 0; i < first; ++i) block[scan[i]] = kept[i];
}

// An escaped 8-bit LEVEL other than 0 and 128; false when it must not be escaped (under
// modified quantisation, a pair with a code of its own).
template <bool Aic> bool escapedLevel(int last, int run, int raw, int mq, int* level)
{
    *level = raw >= 128 ? raw - 256 : raw;
    const int magnitude = *level < 0 ? -*level : *level;
    return !(mq && (Aic ? tcoefAicInTable(last, run, magnitude)
                        : tcoefInterInTable(last, run, magnitude)));
}

// Annex T extended level: five low bits, then six high bits; false for a level the short form
// could carry, or at a quantiser of 8 or more.
bool extendedLevel(uint32_t ext, int quant, int* level)
{
    const int value = int(((ext & 63) << 5) | (ext >> 6));
    *level = value >= 1024 ? value - 2048 : value;
    return !((*level >= -126 && *level <= 126) || quant >= 8);
}

// The code loop shared by Table 16 and Table I.2. While enough data remains for the longest
// code, each code is decoded from one 64-bit window; near the end, through the checked reads.
// The reader's position lags behind by the window bits consumed since the last reload, kept in
// pending: the caller applies it on return.
// The sink turns a table code's signed level (sink.coded) or an escaped level
// (sink.escaped) into the value that sink.store puts at a scan position; the caller has cleared
// the block. On success *end is one past the scan position of the last level.
template <bool Aic, typename Sink>
[[gnu::always_inline]] inline int readCodes(BitBuffer* br, uint16_t* err, int first, Sink sink,
                                            uint32_t* status, int mq, int quant, uint32_t& pending,
                                            int* end)
{
    const auto& table = Aic ? kAic : kInter;
    const auto& fast = Aic ? kAicFast : kInterFast;
    int pos = first;
    // The window at the reader's position and how many of its bits are valid; it shifts along
    // with each code and is reloaded when it could no longer hold the longest one.
    uint64_t cache = 0;
    uint32_t cached = 0;
    const auto consume = [&](uint32_t n) {
        pending += n;
        cache <<= n;
        cached -= n;
    };
    for (;;) {
        int last, run, level, value;
        if (cached < kLongestCode) {
            bits_detail::advance(br, pending);
            pending = 0;
            cached = br->bitsLeft >= 64 ? 64 - br->bitOffset : 0;
            if (cached) cache = window(br);
        }
        if (cached >= kLongestCode) [[likely]] {
            const uint64_t w = cache;
            const FastCode f = fast[w >> 52];
            if (f.kind != kFastOther) [[likely]] {
                last = f.kind;
                run = f.run;
                value = sink.coded(f.level);
                consume(f.length);
            } else {
                const auto& e = table[w >> 52];
                const uint32_t len = e.length;
                if (len == 0) {
                    *status |= DEC_STATUS_DAMAGED;
                    return 1;
                }
                if (e.value.last != 2) {
                    last = e.value.last;
                    run = e.value.run;
                    const int l = e.value.level;
                    value = sink.coded(((w >> (63 - len)) & 1) ? -l : l);
                    consume(len + 1);
                } else {
                    const uint32_t fields = uint32_t(w >> (64 - len - 15)) & 0x7FFF;
                    consume(len + 15);
                    last = int(fields >> 14);
                    run = int((fields >> 8) & 63);
                    const int raw = int(fields & 255);
                    if (raw == 0 || (raw == 128 && !mq)) {
                        *status |= DEC_STATUS_DAMAGED;
                        return 1;
                    }
                    if (raw == 128) {
                        consume(11);
                        if (!extendedLevel(uint32_t(w >> (64 - len - 26)) & 0x7FF, quant, &level)) {
                            *status |= DEC_STATUS_DAMAGED;
                            return 1;
                        }
                    } else if (!escapedLevel<Aic>(last, run, raw, mq, &level)) {
                        *status |= DEC_STATUS_DAMAGED;
                        return 1;
                    }
                    value = sink.escaped(level);
                }
            }
        } else {
            const auto& e = table[vlcPeek(12, br)];
            if (e.length == 0) {
                *status |= DEC_STATUS_DAMAGED;
                return 1;
            }
            if (e.value.last != 2) {
                uint32_t code;
                if (!vlcField(e.length + 1u, br, err, &code)) return *status ? 1 : -3;
                last = e.value.last;
                run = e.value.run;
                value = sink.coded((code & 1) ? -int(e.value.level) : int(e.value.level));
            } else {
                uint32_t fields;
                if (!vlcConsume(e.length, br, err) || !vlcField(15, br, err, &fields))
                    return *status ? 1 : -3;
                last = int(fields >> 14);
                run = int((fields >> 8) & 63);
                const int raw = int(fields & 255);
                if (raw == 0) {
                    *status |= DEC_STATUS_DAMAGED;
                    return 1;
                }
                if (raw == 128) {
                    uint32_t ext;
                    if (!mq) {
                        *status |= DEC_STATUS_DAMAGED;
                        return 1;
                    }
                    if (!vlcField(11, br, err, &ext)) return *status ? 1 : -3;
                    if (!extendedLevel(ext, quant, &level)) {
                        *status |= DEC_STATUS_DAMAGED;
                        return 1;
                    }
                } else if (!escapedLevel<Aic>(last, run, raw, mq, &level)) {
                    *status |= DEC_STATUS_DAMAGED;
                    return 1;
                }
                value = sink.escaped(level);
            }
        }
        pos += run;
        if (pos > 63) {
            *status |= DEC_STATUS_DAMAGED;
            return 1;
        }
        sink.store(pos, value);
        ++pos;
        if (last) {
            *end = pos;
            return 0;
        }
    }
}

// The loop works on a copy of the reader, which the compiler can keep in registers.
template <bool Aic>
int readCoefficients(BitBuffer* br, uint16_t* err, int first, int32_t* block, uint32_t* status,
                     int mq, int quant, const uint8_t* scan)
{
    clearFrom(first, block, scan);
    BitBuffer reader = *br;
    uint32_t pending = 0;
    int end = 0;
    struct Levels {
        int32_t* block;
        const uint8_t* scan;
        int coded(int level) const { return level; }
        int escaped(int level) const { return level; }
        void store(int pos, int level) const { block[scan[pos]] = level; }
    };
    const int r =
        readCodes<Aic>(&reader, err, first, Levels{block, scan}, status, mq, quant, pending, &end);
    bits_detail::advance(&reader, pending);
    *br = reader;
    return r;
}

constexpr int maxTableLevel()
{
    int m = 0;
    for (const auto& c : kH263TcoefCodes)
        if (c.value.last != kTcoefEscapeEvent.last && c.value.level > m) m = c.value.level;
    return m;
}

// H.263 inverse quantisation of the table codes' levels at QUANT 1..31: [QUANT][LEVEL + 16].
struct DequantTable {
    int16_t v[32][32];
};
constexpr DequantTable dequantTable()
{
    DequantTable t{};
    for (int q = 1; q < 32; ++q)
        for (int l = -15; l <= 15; ++l)
            t.v[q][l + 16] = int16_t(tcoefDequantLevel(l, q, q % 2 == 0));
    return t;
}
constexpr DequantTable kDequant = dequantTable();
static_assert(maxTableLevel() <= 15, "a table level outside the dequantisation table");
static_assert(31 * (2 * maxTableLevel() + 1) <= 2047, "a table level can reach the clip");

// Levels dequantised as they are read: quant * (2|l| + 1) - even, as |l| * 2 quant + (quant -
// even), then the sign, clipped to -2048..2047 (the magnitude to -2048 + negative .. 2047 +
// negative before the sign). At a quantiser of 1..31 a table code's level, which never reaches
// the clip, is looked up instead.
template <bool AnyQuant> struct DequantisedLevels {
    int16_t* coefs;
    const int16_t* row; // kDequant.v[quant] + 16, at QUANT 1..31
    int32_t twice, offset;
    int32_t clipped(int level) const
    {
        const int32_t negative = level < 0;
        const int32_t m = (negative ? -level : level) * twice + offset;
        const int32_t c = std::clamp(m, negative - 2048, negative + 2047);
        return (c ^ -negative) + negative;
    }
    int coded(int level) const { return AnyQuant ? clipped(level) : row[level]; }
    int escaped(int level) const { return clipped(level); }
    void store(int pos, int value) const { coefs[kZigzagScan[pos]] = int16_t(value); }
};

// Dequantised 16-bit coefficients in raster order, zero where no level was read.
[[gnu::always_inline]] inline int readDequantised(BitBuffer* br, uint16_t* err, int first,
                                                  int16_t* coefs, uint32_t* status, int mq,
                                                  int quant, int dequant, int* end)
{
    codecKernels().inverse.clearWords(coefs);
    const int32_t twice = 2 * dequant, offset = dequant - ((dequant & 1) == 0);
    BitBuffer reader = *br;
    uint32_t pending = 0;
    const bool tabled = dequant >= 1 && dequant <= 31;
    const int16_t* row = kDequant.v[tabled ? dequant : 1] + 16;
    const int r = tabled ? readCodes<false>(&reader, err, first,
                                            DequantisedLevels<false>{coefs, row, twice, offset},
                                            status, mq, quant, pending, end)
                         : readCodes<false>(&reader, err, first,
                                            DequantisedLevels<true>{coefs, row, twice, offset},
                                            status, mq, quant, pending, end);
    bits_detail::advance(&reader, pending);
    *br = reader;
    return r;
}

const uint8_t* aicScan(int intraMode)
{
    return intraMode == 1 ? kAltHorizontalScan : intraMode == 2 ? kAltVerticalScan : kZigzagScan;
}

} // namespace

int tcoefInterInTable(int last, int run, int level)
{
    return isMember(kInterMembers, last, run, level);
}

int tcoefAicInTable(int last, int run, int level)
{
    return isMember(kAicMembers, last, run, level);
}

int tcoefGetBlock(BitBuffer* br, uint16_t* err, int firstIndex, int isMpeg4, int32_t* block,
                  uint32_t* status, int mq, int quant)
{
    if (isMpeg4) return tcoefGetM4InterBlock(br, err, firstIndex, block, status);
    return readCoefficients<false>(br, err, firstIndex, block, status, mq, quant, kZigzagScan);
}

int tcoefGetAicVlc(BitBuffer* br, uint16_t* err, int firstIndex, int32_t* block, uint32_t* status,
                   int intraMode, int mq, int quant)
{
    return readCoefficients<true>(br, err, firstIndex, block, status, mq, quant,
                                  aicScan(intraMode));
}

int tcoefGetIntraBlock(BitBuffer* br, uint16_t* err, int coded, int32_t* block, uint32_t* status,
                       int mq, int quant)
{
    uint32_t dc;
    if (!vlcField(8, br, err, &dc)) return *status ? 1 : -3;
    block[0] = dc == 255 ? 1024 : int32_t(8 * dc);
    if (coded) return readCoefficients<false>(br, err, 1, block, status, mq, quant, kZigzagScan);
    for (int i = 1; i < 64; ++i) block[i] = 0;
    return 0;
}

int tcoefGetDequantBlock(BitBuffer* br, uint16_t* err, int16_t* coefs, uint32_t* status, int mq,
                         int quant, int dequant, int* dcOnly)
{
    int end = 0;
    const int r = readDequantised(br, err, 0, coefs, status, mq, quant, dequant, &end);
    *dcOnly = end == 1;
    return r;
}

int tcoefGetDequantIntraBlock(BitBuffer* br, uint16_t* err, int coded, int16_t* coefs,
                              uint32_t* status, int mq, int quant, int dequant, int* dcOnly)
{
    uint32_t dc;
    if (br->bitsLeft >= 64) {
        // Plenty of data: the eight bits straight from the window.
        dc = uint32_t(window(br) >> 56);
        bits_detail::advance(br, 8);
    } else if (!vlcField(8, br, err, &dc)) {
        return *status ? 1 : -3;
    }
    const int16_t dcValue = dc == 255 ? 1024 : int16_t(8 * dc);
    int r = 0;
    if (coded) {
        int end = 0;
        r = readDequantised(br, err, 1, coefs, status, mq, quant, dequant, &end);
    } else {
        std::memset(coefs, 0, 64 * sizeof(int16_t));
    }
    coefs[0] = dcValue;
    *dcOnly = !coded;
    return r;
}

int tcoefGetAicBlock(BitBuffer* br, uint16_t* err, int coded, int32_t* block, uint32_t* status,
                     int intraMode, int mq, int quant)
{
    if (coded) return tcoefGetAicVlc(br, err, 0, block, status, intraMode, mq, quant);
    for (int i = 0; i < 64; ++i) block[i] = 0;
    return 0;
}
