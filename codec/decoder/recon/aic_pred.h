// Annex I (advanced intra coding) on the decoder side: the inverse quantisation of the mode and
// the DC / first-row / first-column prediction from the neighbouring blocks' reconstructed
// coefficients, with the store that keeps those coefficients.
#pragma once

#include <cstdint>

struct AicPredStore {
    // Per macroblock column, four slots of 8 values: the first row of the upper-left/lower-left
    // luma block (slot 0), upper-right/lower-right (1), Cb (2), Cr (3), latest written.
    int32_t* rowStore = nullptr;
    // For the current macroblock position: first column of block 0 or 1 (slot 0), of block 2 or
    // 3 (1), Cb (2), Cr (3).
    int32_t columnStore[4][8] = {};
    // H.263 macroblock type per macroblock of the picture (3 INTRA, 4 INTRA+Q, others inter),
    // written by the macroblock decoders.
    int32_t* mbTypes = nullptr;
    int32_t mbCount = 0;
    int32_t paddedWidth = 0;
    int32_t paddedHeight = 0;
};

struct AicBlockArgs {
    int32_t quant;     // the chrominance QUANT for blocks 4 and 5
    int32_t intraMode; // 0 DC, 1 vertical, 2 horizontal
    int32_t mbx;
    int32_t mby;
    int32_t mbsPerRow;
    const int32_t* predictorRow;    // the top block's first row, when one was chosen
    const int32_t* predictorColumn; // the left block's first column (8 values, stride 1)
    int32_t* coefficients;
    uint8_t topInReach;
    uint8_t leftInReach;
    uint8_t topIsIntra;
    uint8_t leftIsIntra;
};

// (Re)sizes the store for a picture. Returns 0, or -1 when an array cannot be had (it is then
// absent and the size unrecorded, so the next call tries again).
int aicStoreAlloc(AicPredStore* store, int32_t paddedWidth, int32_t paddedHeight, int32_t mbCount);
void aicStoreFree(AicPredStore* store);

// Predicts, inverse-quantises and stores block 0..5 of the macroblock in args; coefficients are
// the block's 64 levels in raster order and become its reconstructed coefficients.
void aicReconstructBlock(AicPredStore* store, AicBlockArgs* args, int block, int leftUnavailable,
                         int topUnavailable, int firstRowFlag, int32_t* coefficients,
                         int32_t mbsPerRow);

void aicPredict(const AicPredStore* store, AicBlockArgs* args, int block, int leftUnavailable,
                int topUnavailable, int firstRowFlag);
void aicDequant(AicBlockArgs* args);
void aicStorePredictors(AicPredStore* store, const AicBlockArgs* args, int block);
