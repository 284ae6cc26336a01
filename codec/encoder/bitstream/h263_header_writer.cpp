#include "codec/encoder/bitstream/h263_header_writer.h"

#include "codec/encoder/enc_context.h"

#include <cstring>

namespace
{

// Writes into the header counter; every field of this module counts as header bits.
struct HeaderOut {
    EncBitstream* bs;
    bool failed = false;
    void put(int n, uint32_t value)
    {
        if (!failed && encPut(bs, BITS_HEADER, n, value) < 0) failed = true;
    }
};

constexpr uint32_t kNoGfid = 100;

// Fills the context's current record (headerStates[0]) for the picture being coded.
void hdrStateFill(EncContext* c)
{
    const EncParams* p = c->params;
    uint32_t* v = c->headerStates[0].value;
    std::memset(v, 0, sizeof c->headerStates[0].value);
    v[0] = c->splitScreen;
    v[1] = c->documentCamera;
    v[2] = 0; // freeze-picture release
    v[3] = p->extendedHeader ? 7 : p->sourceFormat;
    v[4] = c->pictureType;
    v[5] = p->unrestrictedMv;
    v[6] = 0; // syntax-based arithmetic coding
    v[7] = p->advancedPrediction;
    v[8] = c->pbPicture;
    v[9] = 1;
    v[10] = 0;
    v[11] = p->advancedIntraCoding;
    v[12] = p->deblockingFilter;
    v[13] = 0;
    v[14] = p->referencePictureSelection;
    v[15] = 0;
    v[16] = 0;
    v[17] = p->modifiedQuantization;
    v[18] = c->pictureType;
    v[19] = 0;
    v[20] = 0;
    v[21] = c->roundingType;
    v[28] = p->unrestrictedMv ? 1 : 0;
    v[29] = p->referencePictureSelection ? 4 : 0;
    v[30] = 0;
}

void chooseGfid(EncContext* c)
{
    hdrStateClear(&c->headerStates[0]);
    hdrStateFill(c);
    const uint32_t previous = c->gfidHistory[0];
    if (previous == kNoGfid)
        c->gfid = 3;
    else if (hdrStateChanged(&c->headerStates[0], &c->headerStates[1]))
        c->gfid = previous == 0 ? 3 : 0;
    c->headerStates[1] = c->headerStates[0];
}

// TRI, TRPI [TRP] and BCI of the GOB and slice headers under reference picture selection.
void putSegmentReference(EncContext* c, HeaderOut& out)
{
    EncFrameStore& fs = c->frameStore;
    out.put(1, 0); // TRI
    out.put(1, fs.segmentRefFlag ? 1 : 0);
    if (fs.segmentRefFlag) {
        out.put(10, fs.segmentRefTr);
        if (c->params->temporalLevels == 0) fs.segmentRefFlag = fs.segmentRefTr = 0;
    }
    out.put(2, 1); // BCI "01": no back-channel message
}

} // namespace

int h263MbaBits(uint32_t mbCount)
{
    if (mbCount <= 48) return 6;
    if (mbCount <= 99) return 7;
    if (mbCount <= 396) return 9;
    if (mbCount <= 1584) return 11;
    if (mbCount <= 6336) return 13;
    return 14;
}

int h263SwiBits(uint32_t codedWidth)
{
    if (codedWidth <= 176) return 4;
    if (codedWidth <= 352) return 5;
    if (codedWidth <= 704) return 6;
    return 7;
}

int h263PutPtype(EncContext* c)
{
    const EncParams* p = c->params;
    HeaderOut out{c->bitstream};
    out.put(1, 1);
    out.put(1, 0);
    out.put(1, c->splitScreen);
    out.put(1, c->documentCamera);
    out.put(1, 0); // no freeze-picture release
    if (p->extendedHeader) {
        out.put(3, 7);
        return out.failed ? -1 : 8;
    }
    out.put(3, p->sourceFormat);
    out.put(1, c->pictureType);
    out.put(1, p->unrestrictedMv ? 1 : 0);
    out.put(1, 0); // no syntax-based arithmetic coding
    out.put(1, p->advancedPrediction ? 1 : 0);
    out.put(1, c->pbPicture ? 1 : 0);
    return out.failed ? -1 : 13;
}

