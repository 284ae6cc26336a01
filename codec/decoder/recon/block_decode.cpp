#include "codec/decoder/recon/block_decode.h"

#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/h263/tcoef.h"
#include "codec/decoder/recon/aic_pred.h"
#include "codec/decoder/recon/mc_obmc.h"
#include "codec/decoder/recon/mc_predict.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// The kernel record of the transforms, chosen once for the process (see blkSelectIdct).
const CodecKernels* transformKernels = &codecKernelsPlain();

int result(int r)
{
    return r == 0 ? 0 : (r > 0 ? 1 : -1);
}

int chromaQuant(const BlockDecodeArgs* a, int quant)
{
    return a->mq ? chromaQuantTable[std::clamp(quant, 0, 31)] : quant;
}

uint8_t* blockDst(const BlockDecodeArgs* a, int b)
{
    const int stride = 2 * a->chromaStride;
    if (b < 4) return a->dstY + 8 * (b & 1) + intptr_t(8 * (b >> 1)) * stride;
    return b == 4 ? a->dstU : a->dstV;
}

int blockStride(const BlockDecodeArgs* a, int b)
{
    return b < 4 ? 2 * a->chromaStride : a->chromaStride;
}

bool intraCoded(const BlockDecodeArgs* a, int b)
{
    return b < 4 ? (a->cbpy >> (3 - b)) & 1 : (a->cbpc >> (5 - b)) & 1;
}

} // namespace

void blkSelectIdct()
{
    // The encoder's kernel table asks the same test: both halves reconstruct alike.
    transformKernels = &codecKernels();
}

void blkIdct(int32_t block[64])
{
    transformKernels->inverse.idctInPlace(block);
}

namespace
{

bool mmxTransform()
{
    return transformKernels->vector;
}

void widen(const int16_t coefs[64], int32_t block[64])
{
    for (int i = 0; i < 64; ++i) block[i] = coefs[i];
}

// Intra: dequantised coefficients, transformed and stored clipped. The MMX transform takes the
// 16-bit coefficients as they are and stores its rows straight to bytes; a block of a DC alone
// is one value.
[[gnu::always_inline]] inline void reconstructIntra(const int16_t coefs[64], int dcOnly,
                                                    uint8_t* dst, int stride)
{
    if (mmxTransform()) {
        if (dcOnly)
            idctDcClipStoreMmx(coefs[0], dst, stride);
        else
            idctClipStore16Mmx(coefs, dst, stride);
        return;
    }
    int32_t block[64];
    widen(coefs, block);
    transformKernels->inverse.idctInPlace(block);
    mcStoreClipped(block, dst, stride);
}

// Inter: transform and add to the prediction (or keep it for overlapped motion compensation,
// as blkAddResidual8x8 decides).
[[gnu::always_inline]] inline void reconstructInter(const int16_t coefs[64], int dcOnly,
                                                    uint8_t* dst, int stride, int position,
                                                    int keep, int32_t keepBuffer[64])
{
    if (mmxTransform() && !(keep && position <= 0)) {
        if (dcOnly)
            idctDcAddStoreMmx(coefs[0], dst, stride);
        else
            idctAddStore16Mmx(coefs, dst, stride);
        return;
    }
    int32_t block[64];
    widen(coefs, block);
    transformKernels->inverse.idctInPlace(block);
    blkAddResidual8x8(block, dst, stride, position, keep, keepBuffer);
}

} // namespace

void blkDequantIdct(int32_t block[64], int quant, int firstIndex)
{
    transformKernels->inverse.dequantInPlace(block, quant, firstIndex);
    transformKernels->inverse.idctInPlace(block);
}

int blkDecodeIntra(BlockDecodeArgs* a)
{
    const int cq = chromaQuant(a, a->quant);
    for (int b = 0; b < 6; ++b) {
        const int q = b < 4 ? a->quant : cq;
        alignas(16) int16_t coefs[64];
        int dcOnly = 0;
        const int r = tcoefGetDequantIntraBlock(a->br, a->err, intraCoded(a, b), coefs, a->status,
                                                a->mq, q, q, &dcOnly);
        if (r != 0) return result(r);
        reconstructIntra(coefs, dcOnly, blockDst(a, b), blockStride(a, b));
    }
    return 0;
}

