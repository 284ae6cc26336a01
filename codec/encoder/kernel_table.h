// The encoder's pixel kernels as one table of {MMX, plain} pairs, called as pair[selector]. The
// pairs are constant program data; only the selector differs between processors.
#pragma once

#include "codec/common/kernels/kernels.h"

#include <cstdint>

template <typename F> using KernelPair = const F[2];

enum KernelSelector : int { KERNELS_MMX = 0, KERNELS_PLAIN = 1 };

struct KernelTable {
    int selector;
    const MbResidualFn* mbResidual;           // 1
    const DeviationFn* blockDeviation;        // 2
    const SadFn* sad16;                       // 3
    const SadFn* sad8;                        // 4
    const SadFn* sad16H;                      // 5
    const SadFn* sad8H;                       // 6
    const SadFn* sad16V;                      // 7
    const SadFn* sad8V;                       // 8
    const SadFn* sad16Hv;                     // 9
    const SadFn* sad8Hv;                      // 10
    const FdctQuantIntsFn* fdctQuantInts;     // 11
    const FdctQuantPixelsFn* fdctQuantPixels; // 12
    const FdctIntsFn* fdctInts;               // 13
    const FdctPixelsFn* fdctPixels;           // 14
    const QuantFn* quantRecip;                // 15
    const QuantFn* quantIntraDiv;             // 16
    const DqIdctStoreFn* dqIdctStore;         // 17
    const DqIdctClipStoreFn* dqIdctClipStore; // 18
    const IdctStoreFn* idctStore;             // 19
    const IdctClipStoreFn* idctClipStore;     // 20
    const DqBytesFn* dqBytes1;                // 21
    const DqBytesFn* dqBytes2;                // 22
    const IntraDcLevelFn* intraDcLevel;       // 23
};

// Fills the 23 pairs and the selector from the processor test (0 with MMX, else 1).
void encKernelTableInit(KernelTable* table);

// The kernel record of the table's choice, for the kernels it does not pair (their two forms
// give the same results).
inline const CodecKernels& kernelRecord(const KernelTable* t)
{
    return t->selector == KERNELS_MMX ? codecKernelsMmx() : codecKernelsPlain();
}

// Calls slot `slot` of table t with the arguments that follow.
#define KCALL(t, slot, ...) ((t)->slot[(t)->selector](__VA_ARGS__))
