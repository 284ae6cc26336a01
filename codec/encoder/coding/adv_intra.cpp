/*
 * Predicts the DCT coefficients of intra blocks from the blocks above and to the left, in a closed
 * loop with the quantizer. encIntraBlockAic subtracts a prediction, quantizes and dequantizes the
 * remainder, adds the same prediction back and inverse transforms the result. Both prediction
 * steps find their sources through aicNeighbours: the macroblock's own coefficient array for inner
 * borders, saved edges for outer ones. A block must therefore follow those above and left of it,
 * and aicSaveEdges may overwrite a column's entry only after the last block there is coded.
 */
#include "codec/encoder/coding/adv_intra.h"

#include "codec/common/kernels/fdct_quant.h"
#include "codec/common/kernels/idct.h"
#include "codec/encoder/kernel_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int kDefaultDc = 1024;

bool mbIntra(const uint8_t* mbMode, int mbx, int mby, int width)
{
    // Modes are stored row by row, width / 16 to a row: at width 176, mbx 3 and mby 2 give index 2
    // * 11 + 3 = 25.
    return mbMode[mby * (width / 16) + mbx] == 2;
}

AicNeighbour stored(const int32_t* entry, int block, bool available)
{
    // An entry holds 15 values for each of blocks 1 to 5: the first row (8), then the first column
    // without its DC (7). Block 0 has no slot because it borders no later macroblock. A null entry
    // counts as unavailable.
    const int32_t* e = entry ? entry + (block - 1) * 15 : nullptr;
    return {e, e ? e + 8 : nullptr, 1, available && e ? 1 : 0};
}

AicNeighbour own(const int32_t* coefficients, int block)
{
    // Within a full 8x8 block the column starts at coefficient 8 and steps by 8, so callers index
    // both layouts through colStride.
    const int32_t* b = coefficients + 64 * block;
    return {b, b + 8, 8, 1};
}

int dcOf(const AicNeighbour& n)
{
    return n.row[0];
}

// The DC-mode predictor of a block from its two sources.
int dcPrediction(const AicNeighbour& above, const AicNeighbour& left)
{
    // With both sources the mean is truncated: 1025 and 1000 give 1012.
    if (above.available && left.available) return (dcOf(above) + dcOf(left)) / 2;
    if (above.available) return dcOf(above);
    if (left.available) return dcOf(left);
    return kDefaultDc;
}

int absDiff(int a, int b)
{
    return a > b ? a - b : b - a;
}

} // namespace

int aicNeighbours(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                  int leftUnavailable, int width, const int32_t* aboveEntry,
                  const int32_t* leftEntry, const int32_t* coefficients, int block,
                  AicNeighbour* above, AicNeighbour* left)
{
    // A neighbour counts only when it is inside the picture, not ruled out by the caller and intra
    // coded; the position test comes first so that mbMode is never read at a negative row or
    // column.
    const bool aboveMb = mby > 0 && !aboveUnavailable && mbIntra(mbMode, mbx, mby - 1, width);
    const bool leftMb = mbx > 0 && !leftUnavailable && mbIntra(mbMode, mbx - 1, mby, width);
    // Luma blocks lie as 0 1 over 2 3, so block 0 borders block 2 of the macroblock above and
    // block 1 of the one to the left. Each chroma block borders the same block of those
    // macroblocks.
    switch (block) {
    case 0:
        *above = stored(aboveEntry, 2, aboveMb);
        *left = stored(leftEntry, 1, leftMb);
        break;
    case 1:
        *above = stored(aboveEntry, 3, aboveMb);
        *left = own(coefficients, 0);
        break;
    case 2:
        *above = own(coefficients, 0);
        *left = stored(leftEntry, 3, leftMb);
        break;
    case 3:
        *above = own(coefficients, 1);
        *left = own(coefficients, 2);
        break;
    case 4:
    case 5:
        *above = stored(aboveEntry, block, aboveMb);
        *left = stored(leftEntry, block, leftMb);
        break;
    default:
        return -1;
    }
    return 0;
}

