#include "codec/common/kernels/kernels.h"

#include "codec/common/kernels/deblock_edge.h"
#include "codec/common/kernels/deblock_mmx.h"
#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/fdct_quant_mmx.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/sad_mmx.h"

namespace
{

// The vector transform in the decoder's in-place form.
void idctMmxInPlace(int32_t c[64])
{
    idctMmx(c, c, 32, 0);
}

void edgeHorizontal8(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                     uint8_t* outA, uint8_t* outB, uint8_t* outC, uint8_t* outD, int strength)
{
    pfEdgeHorizontal(a, b, c, d, outA, outB, outC, outD, strength, 8);
}

void edgeVertical8(const uint8_t* in, uint8_t* out, int strength, int stride)
{
    pfEdgeVertical(in, out, strength, stride, 8);
}

} // namespace

void kernelsInitPlain(CodecKernels* k)
{
    *k = CodecKernels{};
    k->vector = false;
    k->pixel = {mbResidual, blockDeviation, blockSums8x8, pixelSums8x8};
    k->sad = {sad16x16, sad8x8, sad16x16H, sad8x8H, sad16x16V, sad8x8V, sad16x16Hv, sad8x8Hv};
    k->forward = {fdctQuantInts, fdctQuantPixels, fdctInts,   fdctPixels,
                  quantRecip,    quantIntraDiv,   fdctIntraDc};
    k->inverse = {dqIdctStore,  dqIdctClipStore, idctStore, idctClipStore,
                  dqBlockBytes, dqBlockBytes2,   idctC};
    k->edge = {edgeHorizontal8, edgeVertical8};
    k->colour = kColourKernelsPlain;
}

void kernelsInitMmx(CodecKernels* k)
{
    *k = CodecKernels{};
    k->vector = true;
    k->pixel = {mbResidualMmx, blockDeviationMmx, blockSums8x8Mmx, pixelSums8x8Mmx};
    k->sad = {sad16x16Mmx,  sad8x8Mmx,  sadHalfPel,    sad8x8HMmx,
              sad16x16VMmx, sad8x8VMmx, sad16x16HvMmx, sad8x8HvMmx};
    k->forward = {fdctQuantIntsMmx, fdctQuantPixelsMmx, fdctIntsMmx,   fdctPixelsMmx,
                  quantMmx,         quantMmx,           fdctIntraDcMmx};
    k->inverse = {dqIdctStoreMmx,  dqIdctClipStoreMmx, idctMmx,       idctClipStoreMmx,
                  dqBlockBytesMmx, dqBlockBytesMmx,    idctMmxInPlace};
    k->edge = {pfEdgeHorizontalMmx, pfEdgeVerticalMmx};
    k->colour = kColourKernelsMmx;
}

namespace
{

// A record filled by its init on first use, then constant.
template <void (*Init)(CodecKernels*)> const CodecKernels& filled()
{
    static const CodecKernels k = [] {
        CodecKernels r;
        Init(&r);
        return r;
    }();
    return k;
}

} // namespace

const CodecKernels& codecKernelsPlain()
{
    return filled<kernelsInitPlain>();
}

const CodecKernels& codecKernelsMmx()
{
    return filled<kernelsInitMmx>();
}

const CodecKernels& codecKernels()
{
    return cpuHasMmx() ? codecKernelsMmx() : codecKernelsPlain();
}
