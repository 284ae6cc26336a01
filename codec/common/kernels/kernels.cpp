/*
 * Builds the plain and vector tables of codec functions at compile time and decides, from CPUID
 * and a process-wide flag, which one codecKernels() hands out. The first call finds chosen null
 * and goes through choose(); after that one atomic load is enough, until cpuSetNoMmx() stores
 * another pointer. AVX2 is not a third table: slots with such a form hold small wrappers that ask
 * cpuHasAvx2() on each call. The templates make two-block functions out of one-block ones, each
 * with an ordinary function address that a constant table can hold.
 */
#include "codec/common/kernels/kernels.h"

#include "codec/common/kernels/deblock_edge.h"
#include "codec/common/kernels/deblock_mmx.h"
#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/fdct_quant_avx2.h"
#include "codec/common/kernels/fdct_quant_mmx.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/residual_sums.h"
#include "codec/common/kernels/sad.h"
#include "codec/common/kernels/sad_avx2.h"
#include "codec/common/kernels/sad_mmx.h"
#include "codec/common/kernels/zigzag_levels.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace
{

std::atomic<bool> g_noMmx{false};

int probeMmx()
{
#if defined(__i386__) || defined(__x86_64__)
    // On x86-64 every processor has MMX and the system always saves its state; CPUID itself
    // cannot fault there, so no exception handling is needed.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    // The mask leaves bit 23 where it is, 8388608 rather than 1, so the test reduces it to 0 or 1.
    return (edx & bit_MMX) ? 1 : 0;
#else
    return 0;
#endif
}

// The vector transform in the decoder's in-place form.
void idctMmxInPlace(int32_t c[64])
{
    // Source and destination are the same block. The stride counts bytes, so 32 is one row of
    // eight int32_t and the result fills c without gaps.
    idctMmx(c, c, 32, 0);
}

// The counted filter takes the number of positions as its last argument; fixing it at 8 gives the
// slot's signature, which has no count.
void edgeHorizontal8(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                     uint8_t* outA, uint8_t* outB, uint8_t* outC, uint8_t* outD, int strength)
{
    pfEdgeHorizontal(a, b, c, d, outA, outB, outC, outD, strength, 8);
}

void edgeVertical8(const uint8_t* in, uint8_t* out, int strength, int stride)
{
    pfEdgeVertical(in, out, strength, stride, 8);
}

// The decoder's two-block transform and add: both blocks in one pass of the AVX2 form where the
// processor has it, else the SSE2 form block by block.
void idctAdd16x2Vector(const int16_t a[64], uint8_t* predA, int strideA, const int16_t b[64],
                       uint8_t* predB, int strideB)
{
    (cpuHasAvx2() ? idctAddStore16x2Avx2 : idctAddStore16x2Mmx)(a, predA, strideA, b, predB,
                                                                strideB);
}

// The table is constant and cannot know the processor, so the choice is made here per call. Both
// functions have the same type, which lets the conditional yield one pointer to call.
void mbResidualVector(int32_t out[384], const uint8_t* curY, const uint8_t* curU,
                      const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                      const uint8_t* predV, int stride)
{
    (cpuHasAvx2() ? mbResidualAvx2 : mbResidualMmx)(out, curY, curU, curV, predY, predU, predV,
                                                    stride);
}

void mbResidualSumsVector(BlockSums sums[6], const uint8_t* curY, const uint8_t* curU,
                          const uint8_t* curV, const uint8_t* predY, const uint8_t* predU,
                          const uint8_t* predV, int stride)
{
    (cpuHasAvx2() ? mbResidualSumsAvx2 : mbResidualSumsMmx)(sums, curY, curU, curV, predY, predU,
                                                            predV, stride);
}

uint64_t zigzagLevelsVector(const int8_t levels[64], int8_t scanned[64])
{
    return (cpuHasAvx2() ? zigzagLevelsAvx2 : zigzagLevels)(levels, scanned);
}

uint32_t planeHistogramDiffVector(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    return (cpuHasAvx2() ? planeHistogramDiffAvx2 : planeHistogramDiffMmx)(a, b, count);
}

// The two-block transforms: one call of the one-block form per block, or both blocks in one
// pass of the AVX2 form.
template <auto One, typename Src>
void forwardTwice(const Src* srcA, int strideA, const Src* srcB, int strideB, int8_t levelsA[64],
                  int8_t levelsB[64], int quant, int intra, int chroma, int modQuant)
{
    // The two-block form lists both sources with their strides first, while One wants source,
    // levels, stride, so the arguments are regrouped per block.
    One(srcA, levelsA, strideA, quant, intra, chroma, modQuant);
    One(srcB, levelsB, strideB, quant, intra, chroma, modQuant);
}

template <auto One>
void differencesTwice(const uint8_t* curA, const uint8_t* predA, int strideA, const uint8_t* curB,
                      const uint8_t* predB, int strideB, int8_t levelsA[64], int8_t levelsB[64],
                      int quant, int chroma, int modQuant)
{
    One(curA, predA, strideA, levelsA, quant, chroma, modQuant);
    One(curB, predB, strideB, levelsB, quant, chroma, modQuant);
}

// Dst is int32_t for residuals and uint8_t for clipped pixels. The strides count bytes in both
// cases, so a packed row of eight is 32 or 8.
template <auto One, typename Dst>
void inverseTwice(const int8_t levelsA[64], const int8_t levelsB[64], Dst* dstA, int strideA,
                  Dst* dstB, int strideB, int quant, int intra, int chroma, int modQuant)
{
    One(levelsA, dstA, strideA, quant, intra, chroma, modQuant);
    One(levelsB, dstB, strideB, quant, intra, chroma, modQuant);
}

template <auto One>
void addTwice(const int8_t levelsA[64], const int8_t levelsB[64], uint8_t* predA, int strideA,
              uint8_t* predB, int strideB, int quant, int chroma, int modQuant)
{
    One(levelsA, predA, strideA, quant, chroma, modQuant);
    One(levelsB, predB, strideB, quant, chroma, modQuant);
}

// The vector record's slot: Avx2 where the processor allows it, else Sse2 once per block.
template <auto Avx2, auto Sse2, typename... Args> void pickAvx2(Args... args)
{
    (cpuHasAvx2() ? Avx2 : Sse2)(args...);
}

// Args must spell the slot's parameters in order; an array parameter such as levels[64] is a
// pointer in a function type, hence int8_t*. Src is named because a template argument needs one
// definite function and there is no call to deduce it from. The trailing ints are quant, intra,
// chroma and modQuant.
constexpr FdctQuantInts2Fn fdctQuantInts2Vector =
    pickAvx2<fdctQuantInts2Avx2, forwardTwice<fdctQuantIntsMmx, int32_t>, const int32_t*, int,
             const int32_t*, int, int8_t*, int8_t*, int, int, int, int>;
constexpr FdctQuantPixels2Fn fdctQuantPixels2Vector =
    pickAvx2<fdctQuantPixels2Avx2, forwardTwice<fdctQuantPixelsMmx, uint8_t>, const uint8_t*, int,
             const uint8_t*, int, int8_t*, int8_t*, int, int, int, int>;
// Three trailing ints instead of four: the difference form has no intra flag.
constexpr FdctQuantDiff2Fn fdctQuantDiff2Vector =
    pickAvx2<fdctQuantDiff2Avx2, differencesTwice<fdctQuantDiffMmx>, const uint8_t*, const uint8_t*,
             int, const uint8_t*, const uint8_t*, int, int8_t*, int8_t*, int, int, int>;
constexpr DqIdctStore2Fn dqIdctStore2Vector =
    pickAvx2<dqIdctStore2Avx2, inverseTwice<dqIdctStoreMmx, int32_t>, const int8_t*, const int8_t*,
             int32_t*, int, int32_t*, int, int, int, int, int>;
constexpr DqIdctAdd2Fn dqIdctAdd2Vector =
    pickAvx2<dqIdctAdd2Avx2, addTwice<dqIdctAddMmx>, const int8_t*, const int8_t*, uint8_t*, int,
             uint8_t*, int, int, int, int>;
constexpr DqIdctClipStore2Fn dqIdctClipStore2Vector =
    pickAvx2<dqIdctClipStore2Avx2, inverseTwice<dqIdctClipStoreMmx, uint8_t>, const int8_t*,
             const int8_t*, uint8_t*, int, uint8_t*, int, int, int, int, int>;

} // namespace

