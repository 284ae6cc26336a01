/*
 * Writes MPEG-4 Part 2 video syntax: stream and picture headers, video packet headers, macroblock
 * headers, motion vectors and block coefficients. Fields go through encPut into an EncBitstream,
 * either the main one or a copy aimed at one of three partition writers, which m4PutPartitions
 * later joins. Time is shared state: the picture header stores secondsDelta and timeIncrement in
 * the context, and a packet header with extension repeats them, so it has to come later.
 * Coefficients pass from m4PutTexture through putBlockEvents to the VLC or the reversible table,
 * with escapes for events that have no code.
 */
#include "codec/encoder/bitstream/m4_writer.h"

#include "codec/common/m4_vlc_tables.h"
#include "codec/common/scan_tables.h"
#include "codec/encoder/bitstream/bitstream.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/bitstream/h263_vlc_tables.h"
#include "codec/encoder/enc_context.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr uint32_t kVosStart = 0x1B0, kVosEnd = 0x1B1, kUserDataStart = 0x1B2;
constexpr uint32_t kGovStart = 0x1B3, kVisualObjectStart = 0x1B5, kVopStart = 0x1B6;
constexpr uint32_t kVideoObject1 = 0x101, kVideoObjectLayer1 = 0x121;

// Table B-16 by LAST, RUN and LEVEL.
struct IntraIndex {
    VlcCode code[2][21][28];
};
constexpr IntraIndex buildIntraIndex()
{
    // The struct has no member initialisers, so the braces are what zero the table; length 0 then
    // marks an event without a code.
    IntraIndex index{};
    for (const auto& c : kM4IntraTcoef) {
        uint16_t v = 0;
        uint8_t n = 0;
        for (const char* p = c.bits; *p; ++p, ++n) v = uint16_t((v << 1) | (*p == '1'));
        index.code[c.last][c.run][c.level] = {v, n};
    }
    return index;
}
constexpr IntraIndex kIntraIndex = buildIntraIndex();

constexpr VlcCode codeOf(const char* bits)
{
    // Leading zeros survive only in the length: "0101" gives code 5 with length 4. The value has
    // room for 16 characters.
    uint16_t v = 0;
    uint8_t n = 0;
    for (const char* p = bits; *p; ++p, ++n) v = uint16_t((v << 1) | (*p == '1'));
    return {v, n};
}
constexpr VlcCode kEscape = codeOf(kM4TcoefEscape);

// Table B-23 by table (0 inter, 1 intra), LAST, RUN and LEVEL.
struct RvlcIndex {
    VlcCode code[2][2][45][28];
};
constexpr RvlcIndex buildRvlcIndex()
{
    RvlcIndex index{};
    for (const auto& c : kM4RvlcCodes) {
        // One codeword serves two events, one in the intra table and another in the inter table,
        // so it is stored twice.
        const VlcCode v = codeOf(c.bits);
        index.code[1][c.intra.last][c.intra.run][c.intra.level] = v;
        index.code[0][c.inter.last][c.inter.run][c.inter.level] = v;
    }
    return index;
}
constexpr RvlcIndex kRvlcIndex = buildRvlcIndex();

VlcCode rvlcCode(bool intra, int last, int run, int level)
{
    // The table's reach: levels below 28 and runs below 39 without LAST, below 6 and 45 with it.
    const bool inRange = last ? (level >= 1 && level < 6 && run >= 0 && run < 45)
                              : (level >= 1 && level < 28 && run >= 0 && run < 39);
    // These bounds also keep the index inside the array; a gap within them yields a zeroed entry,
    // which reads as no code just the same.
    if (!inRange) return {0, 0};
    return kRvlcIndex.code[intra ? 1 : 0][last ? 1 : 0][run][level];
}

VlcCode intraCode(int last, int run, int level)
{
    if (run < 0 || level < 1) return {0, 0};
    if (run >= 21 || level >= 28) return {0, 0};
    return kIntraIndex.code[last ? 1 : 0][run][level];
}

VlcCode eventCode(bool intra, int last, int run, int level)
{
    // Levels at or above the table's limit have no code of their own.
    const int limit = intra ? (last ? 9 : 28) : (last ? 4 : 13);
    if (level >= limit || run < 0 || run > 63) return {0, 0};
    // Inter blocks share H.263 Table 16, so its index serves here. Neither lookup has a code for a
    // level below 1, which putEvent relies on when it subtracts lmax.
    return intra ? intraCode(last, run, level) : tcoefLookup(0, last, run, level);
}

