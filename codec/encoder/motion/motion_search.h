// Motion estimation of H.263 inter pictures: per macroblock the vector (or four), the decision
// between intra, not coded and inter, the motion-compensated luma prediction and the vectors'
// entry in the vector store.
#pragma once

#include <cstdint>

struct EncContext;
struct SearchControl;
struct KernelTable;

// Macroblock modes as the search reports them: the low four bits, plus MB_MODE_FOUR_VECTORS.
enum EncMbMode : int {
    MB_MODE_NOT_CODED = 1,
    MB_MODE_INTRA = 2,
    MB_MODE_INTER = 3,
    MB_MODE_FOUR_VECTORS = 16,
};

constexpr int32_t kSearchBias = 100; // the zero vector's head start
constexpr int32_t kIntraMargin = 500;
constexpr int32_t kFourVectorMargin = 200;

// Searches macroblock mbIndex (k = mbsInSegment macroblocks coded in its segment before it).
// The six vector arrays receive four half-pel values each (a one-vector result repeats its
// vector); reconBlock (the macroblock's place in the reconstruction luma) receives the luma
// prediction of the chosen vectors. 0, or -1 when the search cannot run.
int encMacroblockMotion(EncContext* context, uint8_t* reconBlock, const uint8_t* sourceLuma,
                        int32_t* vectorsX, int32_t* vectorsY, int32_t* differencesX,
                        int32_t* differencesY, int32_t* predictorsX, int32_t* predictorsY,
                        uint32_t mbIndex, uint32_t mbsInSegment, int* mode, int isPbPart);

// The search proper on a prepared record: the vectors and sums into the record, and the mode (0
// when intra decisions are not allowed and the result is inter or zero).
int encMotionSearch(SearchControl* search, int intraAllowed, int choose, const KernelTable* kernels,
                    uint32_t mbIndex);
// The 16 x 16 search; the bound words receive the window narrowed to the reference.
int encSearchMb16(SearchControl* search, int intraAllowed, int32_t* yMin, int32_t* yMax,
                  int32_t* xMin, int32_t* xMax, int32_t* resultX, int32_t* resultY,
                  const KernelTable* kernels, uint32_t mbIndex);
// Whole-pel diamond search from (startX, startY) (half-pels, even) within a whole-pel window;
// returns the best SAD (at most limit, or limit when nothing beat it).
int encDiamondSearch(const uint8_t* reference, int stride, int sourceStride, int32_t startX,
                     int32_t startY, int limit, const uint8_t* current, int32_t yMin, int32_t yMax,
                     int32_t xMin, int32_t xMax, int32_t* resultX, int32_t* resultY,
                     const KernelTable* kernels);
// A size x size prediction at the half-pel vector (vx, vy) from the block at `reference` (rows
// `stride` apart) into `destination` (rows dstStride apart).
void encHalfPelInterpolate(const uint8_t* reference, int32_t vx, int32_t vy, uint8_t* destination,
                           int stride, int dstStride, int size, int roundingType);
void encDiffHistogram(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int size,
                      uint32_t bins[256]);
