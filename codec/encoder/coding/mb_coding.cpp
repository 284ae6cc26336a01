#include "codec/encoder/coding/mb_coding.h"

#include "codec/common/kernels/deblock.h"
#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/idct.h"
#include "codec/common/kernels/idct_mmx.h"
#include "codec/common/kernels/kernels.h"
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/encoder/bitstream/h263_mb_writer.h"
#include "codec/encoder/coding/adv_intra.h"
#include "codec/encoder/coding/intra_refresh.h"
#include "codec/encoder/coding/recon_predict.h"
#include "codec/encoder/coding/zero_block.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/kernel_table.h"
#include "codec/encoder/motion/motion_search.h"
#include "codec/encoder/motion/search_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{

enum MapMode : uint8_t { MAP_NOT_CODED = 0, MAP_INTER = 1, MAP_INTRA = 2 };

bool intLevelsFor(const EncContext* c, bool intra, uint32_t qp)
{
    return c->params->modifiedQuantization && (intra ? qp < 8 : qp < 3);
}

// Whether any level from index first (0 or 1) on is nonzero, one form for every processor: a call
// through the kernel record costs more than the test. The levels are read in eight-byte words,
// which lie inside the 16-byte pieces the quantisers store them in, so no load waits for the
// stores; the level before `first` is masked off.
bool anyLevel(const int8_t* l, int first)
{
    static constexpr uint8_t kKeep[2][8] = {{255, 255, 255, 255, 255, 255, 255, 255},
                                            {0, 255, 255, 255, 255, 255, 255, 255}};
    uint64_t any, keep;
    std::memcpy(&any, l, 8);
    std::memcpy(&keep, kKeep[first ? 1 : 0], 8);
    any &= keep;
    for (int i = 1; i < 8; ++i) {
        uint64_t word;
        std::memcpy(&word, l + 8 * i, 8);
        any |= word;
    }
    return any != 0;
}

// The quantiser block k is quantised with: chroma takes its own under modified quantisation.
int blockQuant(int k, uint32_t qp, bool modifiedQuantization)
{
    return modifiedQuantization && k >= 4 ? chromaQuantTable[qp & 31] : static_cast<int>(qp);
}

// Intra block k: source pixels to levels and the clipped reconstruction. A block whose sums show
// its AC levels are all zero is not transformed.
void intraBlock(EncContext* c, int k, uint32_t qp, const uint8_t* src, uint8_t* dst, int stride,
                bool intLevels)
{
    const KernelTable* kt = &c->kernels;
    const int chroma = k >= 4, mq = c->params->modifiedQuantization ? 1 : 0;
    const int q = static_cast<int>(qp);
    if (intLevels) {
        int32_t coef[64], rec[64];
        KCALL(kt, fdctPixels, src, coef, stride, 1);
        quantToInts(coef, c->levelInts + 64 * k, q, 1, 0, chroma && mq);
        dqBlock(c->levelInts + 64 * k, rec, q, 1, 0, chroma && mq);
        KCALL(kt, idctClipStore, rec, dst, stride, 1);
    } else if (qp <= 3) {
        int32_t coef[64], rec[64];
        KCALL(kt, fdctPixels, src, coef, stride, 1);
        quantIntraDiv(coef, c->levelBytes + 64 * k, q, 1, 0, chroma, mq);
        dqBlockBytes2(c->levelBytes + 64 * k, rec, q, 1, 0, chroma, mq);
        KCALL(kt, idctClipStore, rec, dst, stride, 1);
    } else {
        int8_t* levels = c->levelBytes + 64 * k;
        if (encIntraAcQuantisesToZero(kernelRecord(kt).pixel.pixelSums(src, stride),
                                      blockQuant(k, qp, mq))) {
            // Only the DC can be coded: the transform's DC path gives it.
            std::memset(levels, 0, 64);
            levels[0] = KCALL(kt, intraDcLevel, src, stride);
        } else {
            KCALL(kt, fdctQuantPixels, src, levels, stride, q, 1, chroma, mq);
        }
        if (kt->selector == KERNELS_MMX && !anyLevel(levels, 1)) {
            // Only the DC: the vector transform gives one value in every sample.
            const int v = encDcOnlySampleMmx(8 * static_cast<uint8_t>(levels[0]));
            const uint8_t value = static_cast<uint8_t>(std::clamp(v, 0, 255));
            for (int r = 0; r < 8; ++r)
                std::memset(dst + static_cast<ptrdiff_t>(r) * stride, value, 8);
            return;
        }
        KCALL(kt, dqIdctClipStore, levels, dst, stride, q, 1, chroma, mq);
    }
}

