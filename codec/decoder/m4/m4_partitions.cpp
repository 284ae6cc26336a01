// Data-partitioned video packets of MPEG-4 Visual: the macroblock headers of a packet come
// first (I-VOPs: MCBPC, DQUANT and the DC differences up to the DC marker; P-VOPs: not_coded,
// MCBPC and the vectors up to the motion marker), then the rest of the headers, then the
// texture. The header partitions are read into records, checked against the packet's span,
// and decoded in a motion pass and a texture pass.
#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/m4/m4_headers.h"
#include "codec/decoder/m4/m4_internal.h"
#include "codec/decoder/m4/m4_rvlc.h"
#include "codec/decoder/m4/m4_vlc.h"

#include <algorithm>
#include <memory>
#include <new>

namespace
{

constexpr uint32_t kDcMarker = 0x6B001; // 19 bits
constexpr uint32_t kDcMarkerBits = 19;
constexpr uint32_t kMotionMarker = 0x1F001; // 17 bits
constexpr uint32_t kMotionMarkerBits = 17;

struct DpRecord {
    uint8_t coded;   // not not_coded (I-VOPs: 1)
    int32_t mbType;  // P-VOPs: H.263 Table 9 types
    int32_t mbClass; // 1 inter, 2 intra
    int32_t dc[6];
    int32_t quant;
    int32_t cbpc, cbpy;
    int32_t mvCount;
    int32_t mvdX[4], mvdY[4];
    uint8_t acPred, dcAsAc;
    int32_t vx[4], vy[4]; // P-VOPs: the vectors the motion pass decoded
};

struct RecordList {
    std::unique_ptr<DpRecord[]> records;
    int32_t count = 0, capacity = 0;
};

bool markerNext(BitBuffer* br, uint32_t marker, uint32_t bits)
{
    return br->bitsLeft >= bits && vlcPeek(bits, br) == marker;
}

int readDcs(M4VopContext* c, DpRecord* rec)
{
    rec->dcAsAc = uint8_t(dcVlcSwitch(c->intraDcVlcThr, rec->quant));
    if (rec->dcAsAc) return 0;
    for (int b = 0; b < 6; ++b) {
        const int r = vlcGetIntraDc(c->br, c->err, b, &rec->dc[b], &c->status);
        if (r != 0) return m4ReaderResult(r, c->err);
    }
    return 0;
}

// Partition 1 up to its marker, at most list.capacity records: 0 with the marker next, 1 when
// damaged or when the records run past the capacity, -1.
int readIntraPart1(M4VopContext* c, RecordList& list)
{
    int32_t quant = c->quant;
    for (;;) {
        if (markerNext(c->br, kDcMarker, kDcMarkerBits)) return 0;
        if (list.count >= list.capacity || c->br->bitsLeft == 0) return 1;
        int32_t mcbpc = 0;
        int r = vlcGetMcbpcIntra(c->br, c->err, &mcbpc, &c->status);
        if (r != 0) return m4ReaderResult(r, c->err);
        if (mcbpc == MCBPC_INTRA_STUFFING) continue;
        DpRecord& rec = list.records[size_t(list.count)];
        rec = DpRecord{};
        rec.coded = 1;
        rec.mbClass = 2;
        rec.cbpc = mcbpc % 4;
        if (mcbpc >= 4 && (r = vlcGetDquant(c->br, c->err, 0, &quant, &c->status)) != 0)
            return m4ReaderResult(r, c->err);
        rec.quant = quant;
        if ((r = readDcs(c, &rec)) != 0) return r;
        ++list.count;
    }
}

int readInterPart1(M4VopContext* c, RecordList& list)
{
    for (;;) {
        if (markerNext(c->br, kMotionMarker, kMotionMarkerBits)) return 0;
        if (list.count >= list.capacity || c->br->bitsLeft == 0) return 1;
        uint32_t notCoded = 0;
        if (!vlcField(1, c->br, c->err, &notCoded)) return 1;
        DpRecord& rec = list.records[size_t(list.count)];
        rec = DpRecord{};
        if (notCoded) {
            ++list.count;
            continue;
        }
        int32_t mcbpc = 0;
        const int32_t mb = c->currentMb + list.count;
        int r = vlcGetMcbpcInter(c->br, c->err, 0, 1, mb == 0, &mcbpc, &c->status);
        if (r != 0) return m4ReaderResult(r, c->err);
        if (mcbpc == MCBPC_INTER_STUFFING) continue;
        if (mcbpc > MCBPC_INTER_STUFFING) return 1; // no four-vector codes with DQUANT here
        rec.coded = 1;
        rec.mbType = mcbpc / 4;
        rec.cbpc = mcbpc % 4;
        const bool intra = rec.mbType == 3 || rec.mbType == 4;
        rec.mbClass = intra ? 2 : 1;
        rec.mvCount = intra ? 0 : (rec.mbType == 2 ? 4 : 1);
        for (int i = 0; i < rec.mvCount; ++i) {
            if ((r = vlcGetMvdFcode(c->br, c->err, c->fcode, &rec.mvdX[i], &c->status)) != 0 ||
                (r = vlcGetMvdFcode(c->br, c->err, c->fcode, &rec.mvdY[i], &c->status)) != 0)
                return m4ReaderResult(r, c->err);
        }
        ++list.count;
    }
}

int readIntraPart2(M4VopContext* c, RecordList& list)
{
    for (int32_t i = 0; i < list.count; ++i) {
        DpRecord& rec = list.records[size_t(i)];
        uint32_t bit = 0;
        if (!vlcField(1, c->br, c->err, &bit)) return 1;
        rec.acPred = uint8_t(bit);
        const int r = vlcGetCbpy(c->br, c->err, &rec.cbpy, &c->status);
        if (r != 0) return m4ReaderResult(r, c->err);
    }
    return 0;
}

int readInterPart2(M4VopContext* c, RecordList& list)
{
    int32_t quant = c->quant;
    for (int32_t i = 0; i < list.count; ++i) {
        DpRecord& rec = list.records[size_t(i)];
        rec.quant = quant;
        if (!rec.coded) continue;
        int r;
        if (rec.mbClass == 2) {
            uint32_t bit = 0;
            if (!vlcField(1, c->br, c->err, &bit)) return 1;
            rec.acPred = uint8_t(bit);
        }
        if ((r = vlcGetCbpy(c->br, c->err, &rec.cbpy, &c->status)) != 0)
            return m4ReaderResult(r, c->err);
        if (rec.mbClass == 1) rec.cbpy = 15 - rec.cbpy;
        if ((rec.mbType == 1 || rec.mbType == 4) &&
            (r = vlcGetDquant(c->br, c->err, 0, &quant, &c->status)) != 0)
            return m4ReaderResult(r, c->err);
        rec.quant = quant;
        if (rec.mbClass == 2 && (r = readDcs(c, &rec)) != 0) return r;
    }
    return 0;
}

// The first macroblock of the next packet, looked up ahead without moving: the next packet
// header's macroblock_number, the VOP's count at another start code or the end of the data,
// or -1 when that header is damaged or the end of the sequence comes.
int32_t nextPacketStart(M4VopContext* c, uint32_t* endAt)
{
    BitBuffer* br = c->br;
    const uint32_t at = bitsPosition(br);
    const uint32_t fc = c->codingType == 1 && c->fcode > 1 ? uint32_t(c->fcode) : 1u;
    const int code = m4FindBoundary(br, fc, 0);
    *endAt = bitsPosition(br);
    int32_t next = c->mbCount;
    if (code == SYNC_M4_RESYNC) {
        const M4PacketHeaderArgs args{c->m->config.timeResolution, c->mbCount, c->codingType,
                                      c->fcode};
        M4PacketHeader h{};
        uint32_t st = 0;
        uint16_t he = 0;
        next = m4GetVideoPacketHeader(br, &he, &args, &h, &st) == 0 ? h.mbNumber : -1;
    } else if (code == SYNC_M4_VOS_END) {
        next = -1;
    }
    bitsSeek(br, at);
    return next;
}

// Caps and checks the record count against the packet's span; true when it does not fit.
// endAt: where the marker or start code that ends the packet lies.
bool fitRecords(M4VopContext* c, RecordList& list, bool cappedAtCapacity, uint32_t* endAt)
{
    const int32_t left = c->mbCount - c->currentMb;
    bool mismatched = cappedAtCapacity;
    if (list.count > left) {
        list.count = left;
        mismatched = true;
    }
    const int32_t next = nextPacketStart(c, endAt);
    if (next > c->currentMb && next <= c->mbCount) {
        const int32_t expected = next - c->currentMb;
        if (list.count != expected) {
            if (list.count > expected) list.count = std::max(expected - 2, 0);
            mismatched = true;
        }
    }
    return mismatched;
}

bool allocate(RecordList& list, int32_t capacity)
{
    list.capacity = capacity;
    list.records.reset(new (std::nothrow) DpRecord[size_t(capacity) + 1]);
    return list.records != nullptr;
}

void finishMb(M4VopContext* c, int32_t mb, int32_t quant, bool coded)
{
    c->quantMap[mb] = uint32_t(quant);
    c->reached[mb] = 1;
    c->codedMap[mb] = uint8_t(coded ? 1 : 0);
}

bool codedBlock(const DpRecord& rec, int b)
{
    return b < 4 ? (rec.cbpy >> (3 - b)) & 1 : (rec.cbpc >> (5 - b)) & 1;
}

// Reversible texture after a forward failure at record `failed`, whose reading had reached
// failPos: the records after it are read from the packet's end backwards (blocks 5 to 0, the
// last record first) while each stays after failPos, and reconstructed with their texture.
// After a forward reading that failed unseen, `failed` is -1 and failPos where it stopped.
// AC-predicted blocks come out as well as their neighbours allow: best effort.
void recoverBackward(M4VopContext* c, RecordList& list, int32_t failed, uint32_t failPos)
{
    BitBuffer* br = c->br;
    const uint32_t resume = bitsPosition(br);
    const uint32_t fc = c->codingType == 1 && c->fcode > 1 ? uint32_t(c->fcode) : 1u;
    bitsSeek(br, failPos);
    const int code = m4FindBoundary(br, fc, 0);
    uint16_t e = 0;
    // The texture ends in the stuffing in front of the next marker or start code.
    if (code == SYNC_NONE || code == SYNC_M4_VOS_END ||
        syncBackToStuffing(br, &e) != SYNC_M4_STUFFING) {
        bitsSeek(br, resume);
        return;
    }
    uint32_t end = bitsPosition(br);
    for (int32_t i = list.count - 1; i > failed; --i) {
        const DpRecord& rec = list.records[size_t(i)];
        const int32_t mb = c->currentMb + i;
        if (!rec.coded) continue;
        const bool intra = rec.mbClass == 2;
        int32_t levels[6][64] = {};
        uint32_t at = end;
        bool ok = true;
        for (int b = 5; b >= 0 && ok; --b) {
            if (!codedBlock(rec, b)) continue;
            const int first = intra && !rec.dcAsAc ? 1 : 0;
            ok = tcoefGetM4RvlcBlockBackward(br, &at, failPos, intra, first, levels[b]) == 0;
        }
        if (!ok) break;
        if (intra) {
            const M4IntraBlocks blocks{rec.cbpy,   rec.cbpc,   rec.quant,
                                       rec.acPred, rec.dcAsAc, rec.dcAsAc ? nullptr : rec.dc,
                                       1,          levels};
            blkDecodeM4Intra(c, mb, blocks);
        } else {
            // Texture read forwards was added already: start again from the prediction.
            if (failed < 0 && m4PredictInter(c, mb, rec.vx, rec.vy, rec.mvCount == 4) != 0) break;
            for (int b = 0; b < 6; ++b)
                if (codedBlock(rec, b)) m4AddInterBlock(c, mb, b, levels[b], rec.quant);
        }
        finishMb(c, mb, rec.quant, true);
        end = at;
    }
    bitsSeek(br, resume);
}

// Whether texture read without a seen error, ending at the reader's position, stopped short of
// the stuffing in front of the packet's end marker (packetEnd): a damaged code was taken for a
// valid one of another length. Only a reading that stopped short leaves undamaged texture to
// read back; one that ran past the marker or ended inside the stuffing does not.
bool stoppedShort(M4VopContext* c, uint32_t packetEnd)
{
    BitBuffer* br = c->br;
    const uint32_t end = bitsPosition(br);
    const uint32_t fc = c->codingType == 1 && c->fcode > 1 ? uint32_t(c->fcode) : 1u;
    const int code = m4FindBoundary(br, fc, 0);
    uint16_t e = 0;
    const bool shortOf = code != SYNC_NONE && code != SYNC_M4_VOS_END &&
                         bitsPosition(br) == packetEnd &&
                         syncBackToStuffing(br, &e) == SYNC_M4_STUFFING && bitsPosition(br) > end;
    bitsSeek(br, end);
    return shortOf;
}

} // namespace

