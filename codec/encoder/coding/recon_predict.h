// The prediction of an inter macroblock in the reconstruction planes: chroma from the luma
// vectors, overlapped luma prediction under advanced prediction, and the residual of the six
// blocks against it. The motion search has already put the plain luma prediction in place.
#pragma once

#include <cstdint>

struct EncContext;

// Pointers to the macroblock's place in the reconstruction planes (stride codedWidth, chroma
// codedWidth / 2); vectors in half-pels, four per macroblock.
void encPredictMacroblock(EncContext* context, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV,
                          const int32_t* vectorsX, const int32_t* vectorsY, uint32_t mbIndex,
                          int fourVectors);
// encPredictMacroblock without the residual, for a caller that takes the differences from the
// pixels itself.
void encPredictMacroblockNoResidual(EncContext* context, uint8_t* reconY, uint8_t* reconU,
                                    uint8_t* reconV, const int32_t* vectorsX,
                                    const int32_t* vectorsY, uint32_t mbIndex, int fourVectors);
// residual = source macroblock - reconstruction block, in the 384-value layout.
void encMacroblockResidual(EncContext* context, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV,
                           uint32_t mbIndex);
// The overlapped luma prediction alone (not-coded macroblocks under advanced prediction).
void encPredictMacroblockObmc(EncContext* context, uint8_t* reconY, const int32_t* vectorsX,
                              const int32_t* vectorsY, uint32_t mbIndex);
// Chroma prediction of macroblock mbIndex; `outside` lets the blocks reach past the plane.
void encPredictBlocks(uint8_t* reconU, uint8_t* reconV, const int32_t* vectorsX,
                      const int32_t* vectorsY, EncContext* context, int fourVectors, int outside,
                      int roundingType, uint32_t mbIndex);
// Overlapped luma prediction of the four blocks of the macroblock at pixel (x, y).
void encObmcLuma(int width, int height, uint8_t* reconY, int x, int y, const uint8_t* referenceY,
                 const int32_t* vectorsX, const int32_t* vectorsY, const int* remoteX,
                 const int* remoteY, int roundingType);

// One chroma vector component from the luma vectors: whole chroma pixels and the half flag.
void encChromaVector(const int32_t* luma, int fourVectors, int32_t* whole, int* half);