int put(EncBitstream* bs, int counter, int n, uint32_t v)
{
    return encPut(bs, counter, n, v) < 0 ? -1 : n;
}

int putHeader(EncBitstream* bs, int n, uint32_t v)
{
    return put(bs, BITS_HEADER, n, v);
}

int bitLength(uint32_t v)
{
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

int fieldBits(uint32_t count)
{
    // The width that holds 0..count-1, at least one bit: 30 gives 5, 33 gives 6, and 1 gives 1.
    const int n = bitLength(count > 0 ? count - 1 : 0);
    return n < 1 ? 1 : n;
}

// A bitstream record over one of the partition writers, sharing the main counters.
EncBitstream partition(EncContext* c, int i)
{
    // The copy is shallow: its writer pointer is swapped while counters still points at the main
    // counts, so bits are counted as they enter the partition.
    EncBitstream bs = *c->bitstream;
    bs.writer = c->partitionWriters[i];
    return bs;
}

// Runs a sequence of writes and stops at the first failure.
struct Seq {
    EncBitstream* bs;
    bool ok = true;
    Seq& h(int n, uint32_t v)
    {
        // After a failure the rest of a chain is skipped, so callers test ok once at the end, or
        // before a write that bypasses the chain.
        if (ok && putHeader(bs, n, v) < 0) ok = false;
        return *this;
    }
};

int putEvent(EncBitstream* bs, int counter, bool intra, int last, int run, int level)
{
    const int magnitude = std::abs(level);
    const uint32_t sign = level < 0 ? 1 : 0;
    VlcCode code = eventCode(intra, last, run, magnitude);
    if (code.length) {
        if (put(bs, counter, code.length, code.code) < 0 || put(bs, counter, 1, sign) < 0)
            return -1;
        return code.length + 1;
    }
    // Escape mode 1: the level beyond LMAX.
    const int lmax = m4Lmax(intra, last, run);
    // With an lmax of 27, magnitude 30 is sent as the code of level 3, and the decoder adds 27
    // back. A magnitude at or below lmax leaves less than 1 and falls through to the next mode.
    if (lmax > 0 && (code = eventCode(intra, last, run, magnitude - lmax)).length) {
        if (put(bs, counter, kEscape.length, kEscape.code) < 0 || put(bs, counter, 1, 0) < 0 ||
            put(bs, counter, code.length, code.code) < 0 || put(bs, counter, 1, sign) < 0)
            return -1;
        return kEscape.length + 1 + code.length + 1;
    }
    // Escape mode 2: the run beyond RMAX.
    const int rmax = m4Rmax(intra, last, magnitude);
    const int limit = intra ? (last ? 9 : 28) : (last ? 4 : 13);
    // With an rmax of 10, run 12 is sent as run 12 - 11 = 1. The offset is rmax + 1 because run 10
    // still has a direct code.
    if (magnitude < limit && rmax >= 0 && run - (rmax + 1) >= 0 &&
        (code = eventCode(intra, last, run - (rmax + 1), magnitude)).length) {
        if (put(bs, counter, kEscape.length, kEscape.code) < 0 || put(bs, counter, 2, 2) < 0 ||
            put(bs, counter, code.length, code.code) < 0 || put(bs, counter, 1, sign) < 0)
            return -1;
        return kEscape.length + 2 + code.length + 1;
    }
    // Escape mode 3: fixed-length fields.
    const uint32_t fields = (uint32_t(last ? 1 : 0) << 20) | (uint32_t(run & 63) << 14) |
                            (1u << 13) | ((uint32_t(level) & 4095) << 1) | 1u;
    // The 21 bits are LAST, six of RUN, a marker, twelve of LEVEL in two's complement and a
    // marker, so level -5 goes out as 4091. The markers break up runs of zeros that could look
    // like a start code.
    if (put(bs, counter, kEscape.length, kEscape.code) < 0 || put(bs, counter, 2, 3) < 0 ||
        put(bs, counter, 21, fields) < 0)
        return -1;
    return kEscape.length + 2 + 21;
}

// One reversible event with its sign, or the escape with the magnitude and the sign at its end.
int putRvlcEvent(EncBitstream* bs, int counter, bool intra, int last, int run, int level)
{
    const int magnitude = std::abs(level);
    const uint32_t sign = level < 0 ? 1 : 0;
    const VlcCode code = rvlcCode(intra, last, run, magnitude);
    if (code.length) {
        if (put(bs, counter, code.length, code.code) < 0 || put(bs, counter, 1, sign) < 0)
            return -1;
        return code.length + 1;
    }
    // 00001, LAST, RUN, marker, LEVEL (11 bits), marker, 0000, sign: 30 bits.
    const uint32_t head = (1u << 7) | (uint32_t(last ? 1 : 0) << 6) | uint32_t(run & 63);
    // Here the level is a magnitude with its sign as the last bit, unlike escape mode 3 of
    // putEvent; its low 11 bits are kept.
    const uint32_t tail = (1u << 17) | ((uint32_t(magnitude) & 2047) << 6) | (1u << 5) | sign;
    if (put(bs, counter, 12, head) < 0 || put(bs, counter, 18, tail) < 0) return -1;
    return 30;
}

// MVD of one motion code -32..32 (Table B-12): the magnitude's code and a sign bit.
int putMotionCode(EncBitstream* bs, int code)
{
    // The magnitude must stay within 0..32, the reach of kMvd; zero has no sign bit.
    const VlcCode v = kMvd[std::abs(code)];
    if (put(bs, BITS_MVD, v.length, v.code) < 0) return -1;
    if (code == 0) return v.length;
    if (put(bs, BITS_MVD, 1, code < 0 ? 1 : 0) < 0) return -1;
    return v.length + 1;
}

// Splits a vector difference into a motion code and fCode - 1 residual bits, after wrapping it
// into -range..range-1. With fCode 2 the default range is 64: 70 becomes -58, while 5 and 6 both
// use code 3, with residuals 0 and 1. The range must not exceed 32 * f, or the code would pass the
// end of kMvd.
int putComponent(EncBitstream* bs, int c, int range, uint32_t fCode)
{
    if (c == 0) return putMotionCode(bs, 0);
    const int f = 1 << (fCode - 1);
    if (range <= 0) range = 32 * f;
    while (c < -range) c += 2 * range;
    while (c > range - 1) c -= 2 * range;
    // The wrap can land on 0, for example from 2 * range; that case must leave here, since a zero
    // code carries no residual.
    if (c == 0) return putMotionCode(bs, 0);
    const int a = std::abs(c);
    int code = a, residual = 0;
    if (f > 1) {
        residual = (a - 1) % f;
        code = (a - residual + f - 1) / f;
    }
    const int bits = putMotionCode(bs, c < 0 ? -code : code);
    if (bits < 0) return -1;
    if (f == 1) return bits;
    if (put(bs, BITS_MVD, int(fCode) - 1, uint32_t(residual)) < 0) return -1;
    return bits + int(fCode) - 1;
}

int putDquant(EncBitstream* bs, int dquant)
{
    // The middle entry is a filler that is never read, because 0 is refused below. The result -2
    // marks a value the syntax cannot carry, as opposed to a failed write.
    static constexpr int kCode[5] = {1, 0, -1, 2, 3}; // -2, -1, (0), +1, +2
    if (dquant < -2 || dquant > 2 || dquant == 0) return -2;
    return put(bs, BITS_DQUANT, 2, uint32_t(kCode[dquant + 2]));
}

bool isIntra(int mbType)
{
    return mbType == MB_INTRA || mbType == MB_INTRA_Q;
}

bool carriesDquant(int mbType)
{
    return mbType == MB_INTER_Q || mbType == MB_INTRA_Q;
}

} // namespace