int m4DecodeDpIntraPacket(M4VopContext* c)
{
    RecordList list;
    // One record more than the macroblocks left shows a list that runs too long.
    if (!allocate(list, c->mbCount - c->currentMb + 1)) return 1;
    int r = readIntraPart1(c, list);
    if (r < 0) return -1;
    const bool capped = r == 1 && list.count >= list.capacity;
    if (r == 1 && !capped) return 1;
    uint32_t packetEnd = 0;
    const bool mismatched = fitRecords(c, list, capped, &packetEnd);
    if (!markerNext(c->br, kDcMarker, kDcMarkerBits)) return 1;
    bitsFlush(kDcMarkerBits, c->br, nullptr, nullptr, c->err);
    if ((r = readIntraPart2(c, list)) != 0) return r < 0 ? -1 : 1;

    bool damaged = false;
    int32_t failed = -1;
    uint32_t failPos = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const DpRecord& rec = list.records[size_t(i)];
        const int32_t mb = c->currentMb + i;
        const M4IntraBlocks b{rec.cbpy,       rec.cbpc,   rec.quant,
                              rec.acPred,     rec.dcAsAc, rec.dcAsAc ? nullptr : rec.dc,
                              damaged ? 0 : 1};
        r = blkDecodeM4Intra(c, mb, b);
        if (r < 0) return -1;
        if (r == 1) {
            if (!damaged) failed = i, failPos = bitsPosition(c->br);
            damaged = true;
            if (mismatched) break;
            // The rest of the packet from its DC differences alone.
            const M4IntraBlocks dcOnly{
                0, 0, rec.quant, 0, rec.dcAsAc, rec.dcAsAc ? nullptr : rec.dc, 0};
            blkDecodeM4Intra(c, mb, dcOnly);
        }
        finishMb(c, mb, rec.quant, true);
        if (c->m->trace) c->m->trace[mb] = M4MbTrace{2, 0, {}, {}};
        c->quant = rec.quant;
    }
    if (!mismatched && c->rvlc && list.count > 9) {
        if (damaged)
            recoverBackward(c, list, failed, failPos);
        else if (stoppedShort(c, packetEnd))
            recoverBackward(c, list, -1, bitsPosition(c->br));
    }
    c->currentMb += list.count;
    return damaged || mismatched ? 1 : 0;
}