// Inter block k: residual values (stride in values) to levels, replaced in place by the
// reconstructed residual. With mayLeaveOut, returns false and leaves the residual as it was when
// the block's byte levels are all zero: their reconstructed residual is zero (the dequantised
// block is zero and both inverse transforms map zero to zero), so the caller keeps the
// prediction as it is. A block whose sums show it quantises to zeros is not transformed.
bool interBlock(EncContext* c, int k, uint32_t qp, int32_t* residual, int strideValues,
                bool intLevels, bool mayLeaveOut)
{
    const KernelTable* kt = &c->kernels;
    const int chroma = k >= 4, mq = c->params->modifiedQuantization ? 1 : 0;
    const int q = static_cast<int>(qp);
    const int strideBytes = strideValues * 4;
    if (!intLevels && encQuantisesToZero(kernelRecord(kt).pixel.blockSums(residual, strideBytes),
                                         blockQuant(k, qp, mq))) {
        std::memset(c->levelBytes + 64 * k, 0, 64);
        if (mayLeaveOut) return false;
        for (int r = 0; r < 8; ++r)
            std::memset(residual + r * strideValues, 0, 8 * sizeof(int32_t));
        return true;
    }
    if (intLevels || qp <= 3) {
        int32_t coef[64], rec[64];
        KCALL(kt, fdctInts, residual, coef, strideBytes, 0);
        if (intLevels) {
            quantToInts(coef, c->levelInts + 64 * k, q, 0, 0, chroma && mq);
            dqBlock(c->levelInts + 64 * k, rec, q, 0, 0, chroma && mq);
        } else {
            quantRecip(coef, c->levelBytes + 64 * k, q, 0, 0, chroma, mq);
            dqBlockBytes(c->levelBytes + 64 * k, rec, q, 0, 0, chroma, mq);
        }
        KCALL(kt, idctStore, rec, residual, strideBytes, 0);
    } else {
        const int8_t* levels = c->levelBytes + 64 * k;
        KCALL(kt, fdctQuantInts, residual, c->levelBytes + 64 * k, strideBytes, q, 0, chroma, mq);
        if (mayLeaveOut && !anyLevel(levels, 1)) {
            if (levels[0] == 0) return false;
            // Only the first level: the vector transform gives one value in every sample.
            int32_t value;
            if (kt->selector == KERNELS_MMX &&
                encInterDcSampleMmx(levels[0], qp, chroma, mq, &value)) {
                for (int r = 0; r < 8; ++r)
                    for (int x = 0; x < 8; ++x) residual[r * strideValues + x] = value;
                return true;
            }
        }
        KCALL(kt, dqIdctStore, levels, residual, strideBytes, q, 0, chroma, mq);
    }
    return true;
}

// Calls two(a, b) for the blocks of ks (in order) two at a time and one(k) for a block left
// alone; a pair shares its quantiser, so a chroma block under modified quantisation pairs only
// with chroma.
template <typename Two, typename One>
void inPairs(const int* ks, int n, bool modifiedQuantization, Two two, One one)
{
    const auto kind = [modifiedQuantization](int k) { return modifiedQuantization && k >= 4; };
    int held = -1;
    for (int i = 0; i < n; ++i) {
        const int k = ks[i];
        if (held < 0) {
            held = k;
        } else if (kind(held) == kind(k)) {
            two(held, k);
            held = -1;
        } else {
            one(held);
            held = k;
        }
    }
    if (held >= 0) one(held);
}

