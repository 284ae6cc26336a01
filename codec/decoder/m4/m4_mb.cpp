// Macroblocks of MPEG-4 Visual VOPs: intra blocks with DC and AC prediction, inter residuals,
// vectors with the fcode range, and the macroblock decoder of packets without partitions.
#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/m4/m4_internal.h"
#include "codec/decoder/m4/m4_rvlc.h"
#include "codec/decoder/m4/m4_vlc.h"
#include "codec/decoder/recon/block_decode.h"
#include "codec/decoder/recon/mc_predict.h"

#include "codec/common/kernels/pixel_kernels.h"

#include <algorithm>
#include <cstring>

namespace
{

// Macroblocks are numbered in raster order. With 22 to a row, mb 25 is column 3 of row 1, so its
// luma starts 16 lines down and 48 samples to the right.
uint8_t* lumaAt(const M4VopContext* c, int mb)
{
    const int mbx = mb % c->mbsPerRow, mby = mb / c->mbsPerRow;
    return c->y + intptr_t(16) * mby * c->stride + 16 * mbx;
}

// One offset serves both chroma planes, whose lines are half the luma stride.
intptr_t chromaOffset(const M4VopContext* c, int mb)
{
    const int mbx = mb % c->mbsPerRow, mby = mb / c->mbsPerRow;
    return intptr_t(8) * mby * (c->stride / 2) + 8 * mbx;
}

// Blocks 0 to 3 are the luma quadrants in raster order: block 3 has b & 1 = 1 and b >> 1 = 1, so
// it lies 8 samples right and 8 lines down. Block 4 goes to the u plane, block 5 to v.
uint8_t* blockDst(const M4VopContext* c, int mb, int b)
{
    if (b < 4) return lumaAt(c, mb) + 8 * (b & 1) + intptr_t(8 * (b >> 1)) * c->stride;
    return (b == 4 ? c->u : c->v) + chromaOffset(c, mb);
}

int blockStride(const M4VopContext* c, int b)
{
    return b < 4 ? c->stride : c->stride / 2;
}

// The highest bit belongs to the lowest block: cbpy 8 marks block 0 alone, cbpc 2 marks block 4
// and cbpc 1 marks block 5.
bool coded(int cbpy, int cbpc, int b)
{
    return b < 4 ? (cbpy >> (3 - b)) & 1 : (cbpc >> (5 - b)) & 1;
}

// firstIndex 1 leaves blk[0] to a DC that was coded apart; 0 reads the DC as an ordinary
// coefficient.
int intraBlock(M4VopContext* c, int firstIndex, int32_t* blk)
{
    return c->rvlc ? tcoefGetM4RvlcBlock(c->br, c->err, 1, firstIndex, blk, &c->status)
                   : tcoefGetM4Block(c->br, c->err, firstIndex, blk, &c->status);
}

// In the top row the index of the macroblock above is negative, so the sign is tested before the
// store is asked.
bool predictorsAt(const M4VopContext* c, int mb)
{
    return mb >= 0 && acdcQpValid(&c->m->acdc, mb);
}

} // namespace

// Only macroblock order counts here, not the picture's edges. With 11 to a row and a packet
// starting at 15, mb 26 has its left (25), top (15) and above-right (16) neighbours, but not
// above-left (14).
M4Neighbours m4PacketNeighbours(const M4VopContext* c, int mb)
{
    const int w = c->mbsPerRow, s = c->packetStart;
    return M4Neighbours{mb - 1 < s, mb - w < s, mb - w - 1 < s, mb - w + 1 < s};
}

void mvDecodeMpeg4(DecMvStore* s, int dx, int dy, int* vx, int* vy, int block, int fourMv,
                   const M4Neighbours& n, int mbx, int mby, int tag, int range, uint16_t* err)
{
    int px = 0, py = 0;
    mvsPredictMpeg4(&s->store, &px, &py, fourMv ? block : 0, uint8_t(n.top), uint8_t(n.left),
                    uint8_t(n.aboveRight), mbx, mby, tag, err);
    if (*err) return;
    // The range is a circle of 2 * range. At fcode 1 the range is 160: a predictor of 150 plus a
    // difference of 20 gives 170, above 155, and becomes -150.
    auto wrap = [range](int v) {
        if (v < -range) v += 2 * range;
        if (v > range - 5) v -= 2 * range;
        return v;
    };
    *vx = wrap(px + dx);
    *vy = wrap(py + dy);
    int ddx = 0, ddy = 0;
    // The wrapped vector is what gets stored, since later blocks and macroblocks predict from it.
    // The blocks of a four-vector macroblock must therefore be decoded in order.
    mvsStoreMb(&s->store, *vx, *vy, px, py, &ddx, &ddy, fourMv ? block : 0, fourMv, mbx, mby, tag,
               kMvModeInter, err);
}