int h263PutPlusPtype(EncContext* c)
{
    const EncParams* p = c->params;
    HeaderOut out{c->bitstream};
    out.put(3, 1); // UFEP "001": the full OPPTYPE on every picture
    out.put(3, p->sourceFormat);
    out.put(1, 0); // custom PCF
    out.put(1, p->unrestrictedMv ? 1 : 0);
    out.put(1, 0); // SAC
    out.put(1, p->advancedPrediction ? 1 : 0);
    out.put(1, p->advancedIntraCoding ? 1 : 0);
    out.put(1, p->deblockingFilter ? 1 : 0);
    out.put(1, (p->slicesByMbCount || p->slicesByBits) ? 1 : 0);
    out.put(1, p->referencePictureSelection ? 1 : 0);
    out.put(1, 0); // independent segment decoding
    out.put(1, 0); // alternative inter VLC
    out.put(1, p->modifiedQuantization ? 1 : 0);
    out.put(4, 8);              // "1000"
    out.put(3, c->pictureType); // "000" I, "001" P
    out.put(1, 0);              // reference picture resampling
    out.put(1, 0);              // reduced-resolution update
    out.put(1, c->roundingType & 1);
    out.put(3, 1); // "001"
    return out.failed ? -1 : 30;
}

int h263PutAlign(EncBitstream* bs)
{
    const int n = static_cast<int>(bs->writer->free & 7);
    if (n == 0) return 0;
    if (encPut(bs, BITS_HEADER, n, 0) < 0) return -1;
    return n;
}

void savedHeaderClear(SavedHeader* r)
{
    r->byteCount = 0;
    r->lastBits = 0;
    std::memset(r->bytes, 0, sizeof r->bytes);
}

void savedHeaderStore(EncContext* c, uint32_t startByte, uint32_t /*startBits*/, uint32_t endByte,
                      uint32_t endBits, uint8_t lastByte)
{
    SavedHeader& h = c->savedHeaders[0];
    uint32_t n = endByte - startByte + (endBits > 0 ? 1 : 0);
    if (endByte < startByte) n = 0;
    if (n > sizeof h.bytes) n = sizeof h.bytes;
    const EncBitWriter* w = c->bitstream->writer;
    std::memset(h.bytes, 0, sizeof h.bytes);
    // Only completed bytes lie in the buffer; the partial one is lastByte.
    const uint32_t whole = endBits > 0 ? (n > 0 ? n - 1 : 0) : n;
    std::memcpy(h.bytes, w->start + startByte, whole);
    if (endBits > 0 && n > 0) h.bytes[n - 1] = lastByte;
    h.byteCount = n;
    h.lastBits = endBits;
}

int h263PutSupplemental(EncContext* c, uint8_t* lastByte)
{
    const SavedHeader& h = c->savedHeaders[1];
    const uint32_t n = h.byteCount;
    // DSIZE is 4 bits: a header of more than 14 bytes cannot be repeated (ours stay below).
    if (n == 0 || n > 14) return 0;
    HeaderOut out{c->bitstream};
    out.put(1, 1);
    out.put(4, 14); // FTYPE: extended function
    out.put(4, n + 1);
    out.put(1, 1);
    out.put(1, 0);                               // CONT
    out.put(3, h.lastBits ? 8 - h.lastBits : 0); // EBIT
    out.put(4, 7);                               // MTYPE: previous picture header repetition
    out.put(1, 1);
    for (uint32_t i = 0; i < n; ++i) {
        out.put(8, h.bytes[i]);
        if (i + 1 < n) out.put(1, 1);
    }
    if (lastByte) *lastByte = h.bytes[n - 1];
    return out.failed ? -1 : 0;
}

