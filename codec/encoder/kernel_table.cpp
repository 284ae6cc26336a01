#include "codec/encoder/kernel_table.h"

#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/pixel_kernels.h"

namespace
{

// The {MMX, plain} pairs, taken slot by slot from the two kernel records: constant once made.
struct Pairs {
    MbResidualFn mbResidual[2];
    DeviationFn blockDeviation[2];
    SadFn sad16[2], sad8[2], sad16H[2], sad8H[2], sad16V[2], sad8V[2], sad16Hv[2], sad8Hv[2];
    FdctQuantIntsFn fdctQuantInts[2];
    FdctQuantPixelsFn fdctQuantPixels[2];
    FdctIntsFn fdctInts[2];
    FdctPixelsFn fdctPixels[2];
    QuantFn quantRecip[2], quantIntraDiv[2];
    DqIdctStoreFn dqIdctStore[2];
    DqIdctClipStoreFn dqIdctClipStore[2];
    IdctStoreFn idctStore[2];
    IdctClipStoreFn idctClipStore[2];
    DqBytesFn dqBytes1[2], dqBytes2[2];
    IntraDcLevelFn intraDcLevel[2];
};

const Pairs& pairs()
{
    static const Pairs p = [] {
        const CodecKernels* k[2] = {&codecKernelsMmx(), &codecKernelsPlain()};
        Pairs r{};
        for (int i = 0; i < 2; ++i) {
            r.mbResidual[i] = k[i]->pixel.mbResidual;
            r.blockDeviation[i] = k[i]->pixel.blockDeviation;
            r.sad16[i] = k[i]->sad.sad16;
            r.sad8[i] = k[i]->sad.sad8;
            r.sad16H[i] = k[i]->sad.sad16H;
            r.sad8H[i] = k[i]->sad.sad8H;
            r.sad16V[i] = k[i]->sad.sad16V;
            r.sad8V[i] = k[i]->sad.sad8V;
            r.sad16Hv[i] = k[i]->sad.sad16Hv;
            r.sad8Hv[i] = k[i]->sad.sad8Hv;
            r.fdctQuantInts[i] = k[i]->forward.fdctQuantInts;
            r.fdctQuantPixels[i] = k[i]->forward.fdctQuantPixels;
            r.fdctInts[i] = k[i]->forward.fdctInts;
            r.fdctPixels[i] = k[i]->forward.fdctPixels;
            r.quantRecip[i] = k[i]->forward.quantRecip;
            r.quantIntraDiv[i] = k[i]->forward.quantIntraDiv;
            r.dqIdctStore[i] = k[i]->inverse.dqIdctStore;
            r.dqIdctClipStore[i] = k[i]->inverse.dqIdctClipStore;
            r.idctStore[i] = k[i]->inverse.idctStore;
            r.idctClipStore[i] = k[i]->inverse.idctClipStore;
            r.dqBytes1[i] = k[i]->inverse.dqBytes1;
            r.dqBytes2[i] = k[i]->inverse.dqBytes2;
            r.intraDcLevel[i] = k[i]->forward.intraDcLevel;
        }
        return r;
    }();
    return p;
}

} // namespace

void encKernelTableInit(KernelTable* t)
{
    const Pairs& p = pairs();
    *t = KernelTable{};
    t->selector = cpuHasMmx() ? KERNELS_MMX : KERNELS_PLAIN;
    t->mbResidual = p.mbResidual;
    t->blockDeviation = p.blockDeviation;
    t->sad16 = p.sad16;
    t->sad8 = p.sad8;
    t->sad16H = p.sad16H;
    t->sad8H = p.sad8H;
    t->sad16V = p.sad16V;
    t->sad8V = p.sad8V;
    t->sad16Hv = p.sad16Hv;
    t->sad8Hv = p.sad8Hv;
    t->fdctQuantInts = p.fdctQuantInts;
    t->fdctQuantPixels = p.fdctQuantPixels;
    t->fdctInts = p.fdctInts;
    t->fdctPixels = p.fdctPixels;
    t->quantRecip = p.quantRecip;
    t->quantIntraDiv = p.quantIntraDiv;
    t->dqIdctStore = p.dqIdctStore;
    t->dqIdctClipStore = p.dqIdctClipStore;
    t->idctStore = p.idctStore;
    t->idctClipStore = p.idctClipStore;
    t->dqBytes1 = p.dqBytes1;
    t->dqBytes2 = p.dqBytes2;
    t->intraDcLevel = p.intraDcLevel;
}