int cpuProbeMmx()
{
    // The answer cannot change while the process runs, and CPUID is slow (a trap under a
    // hypervisor): the kernels that read codecKernels() per block ask it often.
    static const int mmx = probeMmx();
    return mmx;
}

// The override is tested before the cached probe and is itself not cached, so cpuSetNoMmx(false)
// brings the processor's own answer back.
int cpuHasMmx()
{
    if (g_noMmx.load(std::memory_order_relaxed)) return 0;
    return cpuProbeMmx();
}

int cpuProbeAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // The builtin also checks that the system saves the YMM registers (XGETBV).
    static const int avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
    return avx2;
#else
    return 0;
#endif
}

// Wrappers in the vector record ask this on each call, so code still holding that record after
// cpuSetNoMmx(true) loses the AVX2 forms but does not move to the plain record.
int cpuHasAvx2()
{
    if (g_noMmx.load(std::memory_order_relaxed)) return 0;
    return cpuProbeAvx2();
}

void cpuSetNoMmx(bool noMmx)
{
    // The flag goes first because cpuHasMmx() below reads it; in the other order the record would
    // be picked by the old setting.
    g_noMmx.store(noMmx, std::memory_order_relaxed);
    // Replaces whatever was chosen before, null included. References already obtained from
    // codecKernels() go on naming the earlier record.
    kernels_detail::chosen.store(cpuHasMmx() ? &kernels_detail::mmx : &kernels_detail::plain,
                                 std::memory_order_relaxed);
}