int m4DecodeDpInterPacket(M4VopContext* c)
{
    DecoderCore* core = c->core;
    RecordList list;
    if (!allocate(list, c->mbCount - c->currentMb + 1)) return 1;
    int r = readInterPart1(c, list);
    if (r < 0) return -1;
    const bool capped = r == 1 && list.count >= list.capacity;
    if (r == 1 && !capped) return 1;
    uint32_t packetEnd = 0;
    const bool mismatched = fitRecords(c, list, capped, &packetEnd);
    if (!mismatched) {
        if (!markerNext(c->br, kMotionMarker, kMotionMarkerBits)) return 1;
        bitsFlush(kMotionMarkerBits, c->br, nullptr, nullptr, c->err);
        if ((r = readInterPart2(c, list)) != 0) return r < 0 ? -1 : 1;
    }

    // Motion pass.
    DecMvStore* mv = &core->mvStore;
    const int range = m4VectorRange(c->fcode);
    for (int32_t i = 0; i < list.count; ++i) {
        const DpRecord& rec = list.records[size_t(i)];
        const int32_t mb = c->currentMb + i;
        const int mbx = mb % c->mbsPerRow, mby = mb / c->mbsPerRow;
        if (rec.coded && rec.mbClass == 2) {
            mvsSetIntra(&mv->store, mbx, mby, c->tag);
            if (c->m->trace) c->m->trace[mb] = M4MbTrace{2, 0, {}, {}};
            continue;
        }
        int32_t vx[4] = {}, vy[4] = {};
        const int fourMv = rec.mvCount == 4;
        if (!rec.coded) {
            mvsSetNotCoded(&mv->store, mbx, mby, c->tag);
        } else {
            const M4Neighbours n = m4PacketNeighbours(c, mb);
            for (int k = 0; k < rec.mvCount; ++k) {
                uint16_t e = 0;
                mvDecodeMpeg4(mv, rec.mvdX[k], rec.mvdY[k], &vx[k], &vy[k], k, fourMv, n, mbx, mby,
                              c->tag, range, &e);
                if (e) return -1;
            }
            if (!fourMv)
                for (int k = 1; k < 4; ++k) vx[k] = vx[0], vy[k] = vy[0];
        }
        std::copy(vx, vx + 4, list.records[size_t(i)].vx);
        std::copy(vy, vy + 4, list.records[size_t(i)].vy);
        if (m4PredictInter(c, mb, vx, vy, fourMv) != 0) return 1;
        if (c->m->trace)
            c->m->trace[mb] = M4MbTrace{int8_t(rec.coded ? 1 : 0),
                                        int8_t(fourMv),
                                        {vx[0], vx[1], vx[2], vx[3]},
                                        {vy[0], vy[1], vy[2], vy[3]}};
        finishMb(c, mb, mismatched ? c->quant : rec.quant, false);
    }
    if (mismatched) {
        c->currentMb += list.count;
        return 1;
    }

    // Texture pass.
    bool damaged = false;
    for (int32_t i = 0; i < list.count && !damaged; ++i) {
        const DpRecord& rec = list.records[size_t(i)];
        const int32_t mb = c->currentMb + i;
        if (rec.coded && rec.mbClass == 2) {
            const M4IntraBlocks b{rec.cbpy,   rec.cbpc,   rec.quant,
                                  rec.acPred, rec.dcAsAc, rec.dcAsAc ? nullptr : rec.dc,
                                  1};
            r = blkDecodeM4Intra(c, mb, b);
        } else {
            acdcStoreBlock(&c->m->acdc, mb, 0, nullptr, 0, 0);
            r = rec.coded && (rec.cbpy | rec.cbpc)
                    ? blkDecodeM4Inter(c, mb, rec.cbpy, rec.cbpc, rec.quant)
                    : 0;
        }
        if (r < 0) return -1;
        if (r == 1) {
            damaged = true;
            if (c->rvlc && list.count > 9) {
                const uint32_t failPos = bitsPosition(c->br);
                // The records after the failure hold no predictors until they are rebuilt.
                for (int32_t k = i; k < list.count; ++k)
                    acdcStoreBlock(&c->m->acdc, c->currentMb + k, 0, nullptr, 0, 0);
                recoverBackward(c, list, i, failPos);
            }
            break;
        }
        finishMb(c, mb, rec.quant, rec.coded != 0);
        c->quant = rec.quant;
    }
    if (!damaged && c->rvlc && list.count > 9 && stoppedShort(c, packetEnd))
        recoverBackward(c, list, -1, bitsPosition(c->br));
    c->currentMb += list.count;
    return damaged ? 1 : 0;
}
