/*
 * Blends each 8x8 luma block from five predictions, one with its own vector and four with the
 * vectors of the blocks around it. The entry points differ in where they get the own and remote
 * vectors; they all hand them to mcObmcLuma, which reads the reference through mcObmcFetch. The
 * vector store must still describe the macroblock being finished. A saved residual is added after
 * the blend, which overwrites the luma, and clearing pCbp keeps it from being added twice.
 */
#include "codec/decoder/recon/mc_obmc.h"

#include "codec/common/kernels/block_predictor.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/h263/mv_decode.h"
#include "codec/decoder/recon/mc_block.h"

namespace
{

// A remote vector of a neighbour outside the picture's decoded rows reads as missing (1203);
// its slot then holds zero and the macroblock is still finished.
bool usable(uint16_t status, uint16_t notCoded)
{
    // The caller names the not-coded status that fits its query: kMvsLeftNotCoded for the left
    // macroblock, kMvsNotCoded for the current one.
    return status == 0 || status == notCoded || status == kMvsNeighbourMissing;
}

} // namespace

// With extendedVectors set to 1, mcPredictBlock takes the overhang path, which has no failure
// return, so its result is not checked.
void mcObmcFetch(int width, int height, const uint8_t* ref, int planeWidth, int planeHeight, int x,
                 int y, int dstStride, int32_t mvx, int32_t mvy, uint8_t* dst, int roundingType)
{
    mcPredictBlock(mcBlockEdge, ref, dst, mcSplitMv(mvx, mvy, x, y), width, height, dstStride,
                   planeWidth, planeHeight, 1, roundingType);
}

// Remote slots 0 and 1 are the left neighbour's upper and lower rows, 2 and 3 the left and right
// columns above, 4 and 5 the right neighbour's rows.
void mcObmcLuma(int planeWidth, int planeHeight, uint8_t* dst, int x, int y, const uint8_t* ref,
                const int32_t ownX[4], const int32_t ownY[4], const int32_t remoteX[6],
                const int32_t remoteY[6], int roundingType)
{
    // The own prediction takes 64 samples, followed by 32 each for left (at 64), right (96), above
    // (128) and below (160). Left and right pieces are 4 wide with stride 4, the others 8 wide
    // with stride 8.
    uint8_t pred[192];
    for (int k = 0; k < 4; ++k) {
        const int bx = k & 1, by = k >> 1;
        const int px = x + 8 * bx, py = y + 8 * by;
        // ox and oy select the half of the current block that a neighbour influences. The
        // neighbour's vector is applied at this block's position, not at the neighbour's.
        auto fetch = [&](int w, int h, int ox, int oy, int stride, int32_t vx, int32_t vy,
                         uint8_t* out) {
            mcObmcFetch(w, h, ref, planeWidth, planeHeight, px + ox, py + oy, stride, vx, vy, out,
                        roundingType);
        };
        fetch(8, 8, 0, 0, 8, ownX[k], ownY[k], pred);
        if (bx == 0)
            fetch(4, 8, 0, 0, 4, remoteX[by], remoteY[by], pred + 64);
        else
            fetch(4, 8, 0, 0, 4, ownX[k - 1], ownY[k - 1], pred + 64);
        if (bx == 0)
            fetch(4, 8, 4, 0, 4, ownX[k + 1], ownY[k + 1], pred + 96);
        else
            fetch(4, 8, 4, 0, 4, remoteX[4 + by], remoteY[4 + by], pred + 96);
        if (by == 0)
            fetch(8, 4, 0, 0, 8, remoteX[2 + bx], remoteY[2 + bx], pred + 128);
        else
            fetch(8, 4, 0, 0, 8, ownX[k - 2], ownY[k - 2], pred + 128);
        // There is no remote slot for the macroblock below. Blocks 0 and 1 take the vectors of
        // blocks 2 and 3; for blocks 2 and 3 the index 2 + bx is k itself, so their own vector is
        // used again.
        fetch(8, 4, 0, 4, 8, ownX[2 + bx], ownY[2 + bx], pred + 160);
        mcObmcWeight8x8(pred, dst + intptr_t(8 * by) * planeWidth + 8 * bx, planeWidth);
    }
}