// Writes a zero and then ones up to the byte boundary, 1 to 8 bits. An aligned writer still gets a
// whole byte, 01111111; with 3 bits pending the stuffing is a zero and four ones.
int m4PutStuffing(EncBitstream* bs)
{
    const int pending = int(8 - bs->writer->free); // bits of the byte being filled
    const int ones = 7 - pending;
    if (putHeader(bs, 1, 0) < 0) return -1;
    if (ones > 0 && putHeader(bs, ones, (1u << ones) - 1) < 0) return -1;
    return 1 + (ones > 0 ? ones : 0);
}

// Start codes sit on byte boundaries and no alignment happens here, so the stuffing has to be
// written first.
int m4PutEndCode(EncBitstream* bs)
{
    return putHeader(bs, 32, kVosEnd) < 0 ? -1 : 32;
}

int m4PutVolHeaders(EncContext* c)
{
    EncBitstream* bs = c->bitstream;
    // Ready-made headers replace the whole sequence, user data included. They go straight to the
    // writer without naming a bit counter.
    if (c->presetHeaders) {
        for (uint32_t i = 0; i < c->presetHeadersLength; ++i)
            if (PutBits(bs->writer, bs->spare, 8, c->presetHeaders[i]) < 0) return -1;
        return 0;
    }
    const EncParams* p = c->params;
    const uint32_t width = c->fitSource ? p->sourceWidth : p->codedWidth;
    const uint32_t height = c->fitSource ? p->sourceHeight : p->codedHeight;
    Seq s{bs};
    s.h(32, kVosStart).h(8, p->profileLevel ? p->profileLevel : 8);
    s.h(32, kVisualObjectStart).h(1, 0).h(4, 1).h(1, 0);
    if (!s.ok || m4PutStuffing(bs) < 0) return -1;
    s.h(32, kVideoObject1).h(32, kVideoObjectLayer1);
    s.h(1, 0).h(8, 1).h(1, 0).h(4, 2).h(1, 0).h(2, 0);
    s.h(1, 1).h(16, p->timeResolution).h(1, 1).h(1, 0);
    s.h(1, 1).h(13, width).h(1, 1).h(13, height).h(1, 1);
    s.h(1, 0).h(1, 1).h(1, 0).h(1, 0).h(1, 0).h(1, 1);
    // The first of these bits is a disable flag for resynchronisation markers, hence 1 when
    // videoPacketBits is 0.
    s.h(1, p->videoPacketBits == 0 ? 1 : 0).h(1, p->dataPartitioning ? 1 : 0);
    if (p->dataPartitioning) s.h(1, p->reversibleVlc ? 1 : 0);
    s.h(1, 0);
    if (!s.ok || m4PutStuffing(bs) < 0) return -1;
    if (p->userDataLength) {
        if (putHeader(bs, 32, kUserDataStart) < 0) return -1;
        // Longer user data is cut to the size of the field instead of being refused.
        const uint32_t n = p->userDataLength < sizeof p->userData ? p->userDataLength
                                                                  : uint32_t(sizeof p->userData);
        for (uint32_t i = 0; i < n; ++i)
            if (put(bs, BITS_USER_DATA, 8, p->userData[i]) < 0) return -1;
    }
    return 0;
}