// The reconstruction at m: the prediction plus each block's residual (luma rows of 16 values at
// res, then the chroma blocks of 8 at res + 256), none for a block left out.
void addResidual(const EncContext* c, const MbPlaces& m, const int32_t* res, const bool added[6],
                 int blocks)
{
    const AddClippedFn addClipped = kernelRecord(&c->kernels).pixel.addClipped;
    for (int half = 0; half < 2; ++half) {
        const int32_t* rows = res + half * 128;
        uint8_t* dst = m.recon[0] + static_cast<ptrdiff_t>(half) * 8 * m.stride[0];
        const bool left = added[2 * half], right = added[2 * half + 1];
        if (left && right) {
            addClipped(dst, m.stride[0], rows, 16, 16, 8);
        } else if (left || right) {
            const int x = left ? 0 : 8;
            addClipped(dst + x, m.stride[0], rows + x, 16, 8, 8);
        }
    }
    for (int plane = 1; plane < 3 && plane + 3 < blocks; ++plane)
        if (added[plane + 3])
            addClipped(m.recon[plane], m.stride[plane], res + 256 + 64 * (plane - 1), 8, 8, 8);
}

// The first `blocks` inter blocks of the macroblock at m, whose prediction stands in the
// reconstruction, coded and reconstructed there, each block's levels as interBlock leaves them.
// On the byte-level path the differences
// and their sums come straight from the pixels, the reconstructed residual goes straight onto the
// prediction, and the transforms of the blocks that need them run two at a time; the other paths
// form the residual in res. Returns the coded-block pattern of those blocks.
uint32_t interBlocks(EncContext* c, const MbPlaces& m, uint32_t qp, int32_t* res, bool intLevels,
                     int blocks)
{
    bool added[6]; // the block has a residual
    if (intLevels || qp <= 3) {
        KCALL(&c->kernels, mbResidual, res, m.source[0], m.source[1], m.source[2], m.recon[0],
              m.recon[1], m.recon[2], m.stride[0]);
        for (int k = 0; k < blocks; ++k) {
            int32_t* values = k < 4 ? res + (k >> 1) * 128 + (k & 1) * 8 : res + 256 + 64 * (k - 4);
            added[k] = interBlock(c, k, qp, values, k < 4 ? 16 : 8, intLevels, true);
        }
        addResidual(c, m, res, added, blocks);
        return intLevels ? cbpFromLevelsInt(0, c->levelInts, MB_INTER, 64, blocks)
                         : cbpFromLevels(0, c->levelBytes, MB_INTER, 64, blocks);
    }
    const KernelTable* kt = &c->kernels;
    const CodecKernels& record = kernelRecord(kt);
    const bool mq = c->params->modifiedQuantization != 0;
    const int q = static_cast<int>(qp);
    int8_t* const levels = c->levelBytes;
    // pixels: the prediction, which becomes the reconstruction.
    const uint8_t* source[6];
    uint8_t* pixels[6];
    int pixelStride[6];
    for (int k = 0; k < blocks; ++k) {
        int plane;
        size_t off;
        encBlockPlace(m, k, &plane, &off);
        source[k] = m.source[plane] + off;
        pixels[k] = m.recon[plane] + off;
        pixelStride[k] = m.stride[plane];
    }
    BlockSums sums[6];
    record.pixel.mbResidualSums(sums, m.source[0], m.source[1], m.source[2], m.recon[0], m.recon[1],
                                m.recon[2], m.stride[0]);
    int transformed[6], n = 0;
    for (int k = 0; k < blocks; ++k) {
        if (encQuantisesToZero(sums[k], blockQuant(k, qp, mq))) {
            std::memset(levels + 64 * k, 0, 64);
            added[k] = false;
        } else {
            transformed[n++] = k;
        }
    }
    inPairs(
        transformed, n, mq,
        [&](int a, int b) {
            record.forward.fdctQuantDiff2(source[a], pixels[a], pixelStride[a], source[b],
                                          pixels[b], pixelStride[b], levels + 64 * a,
                                          levels + 64 * b, q, a >= 4, mq);
        },
        [&](int k) {
            record.forward.fdctQuantDiff(source[k], pixels[k], pixelStride[k], levels + 64 * k, q,
                                         k >= 4, mq);
        });
    int inverse[6], inverses = 0;
    for (int i = 0; i < n; ++i) {
        const int k = transformed[i];
        const int8_t* l = levels + 64 * k;
        added[k] = true;
        if (!anyLevel(l, 1)) {
            if (l[0] == 0) {
                added[k] = false;
                continue;
            }
            // Only the first level: the vector transform gives one value in every sample, added
            // to every row of the prediction.
            int32_t value;
            if (kt->selector == KERNELS_MMX && encInterDcSampleMmx(l[0], qp, k >= 4, mq, &value)) {
                const int32_t row[8] = {value, value, value, value, value, value, value, value};
                record.pixel.addClipped(pixels[k], pixelStride[k], row, 0, 8, 8);
                continue;
            }
        }
        inverse[inverses++] = k;
    }
    inPairs(
        inverse, inverses, mq,
        [&](int a, int b) {
            record.inverse.dqIdctAdd2(levels + 64 * a, levels + 64 * b, pixels[a], pixelStride[a],
                                      pixels[b], pixelStride[b], q, a >= 4, mq);
        },
        [&](int k) {
            record.inverse.dqIdctAdd(levels + 64 * k, pixels[k], pixelStride[k], q, k >= 4, mq);
        });
    // Here a block is added exactly when one of its levels is nonzero.
    uint32_t cbp = 0;
    for (int k = 0; k < blocks; ++k)
        if (added[k]) cbp |= 32u >> k;
    return cbp;
}

