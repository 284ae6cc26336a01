/*
 * Turns a vector into a sample position and runs one block predictor there, after either refusing
 * a footprint that leaves the plane or describing how far it hangs over. The position from
 * mcSplitMv, or from a chroma rule, feeds mcPredictBlock. Residuals go on afterwards, because they
 * are added to the samples already at the destination.
 */
#include "codec/decoder/recon/mc_block.h"

#include "codec/common/kernels/kernels.h"

namespace
{

struct Split1 {
    int32_t integer, half;
};

// Relies on v being a multiple of 5, so that its lowest bit marks an odd number of half samples.
// Division truncates toward zero, hence the step down for negative halves: -15 gives -1, then -2
// with half 1, which is -1.5.
Split1 split(int32_t v, int32_t p)
{
    Split1 s{p + v / 10, v & 1};
    if (v < 0 && s.half) --s.integer;
    return s;
}

} // namespace

McPosition mcSplitMv(int32_t mvx, int32_t mvy, int32_t x, int32_t y)
{
    const Split1 sx = split(mvx, x), sy = split(mvy, y);
    return {sx.integer, sy.integer, sx.half, sy.half};
}

int mcPredictBlock(McPredictor predictor, const uint8_t* plane, uint8_t* dst, McPosition p,
                   int width, int height, int dstStride, int planeWidth, int planeHeight,
                   int extendedVectors, int roundingType)
{
    if (!extendedVectors && predictor == mcBlock) {
        // The plain predictor of a block inside the plane, without the argument block.
        if (mcBlockOutside(width, height, planeWidth, planeHeight, p.hx, p.hy, p.x, p.y)) return -1;
        mcBlockInside(plane + intptr_t(p.y) * planeWidth + p.x, dst, width, height, p.hx, p.hy,
                      planeWidth, dstStride, roundingType);
        return 0;
    }
    McBlockArgs a{};
    a.insideWidth = width;
    a.insideHeight = height;
    if (extendedVectors) {
        // Adjusts the local copy of p, so a.src must be computed after this call. Without overhang
        // the four margins stay zero from the initialiser.
        mcBlockOverhang(width, height, planeWidth, planeHeight, p.hx, p.hy, &p.x, &p.y, &a.left,
                        &a.insideWidth, &a.right, &a.top, &a.insideHeight, &a.bottom);
    } else if (mcBlockOutside(width, height, planeWidth, planeHeight, p.hx, p.hy, p.x, p.y)) {
        return -1;
    }
    a.src = plane + intptr_t(p.y) * planeWidth + p.x;
    a.dst = dst;
    a.hx = p.hx;
    a.hy = p.hy;
    a.srcStride = planeWidth;
    a.dstStride = dstStride;
    a.width = width;
    a.height = height;
    a.roundingType = roundingType;
    predictor(a);
    return 0;
}

void mcAddResidual(const int32_t blocks[4][64], int cbp, uint8_t* dst, int stride)
{
    const AddClippedFn add = codecKernels().pixel.addClipped;
    for (int k = 0; k < 4; ++k)
        if (cbp & (8 >> k))
            add(dst + 8 * (k & 1) + intptr_t(8 * (k >> 1)) * stride, stride, blocks[k], 8, 8, 8);
}

void mcStoreClipped(const int32_t block[64], uint8_t* dst, int stride)
{
    codecKernels().pixel.storeClipped(block, dst, stride);
}