int m4PutVopHeader(EncContext* c)
{
    EncBitstream* bs = c->bitstream;
    const EncParams* p = c->params;
    const double t = double(c->timeStamp) / 30.0;
    const int32_t seconds = int32_t(std::floor(t));
    // Whole seconds are sent as a count of 1 bits since the last coded second. With lastSeconds at
    // 1, time stamp 95 gives t = 3.17, so d is 2.
    int32_t d = seconds - int32_t(c->lastSeconds);
    if (d < 0) d = 1; // a time stamp that went back
    c->secondsDelta = uint32_t(d);
    c->lastSeconds = uint32_t(int32_t(c->lastSeconds) + d);
    const uint32_t resolution = p->timeResolution ? p->timeResolution : 1;
    // The 0.001 added below keeps rounding errors from dropping a tick: time stamp 31 at
    // resolution 30 leaves about 0.0333 s, whose product may come out just under 1.
    const double within = t - double(int32_t(c->lastSeconds));
    // After a time stamp that went back the time within the second is negative: write 0.
    c->timeIncrement = within > 0 ? uint32_t(within * resolution + 0.001) : 0;
    Seq s{bs};
    s.h(32, kVopStart).h(2, c->pictureType);
    for (int32_t i = 0; i < d && s.ok; ++i) s.h(1, 1);
    s.h(1, 0).h(1, 1).h(fieldBits(resolution), c->timeIncrement).h(1, 1);
    s.h(1, 1);
    if (c->pictureType == 1) s.h(1, c->roundingType & 1);
    s.h(3, c->dcVlcThreshold).h(5, c->pictureType == 1 ? c->interQpNow : c->intraQpNow);
    if (c->pictureType == 1) s.h(3, c->fCode);
    return s.ok ? 0 : -1;
}