// The first `blocks` intra blocks of the macroblock at m, each one as intraBlock codes and
// reconstructs it; on the byte-level path the transforms of the blocks that need them run two at
// a time. Returns the coded-block pattern of those blocks.
uint32_t intraBlocks(EncContext* c, uint32_t qp, const MbPlaces& m, int blocks, bool intLevels)
{
    const uint8_t* source[6];
    uint8_t* recon[6];
    int stride[6];
    for (int k = 0; k < blocks; ++k) {
        int plane;
        size_t off;
        encBlockPlace(m, k, &plane, &off);
        source[k] = m.source[plane] + off;
        recon[k] = m.recon[plane] + off;
        stride[k] = m.stride[plane];
    }
    if (intLevels || qp <= 3) {
        for (int k = 0; k < blocks; ++k)
            intraBlock(c, k, qp, source[k], recon[k], stride[k], intLevels);
        return intLevels ? cbpFromLevelsInt(0, c->levelInts, MB_INTRA, 64, blocks)
                         : cbpFromLevels(0, c->levelBytes, MB_INTRA, 64, blocks);
    }
    const KernelTable* kt = &c->kernels;
    const CodecKernels& record = kernelRecord(kt);
    const bool mq = c->params->modifiedQuantization != 0;
    const int q = static_cast<int>(qp);
    int8_t* const levels = c->levelBytes;
    int transformed[6], n = 0;
    for (int k = 0; k < blocks; ++k) {
        if (encIntraAcQuantisesToZero(record.pixel.pixelSums(source[k], stride[k]),
                                      blockQuant(k, qp, mq))) {
            // Only the DC can be coded: the transform's DC path gives it.
            std::memset(levels + 64 * k, 0, 64);
            levels[64 * k] = KCALL(kt, intraDcLevel, source[k], stride[k]);
        } else {
            transformed[n++] = k;
        }
    }
    inPairs(
        transformed, n, mq,
        [&](int a, int b) {
            record.forward.fdctQuantPixels2(source[a], stride[a], source[b], stride[b],
                                            levels + 64 * a, levels + 64 * b, q, 1, a >= 4, mq);
        },
        [&](int k) {
            KCALL(kt, fdctQuantPixels, source[k], levels + 64 * k, stride[k], q, 1, k >= 4, mq);
        });
    int inverse[6], count = 0;
    uint32_t cbp = 0;
    for (int k = 0; k < blocks; ++k) {
        const bool ac = anyLevel(levels + 64 * k, 1);
        if (ac) cbp |= 32u >> k;
        if (kt->selector == KERNELS_MMX && !ac) {
            // Only the DC: the vector transform gives one value in every sample.
            const int v = encDcOnlySampleMmx(8 * static_cast<uint8_t>(levels[64 * k]));
            const uint8_t value = static_cast<uint8_t>(std::clamp(v, 0, 255));
            for (int r = 0; r < 8; ++r)
                std::memset(recon[k] + static_cast<ptrdiff_t>(r) * stride[k], value, 8);
        } else {
            inverse[count++] = k;
        }
    }
    inPairs(
        inverse, count, mq,
        [&](int a, int b) {
            record.inverse.dqIdctClipStore2(levels + 64 * a, levels + 64 * b, recon[a], stride[a],
                                            recon[b], stride[b], q, 1, a >= 4, mq);
        },
        [&](int k) {
            KCALL(kt, dqIdctClipStore, levels + 64 * k, recon[k], stride[k], q, 1, k >= 4, mq);
        });
    return cbp;
}

