/*
 * Rebuilds the coefficients of intra blocks by scaling the levels and adding a prediction from the
 * block above, the block to the left, or both. For each block, aicReconstructBlock picks the
 * predictors, dequantises, then stores the new first row and column for later blocks. The store
 * holds just the latest values per slot, so blocks must come in order 0 to 5 and macroblocks left
 * to right, row by row. The macroblock types tell whether a neighbour's stored values may be used.
 */
#include "codec/decoder/recon/aic_pred.h"

#include <cstdlib>
#include <cstring>

namespace
{

int32_t clipAc(int32_t v)
{
    return v < -2048 ? -2048 : (v > 2047 ? 2047 : v);
}

bool isIntraType(int32_t t)
{
    return t == 3 || t == 4;
}

// Gives -1, which counts as not intra, for a position outside the picture. The column check
// matters because mbx = -1 would otherwise index the last macroblock of the row above.
int32_t mbTypeAt(const AicPredStore* s, int32_t mbx, int32_t mby, int32_t mbsPerRow)
{
    if (!s->mbTypes || mbx < 0 || mby < 0 || mbx >= mbsPerRow) return -1;
    const int64_t i = int64_t(mby) * mbsPerRow + mbx;
    return i < s->mbCount ? s->mbTypes[i] : -1;
}

// Column 2, slot 1 starts at value (2 * 4 + 1) * 8 = 72.
int32_t* rowSlot(AicPredStore* s, int32_t mbx, int slot)
{
    return s->rowStore + (mbx * 4 + slot) * 8;
}

const int32_t* rowSlot(const AicPredStore* s, int32_t mbx, int slot)
{
    return s->rowStore + (mbx * 4 + slot) * 8;
}

// A failed allocation leaves paddedWidth at 0, so no column is in range until a later call
// succeeds.
bool columnInRange(const AicPredStore* s, int32_t mbx)
{
    return s->rowStore && mbx >= 0 && mbx < s->paddedWidth / 16;
}

} // namespace

int aicStoreAlloc(AicPredStore* store, int32_t paddedWidth, int32_t paddedHeight, int32_t mbCount)
{
    if (paddedWidth < 16 || paddedHeight < 16 || mbCount <= 0) {
        aicStoreFree(store);
        return -1;
    }
    const bool widthChanged = paddedWidth != store->paddedWidth || !store->rowStore;
    // An unchanged size keeps the arrays with their contents; nothing is cleared between pictures
    // of one size.
    if (!widthChanged && paddedHeight == store->paddedHeight && store->mbTypes &&
        mbCount == store->mbCount)
        return 0;
    std::free(store->mbTypes);
    store->mbTypes = static_cast<int32_t*>(std::calloc(size_t(mbCount), sizeof(int32_t)));
    store->mbCount = store->mbTypes ? mbCount : 0;
    // The row store depends on the width alone, so a change of height or macroblock count leaves
    // it in place. A width of 352 needs 22 * 32 = 704 values.
    if (widthChanged) {
        std::free(store->rowStore);
        // Four slots of 8 values per macroblock column.
        store->rowStore =
            static_cast<int32_t*>(std::calloc(size_t(paddedWidth / 16) * 32, sizeof(int32_t)));
    }
    if (!store->mbTypes || !store->rowStore) {
        // A zero width can't match a valid request, so the next call allocates both arrays afresh.
        store->paddedWidth = store->paddedHeight = 0;
        return -1;
    }
    store->paddedWidth = paddedWidth;
    store->paddedHeight = paddedHeight;
    return 0;
}

void aicStoreFree(AicPredStore* store)
{
    std::free(store->rowStore);
    std::free(store->mbTypes);
    store->rowStore = nullptr;
    store->mbTypes = nullptr;
    store->mbCount = store->paddedWidth = store->paddedHeight = 0;
}