void mcObmcPendingMb(const uint8_t* ref, int x, int y, int planeWidth, int planeHeight,
                     DecMvStore* mvStore, PendingMbStore* store, uint8_t* dst, int roundingType)
{
    int32_t remoteX[6], remoteY[6], ownX[4], ownY[4];
    int fourMv = 0;
    uint16_t status = 0;
    mvsObmcVectorsLeft(mvStore, remoteX, remoteY, ownX, ownY, &fourMv, &status);
    if (!usable(status, kMvsLeftNotCoded)) return;
    mcObmcLuma(planeWidth, planeHeight, dst - 16, x - 16, y, ref, ownX, ownY, remoteX, remoteY,
               roundingType);
    mcAddResidual(store->pLuma, store->pCbp, dst - 16, planeWidth);
    store->pCbp = 0;
}

void mcFinishPendingMb(const uint8_t* ref, uint8_t* dst, int x, int y, int planeWidth,
                       int planeHeight, DecMvStore* mvStore, PendingMbStore* store,
                       int advancedPrediction, int obmcPosition, int roundingType)
{
    if (advancedPrediction && (obmcPosition == 0 || obmcPosition == 1))
        mcObmcPendingMb(ref, x, y, planeWidth, planeHeight, mvStore, store, dst, roundingType);
}

void mcObmcInterMb(const uint8_t* ref, uint8_t* dst, int x, int y, int planeWidth, int planeHeight,
                   DecMvStore* mvStore, PendingMbStore* store, const int32_t* ownX,
                   const int32_t* ownY, int obmcPosition, int roundingType)
{
    if (obmcPosition == 0 || obmcPosition == 1)
        mcObmcPendingMb(ref, x, y, planeWidth, planeHeight, mvStore, store, dst, roundingType);
    // Position 1 runs both branches, the left macroblock first. Position -1 runs neither, so no
    // luma is written for the current macroblock yet.
    if (obmcPosition == 1 || obmcPosition == 2) {
        int32_t remoteX[6], remoteY[6];
        uint16_t status = 0;
        mvsObmcVectors(mvStore, remoteX, remoteY, &status);
        mcObmcLuma(planeWidth, planeHeight, dst, x, y, ref, ownX, ownY, remoteX, remoteY,
                   roundingType);
    }
}

void mcObmcSegmentEnd(PendingMbStore* store, DecMvStore* mvStore, int planeWidth, int planeHeight,
                      uint8_t* dst, int x, int y, const uint8_t* ref, int roundingType,
                      int firstMbOfSlice)
{
    // A macroblock that failed after the pending one may have moved the store on: make the
    // pending one current again, with its own neighbour flags.
    MvStore& st = mvStore->store;
    const int mbx = x / 16, mby = y / 16;
    // Nothing is finished when the store has no records, has not reached this column, or has moved
    // to another row, since its vectors would not belong to this macroblock.
    if (!st.records || mbx > st.lastMbx || mby != st.curMby) return;
    mvNeighbourAvailability(mvStore, mbx, mby, firstMbOfSlice, st.lastMbx + 1, nullptr, nullptr);
    mvsEnterMb(&st, mbx, mby, st.curSegment);
    int32_t ownX[4], ownY[4], remoteX[6], remoteY[6];
    uint16_t ownStatus = 0, status = 0;
    mvsGetMbVectors(mvStore, ownX, ownY, &ownStatus);
    if (ownStatus != 0 && ownStatus != kMvsNotCoded) return;
    // Slots 4 and 5 are replaced below by own blocks 1 and 3, the right-hand column that faces the
    // border.
    mvsCollectRemote(mvStore, mbx, mby, st.curSegment, remoteX, remoteY, 0, &status);
    if (!usable(status, kMvsNotCoded)) return;
    // The right neighbour lies outside the segment: it counts as the picture's border.
    remoteX[4] = ownX[1], remoteY[4] = ownY[1];
    remoteX[5] = ownX[3], remoteY[5] = ownY[3];
    mcObmcLuma(planeWidth, planeHeight, dst, x, y, ref, ownX, ownY, remoteX, remoteY, roundingType);
    // A macroblock that was not coded gets the blend alone; the saved bits are dropped either way.
    if (ownStatus != kMvsNotCoded) mcAddResidual(store->pLuma, store->pCbp, dst, planeWidth);
    store->pCbp = 0;
}