// Resets the second that the next picture header counts from, so it has to be written before that
// header; a picture with the same time stamp then sends no 1 bits. Time stamp 111900 is 3730 s and
// goes out as 1 h, 2 min, 10 s.
int m4PutGovHeader(EncContext* c)
{
    const uint32_t seconds = c->timeStamp / 30;
    c->lastSeconds = seconds;
    Seq s{c->bitstream};
    s.h(32, kGovStart).h(5, seconds / 3600).h(6, (seconds % 3600) / 60).h(1, 1).h(6, seconds % 60);
    s.h(1, 0).h(1, 0);
    if (!s.ok || m4PutStuffing(c->bitstream) < 0) return -1;
    return 0;
}

int m4PutVideoPacketHeader(EncContext* c, uint32_t mbNumber, int headerExtension, uint32_t quant)
{
    EncBitstream* bs = c->bitstream;
    Seq s{bs};
    // The run of zeros grows with fCode in P pictures, 16 for fCode 1 and 18 for fCode 3; other
    // pictures use 16. The 1 closes the marker.
    const int zeros = c->pictureType == 1 ? int(c->fCode) + 15 : 16;
    s.h(zeros, 0).h(1, 1);
    s.h(fieldBits(c->mbCount), mbNumber).h(5, quant).h(1, headerExtension ? 1 : 0);
    // The extension repeats the picture's time, type and DC threshold, so that a packet stays
    // decodable when the picture header is lost. The times are those stored by the last
    // m4PutVopHeader.
    if (headerExtension) {
        for (uint32_t i = 0; i < c->secondsDelta && s.ok; ++i) s.h(1, 1);
        const uint32_t resolution = c->params->timeResolution ? c->params->timeResolution : 1;
        s.h(1, 0).h(1, 1).h(fieldBits(resolution), c->timeIncrement).h(1, 1);
        s.h(2, c->pictureType).h(3, c->dcVlcThreshold);
        if (c->pictureType == 1) s.h(3, c->fCode);
    }
    return s.ok ? 0 : -1;
}

// The marker separates the first partition, which holds motion in P pictures and DC in others,
// from the second; the texture follows the second without a marker. bwAppend gets no counters, as
// the bits were counted when they entered their partitions.
int m4PutPartitions(EncContext* c)
{
    EncBitstream* bs = c->bitstream;
    if (bwAppend(c->partitionWriters[0], bs->writer) < 0) return -1;
    const int r =
        c->pictureType == 1 ? putHeader(bs, 17, kM4MotionMarker) : putHeader(bs, 19, kM4DcMarker);
    if (r < 0) return -1;
    if (bwAppend(c->partitionWriters[1], bs->writer) < 0) return -1;
    if (bwAppend(c->partitionWriters[2], bs->writer) < 0) return -1;
    return 0;
}

namespace
{

// Serves both layouts: with first equal to second the fields form one sequence, otherwise they
// split over two partitions. A result of -2 comes from putDquant, after the fields before it have
// been written.
int putMbHeader(EncContext* c, EncBitstream* first, EncBitstream* second, int mbType, int notCoded,
                uint32_t cbp, int dquant, int acPredFlag)
{
    int bits = 0;
    const bool inter = c->pictureType == 1;
    if (inter) {
        if (put(first, BITS_COD, 1, notCoded ? 1 : 0) < 0) return -1;
        ++bits;
        if (notCoded) return bits;
    }
    int r = inter ? vlcPutMcbpcInter(first, cbp, mbType) : vlcPutMcbpcIntra(first, cbp, mbType);
    if (r < 0) return -1;
    bits += r;
    // In I-VOPs dquant stays with MCBPC in the first partition.
    if (!inter && carriesDquant(mbType) && first != second) {
        if ((r = putDquant(first, dquant)) < 0) return r;
        bits += r;
    }
    if (isIntra(mbType)) {
        if (put(second, BITS_AC_PRED, 1, acPredFlag ? 1 : 0) < 0) return -1;
        ++bits;
    }
    if ((r = vlcPutCbpy(second, cbp, mbType)) < 0) return -1;
    bits += r;
    // This condition complements the earlier DQUANT branch, which needs a non-inter picture and
    // separate partitions, so the field is written once.
    if (carriesDquant(mbType) && (inter || first == second)) {
        if ((r = putDquant(second, dquant)) < 0) return r;
        bits += r;
    }
    return bits;
}

} // namespace

int m4PutMbHeader(EncContext* c, int mbType, int notCoded, uint32_t cbp, int dquant, int acPredFlag)
{
    return putMbHeader(c, c->bitstream, c->bitstream, mbType, notCoded, cbp, dquant, acPredFlag);
}

