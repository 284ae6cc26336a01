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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One level, without a branch on zero: most levels are zero, in no pattern a predictor could
// learn.
int32_t dequantLevel(int32_t l, int quant, int even)
{
    return tcoefDequantLevel(l, quant, even);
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

// H.263 inverse quantisation of positions firstIndex..63, in place.
void dequantBlock(int32_t block[64], int quant, int firstIndex)
{
    const int even = (quant & 1) == 0;
    int i = firstIndex;
#if defined(__SSE2__)
    if (quant >= 1 && quant <= 31) {
        // Four levels at a time. Magnitudes above 1100 dequantise past 2048 at any quantiser
        // and clamp alike, so limiting them first keeps 2|l| + 1 in 16 bits for the multiply.
        const __m128i zero = _mm_setzero_si128();
        const __m128i q = _mm_set1_epi32(quant);
        const __m128i evenV = _mm_set1_epi32(even);
        const __m128i cap = _mm_set1_epi32(1100);
        const __m128i limit = _mm_set1_epi32(2047);
        const __m128i one = _mm_set1_epi32(1);
        // Up to a multiple of four one at a time (an intra DC before the first index keeps
        // its value).
        for (; i & 3; ++i) block[i] = dequantLevel(block[i], quant, even);
        for (; i < 64; i += 4) {
            __m128i* p = reinterpret_cast<__m128i*>(block + i);
            const __m128i l = _mm_loadu_si128(p);
            const __m128i isZero = _mm_cmpeq_epi32(l, zero);
            if (_mm_movemask_epi8(isZero) == 0xFFFF) continue; // the common all-zero run
            const __m128i sign = _mm_srai_epi32(l, 31);
            __m128i a = _mm_sub_epi32(_mm_xor_si128(l, sign), sign);
            const __m128i big = _mm_cmpgt_epi32(a, cap);
            a = _mm_or_si128(_mm_andnot_si128(big, a), _mm_and_si128(big, cap));
            const __m128i t = _mm_add_epi32(_mm_add_epi32(a, a), one);
            __m128i m = _mm_sub_epi32(_mm_madd_epi16(t, q), evenV);
            const __m128i lim = _mm_sub_epi32(limit, sign); // 2047, or 2048 for negative levels
            const __m128i over = _mm_cmpgt_epi32(m, lim);
            m = _mm_or_si128(_mm_andnot_si128(over, m), _mm_and_si128(over, lim));
            m = _mm_sub_epi32(_mm_xor_si128(m, sign), sign);
            _mm_storeu_si128(p, _mm_andnot_si128(isZero, m));
        }
    }
#endif
    for (; i < 64; ++i) block[i] = dequantLevel(block[i], quant, even);
}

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
    dequantBlock(block, quant, firstIndex);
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

int blkDecodeInterP(BlockDecodeArgs* a)
{
    const int cq = chromaQuant(a, a->quant);
    for (int b = 0; b < 6; ++b) {
        if (!intraCoded(a, b)) continue;
        alignas(16) int16_t coefs[64];
        int dcOnly = 0;
        // The reader's QUANT is the luma one for every block.
        const int r = tcoefGetDequantBlock(a->br, a->err, coefs, a->status, a->mq, a->quant,
                                           b < 4 ? a->quant : cq, &dcOnly);
        if (r != 0) return result(r);
        if (b < 4)
            reconstructInter(coefs, dcOnly, blockDst(a, b), blockStride(a, b), a->obmcPosition,
                             a->advancedPrediction, a->pending->pLuma[b]);
        else
            reconstructInter(coefs, dcOnly, blockDst(a, b), blockStride(a, b), 1, 0, nullptr);
    }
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
