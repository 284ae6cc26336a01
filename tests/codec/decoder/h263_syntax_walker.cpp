#include "tests/codec/decoder/h263_syntax_walker.h"

#include "codec/common/kernels/idct.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/h263/tcoef.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/output/picture_store.h"

#include <algorithm>

namespace dectest
{

namespace
{

bool blockCoded(int block, int cbpy, int cbpc)
{
    return block < 4 ? (cbpy >> (3 - block)) & 1 : (cbpc >> (5 - block)) & 1;
}

struct Walker {
    DecoderCore* core;
    BitBuffer* br;
    uint16_t* err;
    WalkedPicture* out;
    const H263PictureState& s;
    int quant = 0;
    int firstMbOfSegment = 0; // slice mode
    bool firstRowFlag = true; // GOB mode: the GOB began with a header (or is the first)
    int gobFirstRow = 0;

    int intraBlocks(WalkedMb& m, int mbx, int mby, int cbpy, int cbpc, int mode, int leftUn,
                    int topUn)
    {
        const int chromaQuant = s.mq ? chromaQuantTable[quant] : quant;
        for (int b = 0; b < 6; ++b) {
            const int q = b < 4 ? quant : chromaQuant;
            const bool coded = blockCoded(b, cbpy, cbpc);
            int r;
            if (s.aic) {
                r = tcoefGetAicBlock(br, err, coded, m.levels[b], &out->status, mode, s.mq, q);
                if (r != 0) return r;
                int32_t* rec = m.reconstructed[b];
                for (int i = 0; i < 64; ++i) rec[i] = m.levels[b][i];
                AicBlockArgs a{};
                a.quant = q;
                a.intraMode = mode;
                a.mbx = mbx;
                a.mby = mby;
                // In slice mode the slice rule alone says whether the row above is reachable.
                const int firstRow = s.ss ? 1 : int(firstRowFlag && mby == gobFirstRow);
                aicReconstructBlock(&core->aicStore, &a, b, leftUn, topUn, firstRow, rec,
                                    s.mbsPerRow);
            } else {
                r = tcoefGetIntraBlock(br, err, coded, m.levels[b], &out->status, s.mq, q);
                if (r != 0) return r;
            }
        }
        return 0;
    }

