// Coding of one macroblock: transform, quantisation and reconstruction of its blocks, the
// not-coded decision of inter macroblocks, and the handover to the H.263 macroblock writer.
// Also the picture-level helpers of the picture loops: scene-change test and the in-loop
// deblocking pass.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncContext;

// Where macroblock mbIndex lies in the reconstruction and in the source, with the row stride of
// each plane (Y, U, V).
struct MbPlaces {
    uint8_t* recon[3];
    const uint8_t* source[3];
    int stride[3];
};

MbPlaces encMbPlaces(const EncContext* context, uint32_t mbIndex);

// Block k's place in a macroblock: plane index and byte offset.
void encBlockPlace(const MbPlaces& places, int k, int* plane, size_t* offset);

// Codes macroblock mbIndex of an H.263 intra picture at quantiser qp; mbsInSegment counts the
// macroblocks coded before it in its GOB or slice; aicStore is the picture's advanced-intra
// predictor store (null without advanced intra coding). 0, -1 when a write fails.
int encIntraPictureMbs(EncContext* context, uint32_t mbIndex, uint32_t mbsInSegment, uint32_t qp,
                       int32_t* aicStore);

// Codes macroblock mbIndex of an H.263 inter picture with the search's mode and vectors.
// previousQp is the quantiser of the previous macroblock (read and updated); qp the one wanted.
// mbAddress receives the macroblock's place in the reconstruction luma; codedInSegment rises for
// every coded macroblock. 0, -1 when a write fails.
int encInterPictureMbs(EncContext* context, uint32_t mbIndex, uint32_t mbsInSegment,
                       uint32_t* previousQp, uint32_t qp, int mode, const int32_t* vectorsX,
                       const int32_t* vectorsY, const int32_t* differencesX,
                       const int32_t* differencesY, const int32_t* predictorsX,
                       const int32_t* predictorsY, int32_t* aicStore, uint8_t** mbAddress,
                       uint32_t* codedInSegment);

// Inter block `block` (0..5) of the macroblock: residual values (strideValues per row) to
// levels (levelInts with intLevels, else levelBytes), replaced in place by the reconstructed
// residual.
void encInterBlock(EncContext* context, int block, uint32_t qp, int32_t* residual, int strideValues,
                   int intLevels);

// The sample value in every position of the vector inverse transform (dqIdctStoreMmx,
// dqIdctClipStoreMmx) of a block whose only nonzero dequantised coefficient is the first, dc
// (-4096..4095), before any clipping.
int encDcOnlySampleMmx(int dc);

// The same value for an inter block whose only nonzero level is the first, `level`, at
// quantiser qp (chroma with modified quantisation through its table); false where the
// dequantised value is outside -4096..4095 or the level is zero.
bool encInterDcSampleMmx(int8_t level, uint32_t qp, int chroma, int modifiedQuantization,
                         int32_t* value);

// The 6-bit coded block pattern (bit 5 block 0); intra blocks skip their DC unless dcWithAc.
uint32_t cbpFromLevels(int dcWithAc, const int8_t* levels, int mbType, int stride, int blockCount);
uint32_t cbpFromLevelsInt(int dcWithAc, const int32_t* levels, int mbType, int stride,
                          int blockCount);

// Annex T DQUANT of a change from previous to next: 2 or 3 for the two-bit codes, 0 when the
// change needs the escape that carries the quantiser itself.
int encAnnexTCode(uint32_t previous, uint32_t next);

// 1 when picture B differs from picture A by the luma and chroma histogram rule.
int encSceneChange(const uint8_t* yA, const uint8_t* uA, const uint8_t* vA, const uint8_t* yB,
                   const uint8_t* uB, const uint8_t* vB, uint32_t width, uint32_t height,
                   uint32_t chromaDivisor);
// Sum over 32 bins (value >> 3) of the absolute histogram differences of two planes.
uint32_t encPlaneHistogramDiff(const uint8_t* a, const uint8_t* b, uint32_t count);

// The H.263 Annex J filter over the reconstruction, in place.
void encDeblockPicture(EncContext* context);