int blkDecodeM4Intra(M4VopContext* c, int mb, const M4IntraBlocks& in)
{
    AcdcPredStore* store = &c->m->acdc;
    const M4Neighbours n = m4PacketNeighbours(c, mb);
    const int w = c->mbsPerRow;
    // A neighbour outside the packet or without predictors (inter, not coded) is out of reach.
    const int leftUn = n.left || !predictorsAt(c, mb - 1);
    const int topUn = n.top || !predictorsAt(c, mb - w);
    const int aboveLeftUn = n.aboveLeft || !predictorsAt(c, mb - w - 1);
    store->acPredFlag = uint8_t(in.texture ? in.acPred : 0);
    for (int b = 0; b < 6; ++b) {
        int32_t blk[64] = {};
        const bool has = in.texture && coded(in.cbpy, in.cbpc, b);
        int r = 0;
        // Levels read beforehand take the place of bitstream reads. A DC coded apart overwrites
        // slot 0, and an uncoded block is cleared except for that DC.
        if (in.levels) {
            std::memcpy(blk, in.levels[b], sizeof blk);
            if (!in.dcAsAc) blk[0] = in.dcDiff ? in.dcDiff[b] : 0;
            if (!has) std::fill(blk + (in.dcAsAc ? 0 : 1), blk + 64, 0);
        } else if (!in.dcAsAc) {
            // Without dcDiff each block's DC difference stands directly in front of its
            // coefficients, so both are read block by block.
            int32_t diff = 0;
            if (in.dcDiff)
                diff = in.dcDiff[b];
            else if ((r = vlcGetIntraDc(c->br, c->err, b, &diff, &c->status)) != 0)
                return m4ReaderResult(r, c->err);
            blk[0] = diff;
            if (has && (r = intraBlock(c, 1, blk)) != 0) return m4ReaderResult(r, c->err);
        } else if (has && (r = intraBlock(c, 0, blk)) != 0) {
            return m4ReaderResult(r, c->err);
        }
        // Prediction works on quantised levels. The result must be stored before blkDequantIdct,
        // which reuses blk for the samples, because later blocks predict from it.
        acdcPredict(store, in.quant, topUn, leftUn, aboveLeftUn, b, blk, mb);
        const int dc = blk[0] * acdcDcScaler(in.quant, b < 4 ? 1 : 2);
        acdcStoreBlock(store, mb, b, blk, in.quant, dc);
        // Only the transform's input is clamped; the store was given the unclamped value. A DC of
        // 2100 is stored as 2100 and transformed as 2047.
        blk[0] = std::clamp(dc, -2048, 2047);
        blkDequantIdct(blk, in.quant, 1);
        mcStoreClipped(blk, blockDst(c, mb, b), blockStride(c, b));
    }
    return 0;
}

// The prediction must already be in the VOP, as residuals are added onto it. A damaged block
// returns at once and leaves the residuals of earlier blocks in place.
int blkDecodeM4Inter(M4VopContext* c, int mb, int cbpy, int cbpc, int quant)
{
    for (int b = 0; b < 6; ++b) {
        if (!coded(cbpy, cbpc, b)) continue;
        int32_t blk[64] = {};
        const int r = c->rvlc ? tcoefGetM4RvlcBlock(c->br, c->err, 0, 0, blk, &c->status)
                              : tcoefGetM4InterBlock(c->br, c->err, 0, blk, &c->status);
        if (r != 0) return m4ReaderResult(r, c->err);
        blkDequantIdct(blk, quant, 0);
        blkAddResidual8x8(blk, blockDst(c, mb, b), blockStride(c, b), 1, 0, nullptr);
    }
    return 0;
}

// levels doubles as the work buffer and no longer holds levels afterwards.
void m4AddInterBlock(M4VopContext* c, int mb, int b, int32_t* levels, int quant)
{
    blkDequantIdct(levels, quant, 0);
    blkAddResidual8x8(levels, blockDst(c, mb, b), blockStride(c, b), 1, 0, nullptr);
}

// A failed prediction is returned as 1, so callers treat it as damage and not as a reader failure.
int m4PredictInter(M4VopContext* c, int mb, const int32_t vx[4], const int32_t vy[4], int fourMv)
{
    DecoderCore* core = c->core;
    const int mbx = mb % c->mbsPerRow, mby = mb / c->mbsPerRow;
    McMbParams q{};
    q.refY = c->refY, q.refU = c->refU, q.refV = c->refV;
    q.dstY = lumaAt(c, mb);
    q.dstU = c->u + chromaOffset(c, mb);
    q.dstV = c->v + chromaOffset(c, mb);
    q.chromaX = 8 * mbx, q.chromaY = 8 * mby;
    q.chromaWidth = c->stride / 2;
    q.chromaHeight = c->m->paddedHeight / 2;
    q.mvStore = &core->mvStore;
    q.mvX = vx, q.mvY = vy;
    q.obmcPosition = 0;
    q.advancedPrediction = 0;
    q.extendedVectors = 1; // MPEG-4 vectors may point anywhere outside the VOP
    q.pendingStore = &c->pending;
    q.roundingType = c->roundingType;
    q.fourVectors = fourMv;
    return mcPredictInterMb(&q) < 0 ? 1 : 0;
}