int blkDecodeAdvIntra(BlockDecodeArgs* a)
{
    const int cq = chromaQuant(a, a->quant);
    for (int b = 0; b < 6; ++b) {
        const int q = b < 4 ? a->quant : cq;
        int32_t block[64];
        const int r = tcoefGetAicBlock(a->br, a->err, intraCoded(a, b), block, a->status,
                                       a->intraMode, a->mq, q);
        if (r != 0) return result(r);
        AicBlockArgs args{};
        args.quant = q;
        args.intraMode = a->intraMode;
        args.mbx = a->mbx;
        args.mby = a->mby;
        aicReconstructBlock(a->aicStore, &args, b, a->leftUnavailable, a->topUnavailable,
                            a->firstRowFlag, block, a->mbsPerRow);
        transformKernels->inverse.idctInPlace(block);
        mcStoreClipped(block, blockDst(a, b), blockStride(a, b));
    }
    return 0;
}

namespace
{

// The full blocks of a macroblock go through the record's two-block transform and add in pairs
// (a block without a partner alone); the blocks are disjoint, so the order of the adds is free.
struct PairedAdds {
    alignas(16) int16_t coefs[2][64]; // each read in full before use
    int slot = 0;
    const int16_t* waiting = nullptr;
    uint8_t* waitingDst = nullptr;
    int waitingStride = 0;

    int16_t* next() { return coefs[slot]; }
    // The block just read into next(), for its prediction at dst.
    void push(uint8_t* dst, int stride)
    {
        if (waiting) {
            transformKernels->inverse.idctAdd16x2(waiting, waitingDst, waitingStride, coefs[slot],
                                                  dst, stride);
            waiting = nullptr;
        } else {
            waiting = coefs[slot], waitingDst = dst, waitingStride = stride;
        }
        slot ^= 1;
    }
    void flush()
    {
        if (waiting) reconstructInter(waiting, 0, waitingDst, waitingStride, 1, 0, nullptr);
        waiting = nullptr;
    }
};

} // namespace

int blkDecodeInterP(BlockDecodeArgs* a)
{
    const int cq = chromaQuant(a, a->quant);
    // With overlapped prediction, some luma residuals wait for the neighbours' vectors.
    const bool lumaKept = a->advancedPrediction && a->obmcPosition <= 0;
    PairedAdds pairs;
    for (int b = 0; b < 6; ++b) {
        if (!intraCoded(a, b)) continue;
        int16_t* coefs = pairs.next();
        int dcOnly = 0;
        // The reader's QUANT is the luma one for every block.
        const int r = tcoefGetDequantBlock(a->br, a->err, coefs, a->status, a->mq, a->quant,
                                           b < 4 ? a->quant : cq, &dcOnly);
        if (r != 0) {
            pairs.flush();
            return result(r);
        }
        if (b < 4 && lumaKept)
            reconstructInter(coefs, dcOnly, blockDst(a, b), blockStride(a, b), a->obmcPosition, 1,
                             a->pending->pLuma[b]);
        else if (dcOnly)
            reconstructInter(coefs, 1, blockDst(a, b), blockStride(a, b), 1, 0, nullptr);
        else
            pairs.push(blockDst(a, b), blockStride(a, b));
    }
    pairs.flush();
    return 0;
}

int blkDecodeInter(BlockDecodeArgs* a)
{
    const int cq = chromaQuant(a, a->quant);
    for (int b = 0; b < 6; ++b) {
        if (!((a->cbpy >> (5 - b)) & 1)) continue;
        const int q = b < 4 ? a->quant : cq;
        alignas(16) int16_t coefs[64];
        int dcOnly = 0;
        const int r = tcoefGetDequantBlock(a->br, a->err, coefs, a->status, a->mq, q, q, &dcOnly);
        if (r != 0) return result(r);
        int32_t* keep = b < 4 ? a->pending->bLuma[b] : (b == 4 ? a->pending->bU : a->pending->bV);
        reconstructInter(coefs, dcOnly, blockDst(a, b), blockStride(a, b), a->obmcPosition,
                         a->advancedPrediction, keep);
    }
    return 0;
}
