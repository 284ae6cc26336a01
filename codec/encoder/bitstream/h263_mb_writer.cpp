#include "codec/encoder/bitstream/h263_mb_writer.h"

#include "codec/encoder/bitstream/h263_vlc_tables.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/kernel_table.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{

int putCode(EncBitstream* bs, int counter, VlcCode c)
{
    if (encPut(bs, counter, c.length, c.code) < 0) return -1;
    return c.length;
}

// The writer's pending byte and free count held in registers while a block is written; they go
// back to the writer before a write that completes bytes and when the block is done. Same bits
// and the same writer state as PutBits call by call.
struct PendingBits {
    EncBitWriter* w;
    uint32_t pending, free;
    explicit PendingBits(EncBitWriter* writer)
        : w(writer), pending(writer->pendingByte), free(writer->free)
    {
    }
    void flush() const
    {
        w->pendingByte = static_cast<uint8_t>(pending);
        w->free = free;
    }
    // As PutBits for n 1..32; false when a byte did not fit.
    [[gnu::always_inline]] bool put(int n, uint32_t value)
    {
        if (static_cast<uint32_t>(n) < free) {
            pending = (pending << n) | (value & ((1u << n) - 1));
            free -= static_cast<uint32_t>(n);
            return true;
        }
        flush();
        const int r = bwPutBitsSpill(w, n, value);
        pending = w->pendingByte;
        free = w->free;
        return r >= 0;
    }
};

// The bits of a block gathered in a 64-bit word and stored seven bytes at a time, for a writer
// with room for any block (so no write can fail): the same bytes, the same cleared byte after
// them, and the same writer state afterwards as PutBits call by call.
struct WordBits {
    static constexpr ptrdiff_t kRoom = 8 + (7 + 8 + 64 * 33 + 7) / 8 + 8;

    uint8_t* p;   // the writer's current byte
    uint64_t acc; // every bit written, the last `held` of them not stored yet
    int held;
    uint8_t* const start;

    static bool fits(const EncBitWriter* w)
    {
        return !w->overflowed && w->free != 0 && w->current && w->limit - w->current >= kRoom;
    }
    explicit WordBits(const EncBitWriter* w)
        : p(w->current), acc(w->pendingByte), held(8 - static_cast<int>(w->free)), start(p)
    {
    }
    // value < 2^n, n 1..33.
    [[gnu::always_inline]] void put(int n, uint64_t value)
    {
        if (held + n > 64) store();
        acc = (acc << n) | value;
        held += n;
    }
    // held >= 8: up to seven whole bytes leave from the top of the held bits. The first is ORed
    // into the writer's byte and the byte after the last is cleared, as byte by byte.
    void store()
    {
        const int k = std::min(held >> 3, 7);
        const uint64_t top = acc << (64 - held);
        uint64_t old;
        std::memcpy(&old, p, 8);
        old = __builtin_bswap64(old);
        const uint64_t fresh = ~uint64_t{0} << (64 - 8 * k);
        const uint64_t kept = (~uint64_t{0} >> 8) >> (8 * k); // bytes k+1..7
        const uint64_t word = (top & fresh) | (old & (uint64_t{0xFF} << 56)) | (old & kept);
        const uint64_t out = __builtin_bswap64(word);
        std::memcpy(p, &out, 8);
        p += k;
        held -= 8 * k;
    }
    void finish(EncBitWriter* w)
    {
        while (held >= 8) store();
        w->current = p;
        w->bytes += static_cast<uint32_t>(p - start);
        w->pendingByte = static_cast<uint8_t>(acc);
        w->free = static_cast<uint32_t>(8 - held);
    }
};

// An event's bits as one write: the value and its length (1..33).
struct EventBits {
    uint64_t value;
    int n;
};