namespace
{

// An intra macroblock of either VOP type, its header read.
template <typename Header> int decodeIntraMb(M4VopContext* c, int mb, const Header& h)
{
    // The quantiser after any DQUANT decides, with the VOP's threshold, whether the DC is coded as
    // an AC coefficient. The null dcDiff makes the block loop read DC differences from the stream.
    const M4IntraBlocks b{
        h.cbpy, h.cbpc, h.quant, h.acPred, dcVlcSwitch(c->intraDcVlcThr, h.quant), nullptr, 1};
    const int r = blkDecodeM4Intra(c, mb, b);
    if (r == 0) c->codedMap[mb] = 1;
    if (c->m->trace) c->m->trace[mb] = M4MbTrace{2, 0, {}, {}};
    return r;
}

} // namespace

// currentMb is read but not advanced here; moving on is left to the caller.
int m4DecodeMb(M4VopContext* c)
{
    DecoderCore* core = c->core;
    const int mb = c->currentMb;
    const int mbx = mb % c->mbsPerRow, mby = mb / c->mbsPerRow;
    int r;
    if (c->codingType == 0) {
        IntraMbHeader h{};
        const IntraMbHeaderArgs args{0, c->quant, 0, 1};
        if ((r = mbGetIntraHeader(c->br, c->err, &args, &h, &c->status)) != 0)
            return m4ReaderResult(r, c->err);
        // The new quantiser is kept in the context because the next macroblock's DQUANT is
        // relative to it.
        c->quant = h.quant;
        return decodeIntraMb(c, mb, h);
    }

    InterMbHeaderArgs args{};
    args.pictureType = 1;
    args.fourMvAllowed = 1;
    args.isMpeg4 = 1;
    args.fcode = c->fcode;
    args.quant = c->quant;
    args.firstMbOfPicture = mb == 0;
    InterMbHeader h{};
    if ((r = mbGetInterHeader(c->br, c->err, &args, &h, &c->status)) != 0)
        return m4ReaderResult(r, c->err);
    c->quant = h.quant;
    DecMvStore* mv = &core->mvStore;
    const M4Neighbours n = m4PacketNeighbours(c, mb);
    if (h.coded && h.mbClass == 2) {
        // The vector store must learn of the intra macroblock too, since later neighbours consult
        // this position for prediction.
        mvsSetIntra(&mv->store, mbx, mby, c->tag);
        return decodeIntraMb(c, mb, h);
    }
    // A null block with quantiser 0 leaves this position without predictors. The store outlives
    // the VOP, so values from an earlier intra macroblock here would otherwise still be used.
    acdcStoreBlock(&c->m->acdc, mb, 0, nullptr, 0, 0);
    int32_t vx[4] = {}, vy[4] = {};
    const int fourMv = h.coded && h.mvCount == 4;
    if (!h.coded) {
        mvsSetNotCoded(&mv->store, mbx, mby, c->tag);
    } else {
        const int range = m4VectorRange(c->fcode);
        for (int i = 0; i < h.mvCount; ++i) {
            uint16_t e = 0;
            mvDecodeMpeg4(mv, h.mvdX[i], h.mvdY[i], &vx[i], &vy[i], i, fourMv, n, mbx, mby, c->tag,
                          range, &e);
            // An error from the vector store is not damage in the stream, so it ends decoding as a
            // failure.
            if (e) return -1;
        }
        if (!fourMv)
            for (int i = 1; i < 4; ++i) vx[i] = vx[0], vy[i] = vy[0];
    }
    // Macroblocks that are not coded come through here as well, with zero vectors, and so copy the
    // reference.
    if (m4PredictInter(c, mb, vx, vy, fourMv) != 0) {
        c->status |= DEC_STATUS_DAMAGED;
        return 1;
    }
    if (h.coded && (h.cbpy | h.cbpc)) {
        r = blkDecodeM4Inter(c, mb, h.cbpy, h.cbpc, h.quant);
        if (r != 0) return r;
    }
    // This records the coded flag, not the presence of a residual: a macroblock with vectors but
    // no coefficients still gets 1.
    c->codedMap[mb] = uint8_t(h.coded ? 1 : 0);
    if (c->m->trace)
        c->m->trace[mb] = M4MbTrace{int8_t(h.coded ? 1 : 0),
                                    int8_t(fourMv),
                                    {vx[0], vx[1], vx[2], vx[3]},
                                    {vy[0], vy[1], vy[2], vy[3]}};
    return 0;
}