    int mb(int address)
    {
        WalkedMb m;
        m.mb = address;
        const int mbx = address % s.mbsPerRow, mby = address / s.mbsPerRow;
        const int slice = s.ss ? firstMbOfSegment : -1;
        int leftUn = 0, topUn = 0;
        mvNeighbourAvailability(&core->mvStore, mbx, mby, slice, s.mbsPerRow, &leftUn, &topUn);
        const int tag = s.tr & 1023;
        int r;
        if (s.pictureType == 0) {
            m.intraPicture = true;
            const IntraMbHeaderArgs a{s.mq, quant, s.aic, 0};
            if ((r = mbGetIntraHeader(br, err, &a, &m.intra, &out->status)) != 0) return r;
            quant = m.quant = m.intra.quant;
            if (s.aic) core->aicStore.mbTypes[address] = m.intra.mbType;
            r = intraBlocks(m, mbx, mby, m.intra.cbpy, m.intra.cbpc, m.intra.intraMode, leftUn,
                            topUn);
        } else {
            const InterMbHeaderArgs a = mbInterHeaderArgs(s, quant, address);
            if ((r = mbGetInterHeader(br, err, &a, &m.inter, &out->status)) != 0) return r;
            quant = m.quant = m.inter.quant;
            if (!m.inter.coded) {
                mvsSetNotCoded(&core->mvStore.store, mbx, mby, tag);
                if (s.aic) core->aicStore.mbTypes[address] = 0;
                if (out) out->mbs.push_back(m);
                return 0;
            }
            const bool intra = m.inter.mbClass == 2;
            if (s.aic) core->aicStore.mbTypes[address] = m.inter.mbType;
            for (int i = 0; i < m.inter.mvCount; ++i) {
                uint16_t mvErr = 0;
                mvDecodeH263(&core->mvStore, m.inter.mvdX[i], m.inter.mvdY[i], &m.vx[i], &m.vy[i],
                             m.inter.mvCount == 4 ? i : 0, m.inter.mvCount == 4, s.umv,
                             s.ss ? 1 : int(firstRowFlag && mby == gobFirstRow), mbx, mby, tag,
                             intra ? 2 : 1, &mvErr, s.plusPtype, s.uui);
                if (mvErr && mvErr != kMvsOutOfRange) {
                    out->status |= DEC_STATUS_DAMAGED;
                    return 1;
                }
            }
            if (intra) {
                if (s.pictureType != 8 && s.pictureType != 2)
                    mvsSetIntra(&core->mvStore.store, mbx, mby, tag);
                r = intraBlocks(m, mbx, mby, m.inter.cbpy, m.inter.cbpc, m.inter.intraMode, leftUn,
                                topUn);
            } else {
                r = 0;
                for (int b = 0; b < 6 && r == 0; ++b)
                    if (blockCoded(b, m.inter.cbpy, m.inter.cbpc))
                        r = tcoefGetBlock(br, err, 0, 0, m.levels[b], &out->status, s.mq, quant);
            }
            if (r == 0 && (s.pictureType == 8 || s.pictureType == 2)) {
                const int bq = std::min(31, (s.dbquant + 5) * quant / 4);
                for (int b = 0; b < 6 && r == 0; ++b)
                    if ((m.inter.cbpb >> (5 - b)) & 1)
                        r = tcoefGetBlock(br, err, 0, 0, m.bLevels[b], &out->status, s.mq, bq);
            }
        }
        if (r == 0) out->mbs.push_back(m);
        return r;
    }
};

} // namespace

WalkedPicture walkH263Picture(DecoderCore* core, BitBuffer* br, uint16_t* err, bool keep)
{
    WalkedPicture out;
    const SetupMode mode{0, 1};
    SetupOutput so{};
    out.setup = h263SetupPicture(&mode, core, br, err, &so, &out.status);
    if (out.setup != SETUP_READY) return out;
    out.state = core->picture;
    out.sei = h263ApplySei(core, br, err, &out.status);
    Walker w{core, br, err, &out, core->picture};
    const H263PictureState& s = core->picture;
    const int mbCount = s.mbsPerRow * (s.paddedHeight / 16);
    w.quant = so.pquant;
    int next = 0;
    if (out.sei == 0 && s.ss) {
        SliceHeader h;
        out.result = h263ReadSliceHeader(core, br, err, 0, 1, &h, &out.status);
        if (out.result == 0) {
            out.slices.push_back(h);
            next = w.firstMbOfSegment = h.mba;
        }
    }
    if (out.sei != 0) out.result = out.sei;
    while (out.result == 0 && next < mbCount) {
        uint32_t stuffing = 0;
        uint16_t syncErr = 0;
        const int code = syncCheckH263(br, &stuffing, &syncErr);
        if (code == SYNC_H263_GBSC) {
            if (s.ss) {
                SliceHeader h;
                out.result = h263ReadSliceHeader(core, br, err, stuffing, 0, &h, &out.status);
                if (out.result != 0) break;
                out.slices.push_back(h);
                next = w.firstMbOfSegment = h.mba;
                w.quant = h.squant;
            } else {
                GobHeader h;
                out.result = h263ReadGobHeader(core, br, err, stuffing, &h, &out.status);
                if (out.result != 0) break;
                if (h.gn >= s.gobCount) {
                    out.result = 1;
                    break;
                }
                out.gobs.push_back(h);
                w.gobFirstRow = h.gn * s.mbRowsPerGob;
                w.firstRowFlag = true;
                next = w.gobFirstRow * s.mbsPerRow;
                w.quant = h.gquant;
            }
        } else if (code != SYNC_NONE) {
            break; // the next picture, the end of the sequence or stuffing to the end
        } else if (!s.ss && next % s.mbsPerGob == 0 && next > 0) {
            // A GOB without a header continues the one before.
            w.firstRowFlag = false;
        }
        out.result = w.mb(next);
        ++next;
    }
    if (!keep) out.mbs.clear();
    if (core->current) psRecycleFrame(core->pictureStore, core->current);
    if (core->currentB) psRecycleFrame(core->pictureStore, core->currentB);
    core->current = core->currentB = nullptr;
    return out;
}

} // namespace dectest