// An event without a table code: ESCAPE, LAST (1 bit), RUN (6 bits) and the 8-bit level, or
// (Annex T) the extended level's marker 0x80 and the 11-bit level, its 5 low bits first. Levels
// past the 11-bit range cannot be coded at all; the quantisers stay inside it.
[[gnu::noinline]] EventBits escapedEvent(int last, int run, int level)
{
    const uint32_t escape = (static_cast<uint32_t>(kTcoefEscape.code) << 7) |
                            ((static_cast<uint32_t>(last) & 1) << 6) |
                            (static_cast<uint32_t>(run) & 0x3F);
    const int escapeBits = kTcoefEscape.length + 1 + 6;
    if (level >= -127 && level <= 127)
        return {(escape << 8) | (static_cast<uint32_t>(level) & 0xFF), escapeBits + 8};
    const int v = std::clamp(level, -1023, 1023);
    const uint32_t extended =
        ((static_cast<uint32_t>(v) & 0x1F) << 6) | ((static_cast<uint32_t>(v) >> 5) & 0x3F);
    return {(static_cast<uint64_t>((escape << 8) | 0x80) << 11) | extended, escapeBits + 8 + 11};
}

// The bits of an event, its code and sign bit from the signed index entries of its table and
// LAST (codes, by run and level + 32) when it has one.
template <typename Level>
[[gnu::always_inline]] inline EventBits eventBits(const uint32_t (*codes)[64], int last, int run,
                                                  Level level)
{
    const uint32_t slot = static_cast<uint32_t>(static_cast<int>(level)) + 32u;
    const uint32_t e = slot < 64 ? codes[run][slot] : 0;
    if (e) [[likely]]
        return {e >> 5, static_cast<int>(e & 31)};
    return escapedEvent(last, run, static_cast<int>(level));
}

// Writes an event, escaping when the table has no code; the bits written, or -1 with *written
// holding the bits of the writes that went through. Each code goes out with the fields that
// follow it in one write.
template <typename Level>
[[gnu::always_inline]] inline int putEvent(PendingBits& out, int* written, bool aic, int last,
                                           int run, Level level)
{
    const int magnitude = level < 0 ? -static_cast<int>(level) : static_cast<int>(level);
    const VlcCode code = tcoefLookup(aic, last, run, magnitude);
    if (code.length) {
        // The code, then the sign bit.
        const uint32_t bits = (static_cast<uint32_t>(code.code) << 1) | (level < 0 ? 1u : 0u);
        if (!out.put(code.length + 1, bits)) return -1;
        return code.length + 1;
    }
    // ESCAPE, LAST (1 bit), RUN (6 bits), then the 8-bit level or the extended level's marker.
    const uint32_t escape = (static_cast<uint32_t>(kTcoefEscape.code) << 7) |
                            ((static_cast<uint32_t>(last) & 1) << 6) |
                            (static_cast<uint32_t>(run) & 0x3F);
    const int escapeBits = kTcoefEscape.length + 1 + 6;
    if (magnitude <= 127) {
        const uint32_t bits = (escape << 8) | (static_cast<uint32_t>(level) & 0xFF);
        if (!out.put(escapeBits + 8, bits)) return -1;
        return escapeBits + 8;
    }
    // Annex T extended level: 0x80, then the 11-bit level, its 5 low bits first. Levels past
    // the 11-bit range cannot be coded at all; the quantisers stay inside it.
    const int v = std::clamp(static_cast<int>(level), -1023, 1023);
    const uint32_t extended =
        ((static_cast<uint32_t>(v) & 0x1F) << 6) | ((static_cast<uint32_t>(v) >> 5) & 0x3F);
    if (!out.put(escapeBits + 8, (escape << 8) | 0x80)) return -1;
    if (!out.put(11, extended)) {
        *written += escapeBits + 8;
        return -1;
    }
    return escapeBits + 8 + 11;
}

// The levels of a block in scan order into scanned; bit i of the result set when scanned[i] is
// nonzero.
template <typename Level> uint64_t gatherLevels(const Level* l, const uint8_t* scan, Level* scanned)
{
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        scanned[i] = l[scan[i]];
        mask |= static_cast<uint64_t>(scanned[i] != 0) << i;
    }
    return mask;
}

uint64_t scanLevels(const EncContext* c, const int8_t* l, const uint8_t* scan, int8_t* scanned)
{
    if (scan == kZigzagScan) return kernelRecord(&c->kernels).forward.zigzagLevels(l, scanned);
    return gatherLevels(l, scan, scanned);
}