void clearChromaLevels(EncContext* c)
{
    std::memset(c->levelBytes + 256, 0, 128);
    std::memset(c->levelInts + 256, 0, 128 * sizeof(int32_t));
}

void writeMaps(EncContext* c, uint32_t mbIndex, uint8_t mode, uint32_t qp)
{
    const EncParams* p = c->params;
    if (!(p->deblockingFilter || p->advancedIntraCoding)) return;
    c->mbMode[mbIndex] = mode;
    c->mbQuant[mbIndex] = qp;
    if (p->modifiedQuantization)
        c->mbChromaQuant[mbIndex] = static_cast<uint32_t>(chromaQuantTable[qp & 31]);
}

// Transform and reconstruction of an intra macroblock; returns its CBP.
uint32_t intraTexture(EncContext* c, uint32_t mbIndex, uint32_t k, uint32_t qp, int32_t* aicStore,
                      bool intLevels)
{
    const EncParams* p = c->params;
    const MbPlaces m = encMbPlaces(c, mbIndex);
    // Luma-only coding sends flat grey chroma (INTRADC of level 1024), which a decoder
    // reconstructs as 128; advanced intra coding predicts every block and codes all six.
    const bool lumaOnly = p->lumaOnly && !(p->advancedIntraCoding && aicStore);
    const int blocks = lumaOnly ? 4 : 6;
    if (lumaOnly) {
        clearChromaLevels(c);
        for (int b = 4; b < 6; ++b) {
            c->levelBytes[64 * b] = static_cast<int8_t>(128);
            c->levelInts[64 * b] = 128;
            for (int r = 0; r < 8; ++r) std::memset(m.recon[b - 3] + r * m.stride[b - 3], 128, 8);
        }
    }
    if (p->advancedIntraCoding && aicStore) {
        const int mbx = static_cast<int>(mbIndex % c->mbsPerRow);
        const int mby = static_cast<int>(mbIndex / c->mbsPerRow);
        const int above = k < c->mbsPerRow, left = k == 0;
        const int width = static_cast<int>(p->codedWidth);
        int32_t coef[384], rec[384] = {};
        for (int b = 0; b < 6; ++b) {
            int plane;
            size_t off;
            encBlockPlace(m, b, &plane, &off);
            KCALL(&c->kernels, fdctPixels, m.source[plane] + off, coef + 64 * b, m.stride[plane],
                  1);
        }
        const int32_t* aboveEntry = aicStore + mbx * AIC_ENTRY_VALUES;
        const int32_t* leftEntry = mbx > 0 ? aboveEntry - AIC_ENTRY_VALUES : nullptr;
        const int mode =
            aicChooseMode(c->mbMode, mbx, mby, above, left, width, aboveEntry, leftEntry, coef);
        c->aicMode = static_cast<uint32_t>(mode);
        for (int b = 0; b < blocks; ++b) {
            int plane;
            size_t off;
            encBlockPlace(m, b, &plane, &off);
            AicBlockArgs a{};
            a.kernels = &c->kernels;
            a.coefficients = coef;
            a.reconstructed = rec;
            a.store = aicStore;
            a.mbMode = c->mbMode;
            a.block = b;
            a.width = width;
            a.reconStride = m.stride[plane];
            a.recon = m.recon[plane] + off;
            a.levelBytes = c->levelBytes + 64 * b;
            a.levelInts = c->levelInts + 64 * b;
            a.intLevels = intLevels;
            a.aboveUnavailable = above;
            a.leftUnavailable = left;
            a.mbx = mbx;
            a.mby = mby;
            a.quant = static_cast<int>(qp);
            a.mode = mode;
            a.modifiedQuantization = p->modifiedQuantization;
            encIntraBlockAic(&a);
        }
        aicSaveEdges(rec, aicStore + mbx * AIC_ENTRY_VALUES);
        return intLevels ? cbpFromLevelsInt(1, c->levelInts, MB_INTRA, 64, 6)
                         : cbpFromLevels(1, c->levelBytes, MB_INTRA, 64, 6);
    }
    // Luma-only chroma holds its DC level alone: no pattern bit.
    return intraBlocks(c, qp, m, blocks, intLevels);
}