namespace
{

// The records' contents, constant expressions: the records themselves are constant data from the
// program's start, so reading one costs no more than its address.
constexpr CodecKernels plainRecord()
{
    CodecKernels r{};
    CodecKernels* k = &r;
    k->vector = false;
    // Entries follow the declaration order of the struct. The compiler catches a slip only where
    // types differ: predictBlock8 and predictBlock16 share a type and would swap unnoticed.
    k->pixel = {mbResidual,    blockDeviation, addClippedRows,  storeClipped8x8,
                predictBlock8, predictBlock16, blockSum16,      planeHistogramDiff,
                blockSums8x8,  pixelSums8x8,   predictBlock8x2, mbResidualSums};
    // All eight are of type SadFn, so position alone ties each to its slot: 16 before 8 for each
    // offset.
    k->sad = {sad16x16, sad8x8, sad16x16H, sad8x8H, sad16x16V, sad8x8V, sad16x16Hv, sad8x8Hv};
    k->forward = {fdctQuantInts,
                  fdctQuantPixels,
                  fdctInts,
                  fdctPixels,
                  quantRecip,
                  quantIntraDiv,
                  nonzeroLevels8,
                  fdctIntraDc,
                  forwardTwice<fdctQuantInts, int32_t>,
                  forwardTwice<fdctQuantPixels, uint8_t>,
                  zigzagLevels,
                  fdctQuantDiff,
                  differencesTwice<fdctQuantDiff>};
    k->inverse = {dqIdctStore,
                  dqIdctClipStore,
                  idctStore,
                  idctClipStore,
                  dqBlockBytes,
                  dqBlockBytes2,
                  idctC,
                  dqInPlace,
                  clearInts64,
                  clearWords64,
                  idctAdd16x2,
                  inverseTwice<dqIdctStore, int32_t>,
                  inverseTwice<dqIdctClipStore, uint8_t>,
                  dqIdctAdd,
                  addTwice<dqIdctAdd>};
    k->edge = {edgeHorizontal8, edgeVertical8};
    k->colour = kColourKernelsPlain;
    return r;
}

constexpr CodecKernels mmxRecord()
{
    CodecKernels r{};
    CodecKernels* k = &r;
    k->vector = true;
    k->pixel = {mbResidualVector, blockDeviationMmx, addClippedRowsMmx,  storeClipped8x8Mmx,
                predictBlock8Mmx, predictBlock16Mmx, blockSum16Mmx,      planeHistogramDiffVector,
                blockSums8x8Mmx,  pixelSums8x8Mmx,   predictBlock8x2Mmx, mbResidualSumsVector};
    k->sad = {sad16x16Mmx,  sad8x8Mmx,  sadHalfPel,    sad8x8HMmx,
              sad16x16VMmx, sad8x8VMmx, sad16x16HvMmx, sad8x8HvMmx};
    // quantMmx fills both quantRecip and quantIntraDiv, which the plain record serves with two
    // functions.
    k->forward = {fdctQuantIntsMmx,       fdctQuantPixelsMmx, fdctIntsMmx,
                  fdctPixelsMmx,          quantMmx,           quantMmx,
                  nonzeroLevels8Mmx,      fdctIntraDcMmx,     fdctQuantInts2Vector,
                  fdctQuantPixels2Vector, zigzagLevelsVector, fdctQuantDiffMmx,
                  fdctQuantDiff2Vector};
    // dqBlockBytesMmx likewise serves both dqBytes1 and dqBytes2.
    k->inverse = {dqIdctStoreMmx,         dqIdctClipStoreMmx, idctMmx,           idctClipStoreMmx,
                  dqBlockBytesMmx,        dqBlockBytesMmx,    idctMmxInPlace,    dqInPlaceMmx,
                  clearInts64Mmx,         clearWords64Mmx,    idctAdd16x2Vector, dqIdctStore2Vector,
                  dqIdctClipStore2Vector, dqIdctAddMmx,       dqIdctAdd2Vector};
    // These take no count, so they fit the slots without a wrapper.
    k->edge = {pfEdgeHorizontalMmx, pfEdgeVerticalMmx};
    k->colour = kColourKernelsMmx;
    return r;
}

} // namespace