uint64_t scanLevels(const EncContext*, const int32_t* l, const uint8_t* scan, int32_t* scanned)
{
    return gatherLevels(l, scan, scanned);
}

template <typename Level>
int putBlock(EncContext* c, int mbType, const Level* levels, int block, int greyChroma)
{
    EncBitstream* bs = c->bitstream;
    const EncParams* p = c->params;
    const int counter = block < 4 ? BITS_LUMA_COEFF : BITS_CHROMA_COEFF;
    const Level* l = levels + 64 * block;
    const bool intra = h263IsIntra(mbType);
    const bool aic = intra && p->advancedIntraCoding;
    int bits = 0;
    int first = 0;
    uint32_t dcValue = 0;
    if (intra && !aic) {
        uint32_t& dc = dcValue;
        if (greyChroma && block >= 4)
            dc = 255;
        else {
            dc = static_cast<uint32_t>(l[0]) & 0xFF;
            // Table 15: 0x80 is forbidden; 0xFF stands for the reconstruction level 1024.
            if (dc == 128) dc = 255;
        }
        bits += 8;
        first = 1;
    }
    const uint8_t* scan = kZigzagScan;
    if (aic && c->aicMode == 2) scan = kAltHorizontalScan;
    if (aic && c->aicMode == 3) scan = kAltVerticalScan;

    // Only the nonzero levels are visited: the set bits of their mask in scan order give the runs
    // in between.
    Level scanned[64];
    uint64_t inScanOrder = scanLevels(c, l, scan, scanned);
    if (first) inScanOrder &= ~uint64_t{1}; // every scan starts at the DC

    if (WordBits::fits(bs->writer)) {
        WordBits out(bs->writer);
        if (first) {
            out.put(8, dcValue);
            bs->counters->count[counter] += 8;
        }
        const int heldBefore = out.held;
        if (inScanOrder) {
            // The last event (LAST = 1) after the others.
            const int lastAt = 63 - std::countl_zero(inScanOrder);
            const auto& codes = kTcoefSignedIndex.code[aic ? 1 : 0];
            int previous = first - 1;
            for (uint64_t m = inScanOrder & ~(uint64_t{1} << lastAt); m; m &= m - 1) {
                const int i = std::countr_zero(m);
                const EventBits e = eventBits(codes[0], 0, i - previous - 1, scanned[i]);
                out.put(e.n, e.value);
                previous = i;
            }
            const EventBits e = eventBits(codes[1], 1, lastAt - previous - 1, scanned[lastAt]);
            out.put(e.n, e.value);
        }
        // Every bit since the DC is a coefficient bit.
        const int coefficientBits = 8 * static_cast<int>(out.p - out.start) + out.held - heldBefore;
        out.finish(bs->writer);
        bs->counters->count[counter] += static_cast<uint32_t>(coefficientBits);
        return bits + coefficientBits;
    }

    if (first && encPut(bs, counter, 8, dcValue) < 0) return -1;
    int previous = first - 1;
    int heldRun = -1;
    Level heldLevel = 0;
    // The coefficient bits are counted once, when the block is done or a write fails.
    PendingBits out(bs->writer);
    int coefficientBits = 0;
    auto fail = [&] {
        out.flush();
        bs->counters->count[counter] += static_cast<uint32_t>(coefficientBits);
        return -1;
    };
    for (uint64_t m = inScanOrder; m; m &= m - 1) {
        const int i = std::countr_zero(m);
        if (heldRun >= 0) {
            const int n = putEvent(out, &coefficientBits, aic, 0, heldRun, heldLevel);
            if (n < 0) return fail();
            coefficientBits += n;
        }
        heldRun = i - previous - 1;
        heldLevel = scanned[i];
        previous = i;
    }
    if (heldRun >= 0) {
        const int n = putEvent(out, &coefficientBits, aic, 1, heldRun, heldLevel);
        if (n < 0) return fail();
        coefficientBits += n;
    }
    out.flush();
    bs->counters->count[counter] += static_cast<uint32_t>(coefficientBits);
    return bits + coefficientBits;
}