int aicChooseMode(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                  int leftUnavailable, int width, const int32_t* aboveEntry,
                  const int32_t* leftEntry, const int32_t* c)
{
    // Costs in the DCT domain; AC terms weigh 32 times a DC term.
    long dcCost = 0, vCost = 0, hCost = 0;
    for (int k = 0; k < 6; ++k) {
        // Inner neighbours come from c itself here, so the costs depend on the coefficients passed
        // in, before any prediction has been subtracted from them.
        const int32_t* b = c + 64 * k;
        AicNeighbour above, left;
        aicNeighbours(mbMode, mbx, mby, aboveUnavailable, leftUnavailable, width, aboveEntry,
                      leftEntry, c, k, &above, &left);
        // Vertical: DC and first row from above (1024 and zeros when there is none).
        vCost += absDiff(b[0], above.available ? above.row[0] : kDefaultDc);
        // Horizontal: DC and first column from the left.
        hCost += absDiff(b[0], left.available ? left.row[0] : kDefaultDc);
        dcCost += absDiff(b[0], dcPrediction(above, left));
        // Only the first row and column are summed, as the other 49 coefficients are the same in
        // all modes. The edge a mode does not predict is charged at its full magnitude.
        for (int i = 1; i < 8; ++i) {
            const int rowRef = above.available ? above.row[i] : 0;
            const int colRef = left.available ? left.col[(i - 1) * left.colStride] : 0;
            vCost += 32L * absDiff(b[i], rowRef) + 32L * std::abs(b[8 * i]);
            hCost += 32L * absDiff(b[8 * i], colRef) + 32L * std::abs(b[i]);
            dcCost += 32L * (std::abs(b[i]) + std::abs(b[8 * i]));
        }
    }
    // Ties favour DC over both others, and vertical over horizontal: costs of 500, 400 and 400
    // choose vertical.
    if (dcCost > vCost) return vCost > hCost ? AIC_HORIZONTAL : AIC_VERTICAL;
    return dcCost > hCost ? AIC_HORIZONTAL : AIC_DC;
}

int aicSubtractPrediction(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                          int leftUnavailable, int width, const int32_t* aboveEntry,
                          const int32_t* leftEntry, const int32_t* reconstructed, int block,
                          int mode, int32_t* coefficients)
{
    if (mode != AIC_DC && mode != AIC_VERTICAL && mode != AIC_HORIZONTAL) return -1;
    AicNeighbour above, left;
    // The prediction is read from reconstructed but taken from coefficients in place, so calling
    // this twice for a block would subtract it twice. Both error returns come before any change.
    if (aicNeighbours(mbMode, mbx, mby, aboveUnavailable, leftUnavailable, width, aboveEntry,
                      leftEntry, reconstructed, block, &above, &left) < 0)
        return -1;
    int32_t* b = coefficients + 64 * block;
    if (mode == AIC_DC) {
        b[0] -= dcPrediction(above, left);
    } else if (mode == AIC_VERTICAL) {
        if (above.available)
            for (int i = 0; i < 8; ++i) b[i] -= above.row[i];
        else
            b[0] -= kDefaultDc;
    } else {
        if (left.available) {
            b[0] -= left.row[0];
            for (int i = 1; i < 8; ++i) b[8 * i] -= left.col[(i - 1) * left.colStride];
        } else {
            // Without a source only the DC is predicted, and the AC terms stay as they are.
            b[0] -= kDefaultDc;
        }
    }
    return 0;
}