int m4PutMbHeaderDp(EncContext* c, int mbType, int notCoded, uint32_t cbp, int dquant,
                    int acPredFlag)
{
    EncBitstream p1 = partition(c, 0), p2 = partition(c, 1);
    return putMbHeader(c, &p1, &p2, mbType, notCoded, cbp, dquant, acPredFlag);
}

int m4PutMvs(EncContext* c, int flags, const int32_t* mvdX, const int32_t* mvdY, int range,
             int partitioned)
{
    EncBitstream p1 = partition(c, 0);
    EncBitstream* bs = partitioned ? &p1 : c->bitstream;
    const int count = (flags & MVS_FOUR_VECTORS) ? 4 : 1;
    // An fCode of 0 counts as 1, since putComponent shifts by fCode - 1.
    const uint32_t fCode = c->fCode ? c->fCode : 1;
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        const int a = putComponent(bs, mvdX[i], range, fCode);
        const int b = a < 0 ? -1 : putComponent(bs, mvdY[i], range, fCode);
        if (a < 0 || b < 0) return -1;
        bits += a + b;
    }
    return bits;
}

// Codes the difference as its bit size, then that many bits, inverted for negative values: 5 is
// size 3 and 101, -5 is size 3 and 010, so a leading 0 tells the sign. Difference 0 is the size
// code alone. Sizes above 12 return -1 with nothing written.
int m4PutIntraDc(EncBitstream* bs, int difference, int luma)
{
    const uint32_t magnitude = uint32_t(std::abs(difference));
    const int size = bitLength(magnitude);
    if (size > 12) return -1;
    const int counter = luma ? BITS_LUMA_COEFF : BITS_CHROMA_COEFF;
    const VlcCode code = codeOf((luma ? kM4DcSizeLuma : kM4DcSizeChroma)[size]);
    if (put(bs, counter, code.length, code.code) < 0) return -1;
    int bits = code.length;
    if (size == 0) return bits;
    const uint32_t mask = (1u << size) - 1;
    const uint32_t v = difference < 0 ? (~magnitude & mask) : magnitude;
    if (put(bs, counter, size, v) < 0) return -1;
    bits += size;
    // The marker bit keeps long differences from imitating a start code.
    if (size > 8) {
        if (put(bs, counter, 1, 1) < 0) return -1;
        ++bits;
    }
    return bits;
}

// Writes the code without a sign, or returns 0 when the table has none. With an escape mode the
// caller must already have reduced the run or level, because both are looked up as given.
int m4PutVlcIntra(EncBitstream* bs, int run, int level, int last, int mode)
{
    const VlcCode code = eventCode(true, last, run, level);
    if (!code.length) return 0;
    int bits = 0;
    if (mode == M4_ESC_RUN || mode == M4_ESC_LEVEL) {
        const int n = mode == M4_ESC_RUN ? 2 : 1;
        if (put(bs, BITS_LUMA_COEFF, kEscape.length, kEscape.code) < 0 ||
            put(bs, BITS_LUMA_COEFF, n, mode == M4_ESC_RUN ? 2 : 0) < 0)
            return -1;
        bits = kEscape.length + n;
    }
    if (put(bs, BITS_LUMA_COEFF, code.length, code.code) < 0) return -1;
    return bits + code.length;
}

int m4PutVlcInter(EncBitstream* bs, int run, int level, int last, int mode)
{
    const VlcCode code = eventCode(false, last, run, level);
    if (!code.length) return 0;
    int bits = 0;
    if (mode == M4_ESC_RUN || mode == M4_ESC_LEVEL) {
        const int n = mode == M4_ESC_RUN ? 2 : 1;
        if (put(bs, BITS_LUMA_COEFF, kEscape.length, kEscape.code) < 0 ||
            put(bs, BITS_LUMA_COEFF, n, mode == M4_ESC_RUN ? 2 : 0) < 0)
            return -1;
        bits = kEscape.length + n;
    }
    if (put(bs, BITS_LUMA_COEFF, code.length, code.code) < 0) return -1;
    return bits + code.length;
}