template <typename Level>
int putBlocks(EncContext* c, const Level* levels, int mbType, uint32_t cbp, int greyChroma)
{
    const bool allBlocks = h263IsIntra(mbType) && !c->params->advancedIntraCoding;
    for (int k = 0; k < 6; ++k) {
        if (allBlocks) {
            if (putBlock(c, mbType, levels, k, k >= 4 ? greyChroma : 0) < 0) return -1;
        } else if (cbp & (32u >> k)) {
            if (putBlock(c, mbType, levels, k, 0) < 0) return -1;
        }
    }
    return 0;
}

// Plain Table 14 coding of one component with the wrap rules of the header form in use.
int putMvdComponent(EncContext* c, int32_t mvd, int32_t pred)
{
    int v = mvd;
    if (!c->umvPlain) {
        if (v < -32)
            v += 64;
        else if (v > 31)
            v -= 64;
    } else {
        if (v < -63 && pred < -31)
            v += 64;
        else if (v > 63 && pred > 32)
            v -= 64;
    }
    if (v < 0) v += 64;
    return vlcPutMvd(c->bitstream, v & 63);
}

} // namespace

int vlcPutMcbpcIntra(EncBitstream* bs, uint32_t cbp, int mbType)
{
    return putCode(bs, BITS_MCBPC, kMcbpcIntra[(cbp & 3) + (mbType == MB_INTRA_Q ? 4 : 0)]);
}

int vlcPutMcbpcInter(EncBitstream* bs, uint32_t cbp, int mbType)
{
    return putCode(bs, BITS_MCBPC, kMcbpcInter[std::clamp(mbType, 0, 4) * 4 + (cbp & 3)]);
}

int vlcPutCbpy(EncBitstream* bs, uint32_t cbp, int mbType)
{
    const uint32_t cbpy = (cbp >> 2) & 15;
    return putCode(bs, BITS_CBPY, kCbpy[h263IsIntra(mbType) ? cbpy : 15 - cbpy]);
}

int h263PutMbHeader(EncContext* c, int mbType, int cod, uint32_t cbp, uint32_t cbpb, int dquant)
{
    EncBitstream* bs = c->bitstream;
    const EncParams* p = c->params;
    const uint32_t before = bwBitPosition(bs->writer);
    if (c->pictureType) {
        if (encPut(bs, BITS_COD, 1, cod ? 1 : 0) < 0) return -1;
        if (cod) return 0;
    }
    if ((c->pictureType ? vlcPutMcbpcInter(bs, cbp, mbType) : vlcPutMcbpcIntra(bs, cbp, mbType)) <
        0)
        return -1;
    if (p->advancedIntraCoding && h263IsIntra(mbType)) {
        const int r = c->aicMode == 0 ? encPut(bs, BITS_INTRA_MODE, 1, 0)
                                      : encPut(bs, BITS_INTRA_MODE, 2, c->aicMode & 3);
        if (r < 0) return -1;
    }
    if (c->pbPicture) {
        int r = 0;
        if (c->modbKind == 0)
            r = encPut(bs, BITS_MODB, 1, 0);
        else if (c->modbKind == 1)
            r = encPut(bs, BITS_MODB, 2, 2);
        else {
            r = encPut(bs, BITS_MODB, 2, 3);
            if (r >= 0) r = encPut(bs, BITS_CBPB, 6, cbpb & 63);
        }
        if (r < 0) return -1;
    }
    if (vlcPutCbpy(bs, cbp, mbType) < 0) return -1;
    if (mbType == MB_INTER_Q || mbType == MB_INTRA_Q) {
        int r;
        if (!p->modifiedQuantization) {
            // Table 12.
            uint32_t code;
            switch (dquant) {
            case -2:
                code = 1;
                break;
            case -1:
                code = 0;
                break;
            case 1:
                code = 2;
                break;
            case 2:
                code = 3;
                break;
            default:
                return -2;
            }
            r = encPut(bs, BITS_DQUANT, 2, code);
        } else if (c->dquantKind == 2) {
            r = encPut(bs, BITS_DQUANT, 2, static_cast<uint32_t>(dquant) & 3);
        } else {
            r = encPut(bs, BITS_DQUANT, 1, 0);
            if (r >= 0) r = encPut(bs, BITS_DQUANT, 5, static_cast<uint32_t>(dquant) & 31);
        }
        if (r < 0) return -1;
    }
    return static_cast<int>(bwBitPosition(bs->writer) - before);
}

