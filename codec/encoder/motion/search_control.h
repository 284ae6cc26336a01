// The motion search's record: reference geometry, window, predictor, results and flags. The
// search itself belongs to the picture coder; this module makes and frees the record.
#pragma once

#include <cstdint>

struct EncContext;
struct IntraRefreshState;

enum SearchFlags : uint32_t {
    SEARCH_HALF_PEL = 1,
    SEARCH_FIRST_MB = 4,
    SEARCH_FOUR_VECTORS = 8,
    SEARCH_PB_PART = 16,
    SEARCH_PB_BIAS = 32,
    SEARCH_HISTOGRAM = 64,
    SEARCH_UMV_EXTENDED = 128, // unrestricted vectors coded in the extended header's form
};

struct SearchControl {
    const uint8_t* reference; // first pixel of the padded reference, or of the reference luma
    uint32_t paddedWidth, paddedHeight; // codedWidth + 2 b, codedHeight + 2 b
    uint32_t border;                    // b, taken from the padded reference
    const uint8_t* current;
    uint32_t sourceStride;
    int32_t xMin, xMax, yMin, yMax; // window, half-pels
    int32_t posX, posY;             // macroblock's top-left in the search reference
    int32_t predX, predY;
    int32_t resultX[4], resultY[4];
    int32_t bestSad[4];
    int32_t zeroSad;
    uint32_t flags;
    uint8_t roundingType;
    IntraRefreshState* intraRefresh;
};

// Made from the context's padded reference and the header form the pictures get; null when an
// allocation fails.
SearchControl* encSearchControlCreate(EncContext* context);
void encSearchControlFree(SearchControl* search);