namespace
{

// Writes a block's events in scan order, each through putOne (the VLC or the reversible table):
// an event is written once the next non-zero level shows it is not the last.
template <typename PutOne>
int putBlockEvents(EncBitstream* bs, int mbType, const int32_t* levels, int block, int dcAsAc,
                   const uint8_t* scan, PutOne putOne)
{
    const bool intra = isIntra(mbType);
    const int counter = block < 4 ? BITS_LUMA_COEFF : BITS_CHROMA_COEFF;
    const int32_t* b = levels + 64 * block;
    int bits = 0, run = 0, pendingRun = -1, pendingLevel = 0;
    // With the DC coded elsewhere, runs are counted from position 1. Levels 5 at 1 and -1 at 4
    // give run 0 level 5, then run 2 level -1 with LAST. An all-zero block writes nothing and
    // returns 0.
    for (int i = (intra && !dcAsAc) ? 1 : 0; i < 64; ++i) {
        const int32_t v = b[scan[i]];
        if (v == 0) {
            ++run;
            continue;
        }
        if (pendingRun >= 0) {
            const int r = putOne(bs, counter, intra, 0, pendingRun, pendingLevel);
            if (r < 0) return -1;
            bits += r;
        }
        pendingRun = run;
        pendingLevel = v;
        run = 0;
    }
    if (pendingRun >= 0) {
        const int r = putOne(bs, counter, intra, 1, pendingRun, pendingLevel);
        if (r < 0) return -1;
        bits += r;
    }
    return bits;
}

} // namespace

int m4PutBlockVlc(EncBitstream* bs, int mbType, const int32_t* levels, int block, int dcAsAc,
                  const uint8_t* scan)
{
    return putBlockEvents(bs, mbType, levels, block, dcAsAc, scan, putEvent);
}

int m4PutRvlcIntra(EncBitstream* bs, int run, int level, int last)
{
    // The sign is left to the caller, and 0 reports an event that would need the escape.
    const VlcCode code = rvlcCode(true, last, run, level);
    if (!code.length) return 0;
    return put(bs, BITS_LUMA_COEFF, code.length, code.code) < 0 ? -1 : code.length;
}

int m4PutRvlcInter(EncBitstream* bs, int run, int level, int last)
{
    const VlcCode code = rvlcCode(false, last, run, level);
    if (!code.length) return 0;
    return put(bs, BITS_LUMA_COEFF, code.length, code.code) < 0 ? -1 : code.length;
}

int m4PutBlockRvlc(EncBitstream* bs, int mbType, const int32_t* levels, int block, int dcAsAc,
                   const uint8_t* scan)
{
    return putBlockEvents(bs, mbType, levels, block, dcAsAc, scan, putRvlcEvent);
}

int m4PutTexture(EncContext* c, const int32_t* levels, int mbType, const int32_t* dcDiff,
                 uint32_t cbp, int dcAsAc, const int* direction, int partitioned)
{
    // Intra DC belongs to the second partition in P pictures and to the first otherwise, in line
    // with the markers of m4PutPartitions.
    EncBitstream dcPart = partition(c, c->pictureType == 1 ? 1 : 0);
    EncBitstream texPart = partition(c, 2);
    EncBitstream* dcWriter = partitioned ? &dcPart : c->bitstream;
    EncBitstream* texWriter = partitioned ? &texPart : c->bitstream;
    const bool intra = isIntra(mbType);
    const bool rvlc = c->params->reversibleVlc && c->params->dataPartitioning;
    for (int block = 0; block < 6; ++block) {
        // This comes before the cbp test because an intra block without AC levels still sends its
        // DC. With dcAsAc the DC travels as the first scanned level instead, and then depends on
        // the cbp bit.
        if (intra && !dcAsAc && m4PutIntraDc(dcWriter, dcDiff[block], block < 4) < 0) return -1;
        // Bit 5 stands for block 0 and bit 0 for block 5.
        if (!(cbp & (1u << (5 - block)))) continue;
        const int dir = intra && direction ? direction[block] : M4_SCAN_ZIGZAG;
        const uint8_t* scan = dir == M4_SCAN_ZIGZAG           ? kZigzagScan
                              : dir == M4_SCAN_ALT_VERTICAL   ? kAltVerticalScan
                              : dir == M4_SCAN_ALT_HORIZONTAL ? kAltHorizontalScan
                                                              : nullptr;
        // An unknown direction fails here, when earlier blocks and this block's DC may already be
        // written.
        if (!scan) return -1;
        // The layer header signals reversible codes only with data partitioning.
        const int r = rvlc ? m4PutBlockRvlc(texWriter, mbType, levels, block, dcAsAc, scan)
                           : m4PutBlockVlc(texWriter, mbType, levels, block, dcAsAc, scan);
        if (r < 0) return -1;
    }
    return 0;
}