int putIntraMb(EncContext* c, int type, uint32_t cbp, int dquant, bool intLevels)
{
    if (h263PutMbHeader(c, type, 0, cbp, 0, dquant) < 0) return -1;
    const int r = intLevels ? h263PutBlocksInt(c, c->levelInts, type, cbp, 0)
                            : h263PutBlocks(c, c->levelBytes, type, cbp, 0);
    return r < 0 ? -1 : 0;
}

void copyBlock(const uint8_t* src, uint8_t* dst, int stride, int size)
{
    for (int r = 0; r < size; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * stride,
                    src + static_cast<ptrdiff_t>(r) * stride, static_cast<size_t>(size));
}

} // namespace

MbPlaces encMbPlaces(const EncContext* c, uint32_t mbIndex)
{
    const size_t w = c->params->codedWidth;
    const size_t mbx = mbIndex % c->mbsPerRow, mby = mbIndex / c->mbsPerRow;
    const size_t lo = mby * 16 * w + mbx * 16, co = mby * 8 * (w / 2) + mbx * 8;
    return {{c->recon.y.data + lo, c->recon.u.data + co, c->recon.v.data + co},
            {c->curY + lo, c->curU + co, c->curV + co},
            {static_cast<int>(w), static_cast<int>(w / 2), static_cast<int>(w / 2)}};
}

void encBlockPlace(const MbPlaces& m, int k, int* plane, size_t* offset)
{
    if (k < 4) {
        *plane = 0;
        *offset = static_cast<size_t>((k >> 1) * 8) * m.stride[0] + (k & 1) * 8;
    } else {
        *plane = k - 3;
        *offset = 0;
    }
}

uint32_t cbpFromLevels(int dcWithAc, const int8_t* levels, int mbType, int stride, int blockCount)
{
    const int first = (mbType == MB_INTRA || mbType == MB_INTRA_Q) && !dcWithAc ? 1 : 0;
    uint32_t cbp = 0;
    for (int b = 0; b < blockCount; ++b)
        if (anyLevel(levels + b * stride, first)) cbp |= 32u >> b;
    return cbp;
}

uint32_t cbpFromLevelsInt(int dcWithAc, const int32_t* levels, int mbType, int stride,
                          int blockCount)
{
    const int first = (mbType == MB_INTRA || mbType == MB_INTRA_Q) && !dcWithAc ? 1 : 0;
    uint32_t cbp = 0;
    for (int b = 0; b < blockCount; ++b) {
        const int32_t* l = levels + b * stride;
        for (int i = first; i < 64; ++i)
            if (l[i]) {
                cbp |= 32u >> b;
                break;
            }
    }
    return cbp;
}

int encAnnexTCode(uint32_t previous, uint32_t next)
{
    // H.263 Table T.1: the changes of the codes "10" and "11" by the previous quantiser.
    int first, second;
    if (previous == 1) {
        first = 2, second = 1;
    } else if (previous <= 10) {
        first = -1, second = 1;
    } else if (previous <= 20) {
        first = -2, second = 2;
    } else if (previous <= 28) {
        first = -3, second = 3;
    } else if (previous == 29) {
        first = -3, second = 2;
    } else if (previous == 30) {
        first = -3, second = 1;
    } else {
        first = -3, second = -5;
    }
    const int d = static_cast<int>(next) - static_cast<int>(previous);
    if (d == first) return 2;
    if (d == second) return 3;
    return 0;
}

int encDcOnlySampleMmx(int dc)
{
    // The one nonzero input passes both stages as C4 times itself, rounded to a word after the
    // first (the input enters as 8 dc, and the stage's sum is doubled) and by 16 after the second.
    constexpr int32_t kC4 = 23170;
    const int32_t t = (16 * dc * kC4 + 32768) >> 16;
    return (((t * kC4) >> 16) + 8) >> 4;
}