// Selects predictors and records whether each neighbour is within reach and intra. The pointers
// lead into the store, so they must be used before aicStorePredictors overwrites the slots.
void aicPredict(const AicPredStore* store, AicBlockArgs* a, int block, int leftUnavailable,
                int topUnavailable, int firstRowFlag)
{
    a->topInReach = a->leftInReach = a->topIsIntra = a->leftIsIntra = 0;
    a->predictorRow = a->predictorColumn = nullptr;
    const bool useTop = a->intraMode == 0 || a->intraMode == 1;
    const bool useLeft = a->intraMode == 0 || a->intraMode == 2;
    const bool haveColumn = columnInRange(store, a->mbx);

    if (useTop && haveColumn) {
        // Blocks 2 and 3 sit below blocks 0 and 1 of the same macroblock, whose rows were just
        // stored, so no picture or segment edge can come between.
        if (block == 2 || block == 3) {
            a->predictorRow = rowSlot(store, a->mbx, block - 2);
            a->topInReach = a->topIsIntra = 1;
        } else if (a->mby > 0 && !(topUnavailable && firstRowFlag)) {
            // For blocks 0 and 1 the slot still holds the row of block 2 or 3 of the macroblock
            // above, the last to write it. Blocks 4 and 5 use slots 2 and 3.
            a->predictorRow = rowSlot(store, a->mbx, block < 2 ? block : block - 2);
            a->topInReach = 1;
            a->topIsIntra = isIntraType(mbTypeAt(store, a->mbx, a->mby - 1, a->mbsPerRow));
        }
    }
    if (useLeft) {
        if (block == 1 || block == 3) {
            a->predictorColumn = store->columnStore[block == 1 ? 0 : 1];
            a->leftInReach = a->leftIsIntra = 1;
        } else if (a->mbx > 0 && !leftUnavailable) {
            // Block 0 reads what block 1 of the macroblock to the left stored, and block 2 reads
            // what its block 3 stored.
            static constexpr int kSlot[6] = {0, 0, 1, 0, 2, 3};
            a->predictorColumn = store->columnStore[kSlot[block]];
            a->leftInReach = 1;
            a->leftIsIntra = isIntraType(mbTypeAt(store, a->mbx - 1, a->mby, a->mbsPerRow));
        }
    }
}

// Works in place. With QUANT 5 and DC level 3 the scaled DC is 30; in mode 0, neighbours of 1001
// and 1021 add their mean 1011, giving 1041, while no neighbour adds 1024, giving 1054, then 1055.
void aicDequant(AicBlockArgs* a)
{
    int32_t* c = a->coefficients;
    // Annex I: no odd/even correction and no rounding term.
    for (int i = 0; i < 64; ++i) c[i] = 2 * a->quant * c[i];
    const bool top = a->topInReach && a->topIsIntra && a->predictorRow;
    const bool left = a->leftInReach && a->leftIsIntra && a->predictorColumn;
    int32_t dc = c[0];
    switch (a->intraMode) {
    case 1: // vertical: the first row from the block above
        for (int i = 1; i < 64; ++i) c[i] = clipAc(c[i] + (top && i < 8 ? a->predictorRow[i] : 0));
        dc += top ? a->predictorRow[0] : 1024;
        break;
    case 2: // horizontal: the first column from the block to the left
        for (int i = 1; i < 64; ++i)
            c[i] = clipAc(c[i] + (left && i % 8 == 0 ? a->predictorColumn[i / 8] : 0));
        dc += left ? a->predictorColumn[0] : 1024;
        break;
    default:
        for (int i = 1; i < 64; ++i) c[i] = clipAc(c[i]);
        if (top && left)
            dc += (a->predictorRow[0] + a->predictorColumn[0]) / 2;
        else if (top)
            dc += a->predictorRow[0];
        else if (left)
            dc += a->predictorColumn[0];
        else
            dc += 1024;
        break;
    }
    // An even DC is raised to the next odd value before clipping, so results are odd except for a
    // negative sum, which becomes 0.
    if ((dc & 1) == 0) dc += 1;
    c[0] = dc < 0 ? 0 : (dc > 2047 ? 2047 : dc);
}

// Must run after aicDequant, since later blocks predict from reconstructed values and not from
// levels. Blocks 2 and 3 replace the rows of blocks 0 and 1, leaving the bottom rows for the
// macroblock below.
void aicStorePredictors(AicPredStore* store, const AicBlockArgs* a, int block)
{
    const int32_t* c = a->coefficients;
    if (columnInRange(store, a->mbx))
        std::memcpy(rowSlot(store, a->mbx, block < 2 ? block : block - 2), c, 8 * sizeof(int32_t));
    static constexpr int kSlot[6] = {0, 0, 1, 1, 2, 3};
    for (int i = 0; i < 8; ++i) store->columnStore[kSlot[block]][i] = c[8 * i];
}

void aicReconstructBlock(AicPredStore* store, AicBlockArgs* args, int block, int leftUnavailable,
                         int topUnavailable, int firstRowFlag, int32_t* coefficients,
                         int32_t mbsPerRow)
{
    // The slot tables have six entries, so other block numbers are turned away before anything is
    // changed.
    if (block < 0 || block > 5) return;
    args->coefficients = coefficients;
    args->mbsPerRow = mbsPerRow;
    aicPredict(store, args, block, leftUnavailable, topUnavailable, firstRowFlag);
    aicDequant(args);
    aicStorePredictors(store, args, block);
}