int vlcPutMvd(EncBitstream* bs, int value)
{
    value &= 63;
    const int index = value < 32 ? value : 64 - value;
    const VlcCode code = kMvd[index];
    if (encPut(bs, BITS_MVD, code.length, code.code) < 0) return -1;
    if (value == 0) return code.length;
    if (encPut(bs, BITS_MVD, 1, value >= 32 ? 1 : 0) < 0) return -1;
    return code.length + 1;
}

int vlcPutMvdRvlc(EncBitstream* bs, int value)
{
    if (value == 0) return encPut(bs, BITS_MVD, 1, 1) < 0 ? -1 : 1;
    const uint32_t m = static_cast<uint32_t>(std::abs(value));
    int k = 0;
    while ((m >> (k + 1)) != 0) ++k; // m = 1 b(k-1) .. b(0)
    uint32_t code = 0;
    for (int i = k - 1; i >= 0; --i) code = (code << 2) | (((m >> i) & 1) << 1) | 1;
    code = (code << 1) | (value < 0 ? 1 : 0);
    code <<= 1; // the final 0
    const int length = 2 * k + 3;
    // The leading 0 is the top bit of the length-bit code.
    if (encPut(bs, BITS_MVD, length, code) < 0) return -1;
    return length;
}

int h263PutMvs(EncContext* c, int flags, const int32_t* mvdX, const int32_t* mvdY,
               const int32_t* predX, const int32_t* predY, int mvdbX, int mvdbY)
{
    EncBitstream* bs = c->bitstream;
    const EncParams* p = c->params;
    const int count = (flags & MVS_FOUR_VECTORS) ? 4 : 1;
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        int a, b;
        if (p->extendedHeader && p->unrestrictedMv) {
            a = vlcPutMvdRvlc(bs, mvdX[i]);
            b = a < 0 ? -1 : vlcPutMvdRvlc(bs, mvdY[i]);
            // Start-code emulation prevention after two differences of 1.
            if (b >= 0 && mvdX[i] == 1 && mvdY[i] == 1) {
                if (encPut(bs, BITS_MVD, 1, 1) < 0) return -1;
                ++bits;
            }
        } else {
            a = putMvdComponent(c, mvdX[i], predX[i]);
            b = a < 0 ? -1 : putMvdComponent(c, mvdY[i], predY[i]);
        }
        if (a < 0 || b < 0) return -1;
        bits += a + b;
    }
    if (c->pbPicture && (c->modbKind == 1 || c->modbKind == 2)) {
        const int a = vlcPutMvd(bs, mvdbX < 0 ? mvdbX + 64 : mvdbX);
        const int b = a < 0 ? -1 : vlcPutMvd(bs, mvdbY < 0 ? mvdbY + 64 : mvdbY);
        if (a < 0 || b < 0) return -1;
        bits += a + b;
    }
    return bits;
}

int vlcPutTcoef(EncBitstream* bs, int counter, int run, int level, int last)
{
    const VlcCode code = tcoefLookup(0, last, run, level);
    if (!code.length) return 0;
    return putCode(bs, counter, code);
}

int vlcPutTcoefAic(EncBitstream* bs, int counter, int run, int level, int last)
{
    const VlcCode code = tcoefLookup(1, last, run, level);
    if (!code.length) return 0;
    return putCode(bs, counter, code);
}

int tcoefPut(EncContext* c, int mbType, const int8_t* levels, int block, int greyChroma)
{
    return putBlock(c, mbType, levels, block, greyChroma);
}

int tcoefPutInt(EncContext* c, int mbType, const int32_t* levels, int block, int greyChroma)
{
    return putBlock(c, mbType, levels, block, greyChroma);
}

int h263PutBlocks(EncContext* c, const int8_t* levels, int mbType, uint32_t cbp, int greyChroma)
{
    return putBlocks(c, levels, mbType, cbp, greyChroma);
}

int h263PutBlocksInt(EncContext* c, const int32_t* levels, int mbType, uint32_t cbp, int greyChroma)
{
    return putBlocks(c, levels, mbType, cbp, greyChroma);
}