bool encInterDcSampleMmx(int8_t level, uint32_t qp, int chroma, int modifiedQuantization,
                         int32_t* value)
{
    // The vector dequantiser's inter rule in words: (2|L| + 1) q, less 1 for an even q, signed.
    const int q =
        chroma && modifiedQuantization && qp < 32 ? chromaQuantTable[qp] : static_cast<int>(qp);
    const int magnitude = level < 0 ? -level : level;
    const int16_t m =
        static_cast<int16_t>(static_cast<int16_t>((2 * magnitude + 1) * q) - ((q & 1) ? 0 : 1));
    const int dc = level < 0 ? -m : m;
    if (level == 0 || dc < -4096 || dc > 4095) return false;
    *value = encDcOnlySampleMmx(dc);
    return true;
}

void encInterBlock(EncContext* c, int block, uint32_t qp, int32_t* residual, int strideValues,
                   int intLevels)
{
    interBlock(c, block, qp, residual, strideValues, intLevels != 0, false);
}

int encIntraPictureMbs(EncContext* c, uint32_t mbIndex, uint32_t k, uint32_t qp, int32_t* aicStore)
{
    const bool intLevels = intLevelsFor(c, true, qp);
    const uint32_t cbp = intraTexture(c, mbIndex, k, qp, aicStore, intLevels);
    if (putIntraMb(c, MB_INTRA, cbp, 0, intLevels) < 0) return -1;
    writeMaps(c, mbIndex, MAP_INTRA, qp);
    return 0;
}

int encInterPictureMbs(EncContext* c, uint32_t mbIndex, uint32_t k, uint32_t* previousQp,
                       uint32_t qp, int mode, const int32_t* vx, const int32_t* vy,
                       const int32_t* dx, const int32_t* dy, const int32_t* px, const int32_t* py,
                       int32_t* aicStore, uint8_t** mbAddress, uint32_t* codedInSegment)
{
    const EncParams* p = c->params;
    const bool four = (mode & MB_MODE_FOUR_VECTORS) != 0;
    const int kind = mode & 15;
    const MbPlaces m = encMbPlaces(c, mbIndex);
    if (mbAddress) *mbAddress = m.recon[0];

    // Quantiser change: none without rate control, none for four vectors, at most +-2 without
    // modified quantisation.
    const uint32_t prev = *previousQp;
    int d = 0;
    if (p->bitRate != 0 && !four) d = static_cast<int>(qp) - static_cast<int>(prev);
    if (!p->modifiedQuantization) d = std::clamp(d, -2, 2);
    uint32_t q = static_cast<uint32_t>(static_cast<int>(prev) + d);
    int dquant = d;
    if (d != 0 && p->modifiedQuantization) {
        const int code = encAnnexTCode(prev, q);
        c->dquantKind = code ? 2 : 6;
        dquant = code ? code : static_cast<int>(q);
    }

    if (kind == MB_MODE_NOT_CODED) {
        if (h263PutMbHeader(c, MB_INTER, 1, 0, 0, 0) < 0) return -1;
        const int32_t zero[4] = {0, 0, 0, 0};
        if (p->advancedPrediction) {
            encPredictMacroblockObmc(c, m.recon[0], zero, zero, mbIndex);
        } else {
            const size_t lo = static_cast<size_t>(m.recon[0] - c->recon.y.data);
            copyBlock(c->reference.y.data + lo, m.recon[0], m.stride[0], 16);
        }
        // Chroma of a not-coded macroblock always comes from the reference.
        const size_t co = static_cast<size_t>(m.recon[1] - c->recon.u.data);
        copyBlock(c->reference.u.data + co, m.recon[1], m.stride[1], 8);
        copyBlock(c->reference.v.data + co, m.recon[2], m.stride[2], 8);
        ++c->mbModeCounts[2];
        writeMaps(c, mbIndex, MAP_NOT_CODED, prev);
        if (c->searchControl)
            airMbCoded(c->searchControl->intraRefresh, static_cast<int>(mbIndex), 0);
        return 0;
    }

    if (kind == MB_MODE_INTRA) {
        const bool intLevels = intLevelsFor(c, true, q);
        const uint32_t cbp = intraTexture(c, mbIndex, k, q, aicStore, intLevels);
        const int type = d != 0 ? MB_INTRA_Q : MB_INTRA;
        if (putIntraMb(c, type, cbp, dquant, intLevels) < 0) return -1;
        ++c->mbModeCounts[0];
        ++*codedInSegment;
        *previousQp = q;
        writeMaps(c, mbIndex, MAP_INTRA, q);
        return 0;
    }

    // Inter: the prediction, then the six blocks coded and reconstructed on it.
    encPredictMacroblockNoResidual(c, m.recon[0], m.recon[1], m.recon[2], vx, vy, mbIndex, four);
    const bool intLevels = intLevelsFor(c, false, q);
    const uint32_t cbp = interBlocks(c, m, q, c->residual, intLevels, p->lumaOnly ? 4 : 6);
    if (p->lumaOnly) clearChromaLevels(c);
    if (cbp == 0 && !four && vx[0] == 0 && vy[0] == 0) {
        // Nothing to send: a not-coded macroblock, and the quantiser stays.
        if (h263PutMbHeader(c, MB_INTER, 1, 0, 0, 0) < 0) return -1;
        ++c->mbModeCounts[2];
        writeMaps(c, mbIndex, MAP_NOT_CODED, prev);
        if (c->searchControl)
            airMbCoded(c->searchControl->intraRefresh, static_cast<int>(mbIndex), 1);
        return 0;
    }
    const int type = four ? MB_INTER4V : (d != 0 ? MB_INTER_Q : MB_INTER);
    if (h263PutMbHeader(c, type, 0, cbp, 0, dquant) < 0) return -1;
    if (h263PutMvs(c, four ? MVS_FOUR_VECTORS : 0, dx, dy, px, py, 0, 0) < 0) return -1;
    ++c->mbModeCounts[four ? 3 : 1];
    const int r = intLevels ? h263PutBlocksInt(c, c->levelInts, type, cbp, 0)
                            : h263PutBlocks(c, c->levelBytes, type, cbp, 0);
    if (r < 0) return -1;
    ++*codedInSegment;
    *previousQp = q;
    writeMaps(c, mbIndex, MAP_INTER, q);
    return 0;
}