namespace kernels_detail
{
// constinit makes the build fail if a record ever comes to need code at startup.
constinit const CodecKernels plain = plainRecord();
constinit const CodecKernels mmx = mmxRecord();
} // namespace kernels_detail

// Fills the caller's own copy, which can be changed without touching the shared record; k must
// point to a CodecKernels.
void kernelsInitPlain(CodecKernels* k)
{
    *k = plainRecord();
}

void kernelsInitMmx(CodecKernels* k)
{
    *k = mmxRecord();
}

namespace kernels_detail
{

// Null means no choice yet. Being set before any dynamic initialiser runs, it lets codecKernels()
// be called from one.
constinit std::atomic<const CodecKernels*> chosen{nullptr};

const CodecKernels& choose()
{
    // An override set meanwhile has stored its own choice, which stays.
    const CodecKernels* k = nullptr;
    // Stores only while chosen is still null, so threads racing here settle on whichever record
    // was stored first.
    chosen.compare_exchange_strong(k, cpuHasMmx() ? &mmx : &plain, std::memory_order_relaxed);
    // Read again because k stays null when the exchange succeeds. Relaxed order is enough: the
    // records are constant from program start, so the pointer publishes no fresh data.
    return *chosen.load(std::memory_order_relaxed);
}

} // namespace kernels_detail