int h263PutPictureHeader(EncContext* c)
{
    EncParams* p = c->params;
    p->extendedHeader = static_cast<uint8_t>(encExtendedHeaderDecision(c));
    if (c->pbPicture && p->extendedHeader) return -1;
    chooseGfid(c);

    EncBitstream* bs = c->bitstream;
    EncBitWriter* w = bs->writer;
    HeaderOut out{bs};
    out.put(16, 0);
    const uint32_t startByte = w->bytes;
    out.put(6, 0x20); // the rest of PSC: 1 and five zeros
    out.put(8, c->temporalReference & 0xFF);
    if (out.failed || h263PutPtype(c) < 0) return -1;
    if (p->extendedHeader) {
        if (h263PutPlusPtype(c) < 0) return -1;
        out.put(1, 0); // CPM
        if (p->sourceFormat == ENC_FORMAT_CUSTOM) {
            out.put(4, 2); // PAR 12:11
            out.put(9, p->sourceWidth / 4 - 1);
            out.put(1, 1);
            out.put(9, p->sourceHeight / 4);
        }
        if (p->unrestrictedMv) out.put(1, 1); // UUI
        if (p->slicesByMbCount)
            out.put(2, 2); // SSS "10": rectangular, sequential
        else if (p->slicesByBits)
            out.put(2, 0);
        if (p->referencePictureSelection) {
            EncFrameStore& fs = c->frameStore;
            out.put(3, 6); // RPSMODE "110"
            out.put(1, fs.pictureRefFlag ? 1 : 0);
            if (fs.pictureRefFlag) {
                out.put(10, fs.pictureRefTr);
                fs.pictureRefFlag = fs.pictureRefTr = 0;
            }
            out.put(2, 1); // BCI "01"
        }
    }
    out.put(5, c->pictureType ? c->interQpNow : c->intraQpNow);
    if (!p->extendedHeader) out.put(1, 0); // CPM
    if (c->pbPicture) {
        out.put(3, c->trb);
        out.put(2, c->dbquant);
    }
    if (out.failed) return -1;

    const uint32_t endBits = 8 - w->free;
    const uint8_t lastByte =
        endBits ? static_cast<uint8_t>(((w->pendingByte << w->free) & 0xFF) | 1) : 0;
    savedHeaderStore(c, startByte, 0, w->bytes, endBits, lastByte);

    const uint32_t previous = c->gfidHistory[0];
    if (p->previousHeaderRepetition && previous != c->gfid && previous != c->gfidHistory[1] &&
        previous != kNoGfid) {
        uint8_t last = 0;
        if (h263PutSupplemental(c, &last) < 0) return -1;
    }
    if (p->temporalLevels != 0) {
        out.put(1, 1);
        out.put(4, 14); // FTYPE
        out.put(4, 4);  // DSIZE
        const uint32_t data[4] = {
            0x00, 0x53, 0x6C,
            (c->temporalLevel * 16 + static_cast<uint32_t>(p->temporalLevels)) & 0xFF};
        for (uint32_t d : data) {
            out.put(1, 1);
            out.put(8, d);
        }
    }
    out.put(1, 0); // PEI
    if (out.failed) return -1;

    if (previous != c->gfid) c->savedHeaders[1] = c->savedHeaders[0];
    c->savedHeaders[1].bitCount = bs->counters->count[BITS_HEADER];
    c->gfidHistory[1] = previous;
    c->gfidHistory[0] = c->gfid;
    return 0;
}

int h263PutGobHeader(EncContext* c, uint32_t gquant)
{
    if (c->gobNumber == 0) return 0;
    if (h263PutAlign(c->bitstream) < 0) return -1;
    HeaderOut out{c->bitstream};
    out.put(17, 1); // GBSC
    out.put(5, c->gobNumber);
    out.put(2, c->gfid);
    out.put(5, gquant);
    if (c->params->referencePictureSelection) putSegmentReference(c, out);
    return out.failed ? -1 : 29;
}

int h263PutSliceHeader(EncContext* c, uint32_t mba, uint32_t squant, uint32_t swi,
                       int firstInPicture)
{
    const EncParams* p = c->params;
    const bool rectangular = p->slicesByMbCount != 0;
    const int mbaBits = h263MbaBits(c->mbCount);
    const uint32_t before = c->bitstream->counters->count[BITS_HEADER];
    HeaderOut out{c->bitstream};
    if (firstInPicture) {
        out.put(1, 1);
        out.put(mbaBits, mba);
        if (rectangular) {
            out.put(1, 1);
            out.put(h263SwiBits(p->codedWidth), swi);
        }
        out.put(1, 1);
    } else {
        out.put(17, 1); // SSC
        out.put(1, 1);  // SEPB1
        out.put(mbaBits, mba);
        if (mbaBits > 11) out.put(1, 1); // SEPB2
        out.put(5, squant);
        if (rectangular) out.put(h263SwiBits(p->codedWidth), swi);
        out.put(1, 1); // SEPB3
        out.put(2, c->gfid);
        if (p->referencePictureSelection) putSegmentReference(c, out);
    }
    if (out.failed) return -1;
    return static_cast<int>(c->bitstream->counters->count[BITS_HEADER] - before);
}