uint32_t encPlaneHistogramDiff(const uint8_t* a, const uint8_t* b, uint32_t count)
{
    return codecKernels().pixel.histogramDiff(a, b, count);
}

int encSceneChange(const uint8_t* yA, const uint8_t* uA, const uint8_t* vA, const uint8_t* yB,
                   const uint8_t* uB, const uint8_t* vB, uint32_t width, uint32_t height,
                   uint32_t chromaDivisor)
{
    if (chromaDivisor == 0) return 0;
    const uint64_t n = static_cast<uint64_t>(width) * height;
    const uint64_t dY = encPlaneHistogramDiff(yA, yB, static_cast<uint32_t>(n));
    const uint64_t hiY = n, loY = n * 4000 / 25344;
    if (dY > hiY) return 1;
    if (dY <= loY) return 0;
    const uint32_t chromaCount = static_cast<uint32_t>(n / chromaDivisor);
    const uint64_t thC = static_cast<uint64_t>(
        4.0 * static_cast<double>(n) / (static_cast<double>(chromaDivisor) * 25344.0) * 2600.0);
    const uint64_t thC2 = 4 * thC / 10;
    const bool mid = dY > (loY + hiY) / 2;
    const uint64_t dV = encPlaneHistogramDiff(vA, vB, chromaCount);
    if (dV > thC || (mid && dV > thC2)) return 1;
    const uint64_t dU = encPlaneHistogramDiff(uA, uB, chromaCount);
    return dU > thC || (mid && dU > thC2) ? 1 : 0;
}

void encDeblockPicture(EncContext* c)
{
    const EncParams* p = c->params;
    DeblockPlanes in{};
    in.Y = c->recon.y.data;
    in.U = c->recon.u.data;
    in.V = c->recon.v.data;
    in.width = static_cast<int32_t>(p->codedWidth);
    in.height = static_cast<int32_t>(p->codedHeight);
    in.stride = static_cast<int32_t>(p->codedWidth);
    in.strideHeight = static_cast<int32_t>(p->codedHeight);
    in.mbCoded = c->mbMode;
    in.quantMap = reinterpret_cast<const int32_t*>(c->mbQuant);
    in.chromaQuantMap =
        p->modifiedQuantization ? reinterpret_cast<const int32_t*>(c->mbChromaQuant) : nullptr;
    in.segmentMap = nullptr;
    pfDeblock(in, DeblockOutput{in.Y, in.U, in.V});
}