int aicAddPrediction(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                     int leftUnavailable, int width, const int32_t* aboveEntry,
                     const int32_t* leftEntry, int32_t* reconstructed, int block, int mode)
{
    if (mode != AIC_DC && mode != AIC_VERTICAL && mode != AIC_HORIZONTAL) return -1;
    AicNeighbour above, left;
    if (aicNeighbours(mbMode, mbx, mby, aboveUnavailable, leftUnavailable, width, aboveEntry,
                      leftEntry, reconstructed, block, &above, &left) < 0)
        return -1;
    // On entry the block holds the dequantized remainder. Its neighbours are always other blocks,
    // so updating it in place cannot disturb the prediction being added.
    int32_t* b = reconstructed + 64 * block;
    if (mode == AIC_DC) {
        b[0] += dcPrediction(above, left);
    } else if (mode == AIC_VERTICAL) {
        if (above.available)
            for (int i = 0; i < 8; ++i) b[i] += above.row[i];
        else
            b[0] += kDefaultDc;
    } else {
        if (left.available) {
            b[0] += left.row[0];
            for (int i = 1; i < 8; ++i) b[8 * i] += left.col[(i - 1) * left.colStride];
        } else {
            b[0] += kDefaultDc;
        }
    }
    // Clipping applies in every mode, since these values serve as predictors for later blocks.
    b[0] = aicClipDc(b[0]);
    for (int i = 1; i < 64; ++i) b[i] = aicClipAc(b[i]);
    return 0;
}

int aicClipDc(int v)
{
    // Setting the low bit makes the DC odd before the clamp: 1024 becomes 1025, 2048 becomes 2047,
    // and any negative value ends as 0.
    return std::clamp(v | 1, 0, 2047);
}

int aicClipAc(int v)
{
    return std::clamp(v, -2048, 2047);
}

void aicSaveEdges(const int32_t* coefficients, int32_t* entry)
{
    for (int k = 1; k < 6; ++k) {
        const int32_t* b = coefficients + 64 * k;
        int32_t* e = entry + (k - 1) * 15;
        for (int i = 0; i < 8; ++i) e[i] = b[i];
        // Column values start at slot 8, as the DC is already in slot 0; stored() relies on this
        // layout.
        for (int i = 1; i < 8; ++i) e[7 + i] = b[8 * i];
    }
}

int encIntraBlockAic(const AicBlockArgs* a)
{
    // One row of entries serves both directions: the entry at mbx still describes the macroblock
    // above, while the one before it has to be that of the left macroblock already.
    const int32_t* aboveEntry = a->store + a->mbx * AIC_ENTRY_VALUES;
    const int32_t* leftEntry = a->mbx > 0 ? a->store + (a->mbx - 1) * AIC_ENTRY_VALUES : nullptr;
    if (aicSubtractPrediction(a->mbMode, a->mbx, a->mby, a->aboveUnavailable, a->leftUnavailable,
                              a->width, aboveEntry, leftEntry, a->reconstructed, a->block, a->mode,
                              a->coefficients) < 0)
        return -1;
    const int32_t* c = a->coefficients + 64 * a->block;
    int32_t* rec = a->reconstructed + 64 * a->block;
    const int chroma = a->block >= 4 ? 1 : 0;
    const int mq = a->modifiedQuantization ? 1 : 0;
    // Each branch must pair a quantizer with the dequantizer for the same level array. Quantizers
    // up to 3 call the functions directly instead of going through the kernel table.
    if (a->intLevels) {
        quantToInts(c, a->levelInts, a->quant, 1, 1, chroma && mq);
        dqBlock(a->levelInts, rec, a->quant, 1, 1, chroma && mq);
    } else if (a->quant <= 3) {
        quantIntraDiv(c, a->levelBytes, a->quant, 1, 1, chroma, mq);
        dqBlockBytes2(a->levelBytes, rec, a->quant, 1, 1, chroma, mq);
    } else {
        KCALL(a->kernels, quantIntraDiv, c, a->levelBytes, a->quant, 1, 1, chroma, mq);
        KCALL(a->kernels, dqBytes2, a->levelBytes, rec, a->quant, 1, 1, chroma, mq);
    }
    // The neighbours are unchanged since the subtraction, so exactly the same prediction is added
    // back.
    if (aicAddPrediction(a->mbMode, a->mbx, a->mby, a->aboveUnavailable, a->leftUnavailable,
                         a->width, aboveEntry, leftEntry, a->reconstructed, a->block, a->mode) < 0)
        return -1;
    // The transform overwrites its input; the reconstructed coefficients stay the predictors of
    // the blocks and macroblocks that follow.
    int32_t copy[64];
    std::memcpy(copy, rec, sizeof copy);
    KCALL(a->kernels, idctClipStore, copy, a->recon, a->reconStride, 1);
    return 0;
}
