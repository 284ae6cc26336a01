// H.263 Annex I advanced intra coding, encoder side: choice of the prediction mode, prediction of
// DC, first row or first column in the transform domain, and the store of each macroblock's
// reconstructed edges for its neighbours below and to the right.
//
// Coefficient arrays hold six blocks of 64 values (raster order, block k at 64 k). The predictor
// store holds one entry per macroblock column: for blocks 1..5 of the macroblock last coded in
// that column, 15 values each (the first row, DC first, then rows 1..7 of the first column).
// A neighbouring macroblock predicts only when the caller's segment flags allow it and its
// mbMode is 2 (intra in this picture).
#pragma once

#include <cstdint>

struct KernelTable;

constexpr int AIC_ENTRY_VALUES = 5 * 15; // 300 bytes per macroblock column

enum AicMode : int { AIC_DC = 0, AIC_VERTICAL = 2, AIC_HORIZONTAL = 3 };

// Where a block's predictors come from: the row source gives DC and the first row (stride 1),
// the column source DC and rows 1..7 of the first column (stride colStride).
struct AicNeighbour {
    const int32_t* row;
    const int32_t* col; // rows 1..7
    int colStride;
    int available;
};

// The predictor sources of block 0..5; -1 for another block index.
int aicNeighbours(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                  int leftUnavailable, int width, const int32_t* aboveEntry,
                  const int32_t* leftEntry, const int32_t* coefficients, int block,
                  AicNeighbour* above, AicNeighbour* left);

// 0, 2 or 3 from the DCT coefficients of the macroblock.
int aicChooseMode(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                  int leftUnavailable, int width, const int32_t* aboveEntry,
                  const int32_t* leftEntry, const int32_t* coefficients);

// Subtracts the prediction from block `block` of the DCT coefficients (same-macroblock
// predictors from `reconstructed`); adds it back to the block in `reconstructed`, clipping DC and
// AC. 0, or -1 for a block above 5 or a mode other than 0, 2 and 3.
int aicSubtractPrediction(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                          int leftUnavailable, int width, const int32_t* aboveEntry,
                          const int32_t* leftEntry, const int32_t* reconstructed, int block,
                          int mode, int32_t* coefficients);
int aicAddPrediction(const uint8_t* mbMode, int mbx, int mby, int aboveUnavailable,
                     int leftUnavailable, int width, const int32_t* aboveEntry,
                     const int32_t* leftEntry, int32_t* reconstructed, int block, int mode);

int aicClipDc(int v); // lowest bit set, clamped to 0..2047
int aicClipAc(int v); // clamped to -2048..2047

// Copies the first row and first column of blocks 1..5 into a store entry.
void aicSaveEdges(const int32_t* coefficients, int32_t* entry);

struct AicBlockArgs {
    const KernelTable* kernels;
    int32_t* coefficients;  // DCT coefficients of the six blocks
    int32_t* reconstructed; // reconstructed coefficients of the six blocks
    const int32_t* store;   // predictor store, one entry per macroblock column
    const uint8_t* mbMode;
    int block;
    int width; // coded width
    int reconStride;
    uint8_t* recon;     // the block's place in the reconstruction
    int8_t* levelBytes; // the block's 64 levels
    int32_t* levelInts;
    int intLevels; // modified quantisation with QP below 8: 32-bit levels
    int aboveUnavailable, leftUnavailable;
    int mbx, mby;
    int quant;
    int mode;
    int modifiedQuantization;
};

// Predicts, quantises, reconstructs and inverse-transforms one block; 0, or -1 when a
// prediction step fails.
int encIntraBlockAic(const AicBlockArgs* args);
