// YUV 4:2:0 to RGB conversion of decoded pictures: 8-bit fixed-palette indexes, 15/16-bit packed
// RGB in a process-wide layout, 24-bit (B, G, R) and 32-bit (B, G, R, 0), top row first. The
// tables are process-wide, built by a counted initialisation and guarded by one lock.
#pragma once

#include <cstdint>

constexpr uint16_t CCVT_ERR_DEPTH = 3005;       // unsupported bit depth
constexpr uint16_t CCVT_ERR_NO_INSTANCE = 3006; // no instance (or no buffer) where one is needed
constexpr uint16_t CCVT_ERR_NO_MEMORY = 3008;

constexpr uint32_t CCVT_FLAG_GREY = 1;

// One converter instance. Only the fixed-palette flag is used: the three words that would hold
// the lookup structures of a caller's own palette are never filled.
struct ColourConverter {
    uint8_t fixedPalette; // 1 when made
    void* paletteNodes;
    void* paletteBlock;
    void* paletteTree;
};

// Optional argument of a conversion: only the changed 16 x 16 macroblocks are converted, the
// others are copied from the previous output (or left alone when it is the destination).
struct CcvtChangeMap {
    uint32_t mbCount;        // macroblocks in the map
    uint32_t changedCount;   // how many of them changed
    const uint8_t* changed;  // a byte per macroblock, raster order, non-zero when changed
    const uint8_t* previous; // the previous output, laid out like the destination
};

// Counted: the first call builds the tables, switches the luminance stretch on with (16, 1.164)
// and takes the MMX choice; the call that balances the last outstanding init releases them.
void ccvtGlobalInit(uint16_t* status);
void ccvtGlobalFree();

ColourConverter* ccvtCreate(uint16_t* status);
void ccvtDestroy(ColourConverter* instance, uint16_t* status);

// The 15/16-bit layout: bits dropped from 8 and shift of each component. Process-wide.
void ccvtSetRgbLayout(int redLoss, int greenLoss, int blueLoss, int redShift, int greenShift,
                      int blueShift);

// on 0: stretch off. Else luma v maps to 0 for v <= low, else min(round((v - low) x scale), 255).
void ccvtSetLuminanceStretch(int on, int low, double scale);

// depth 8, 16 (15- and 16-bit layouts), 24 or 32. Y is strideWidth wide, U and V
// strideWidth / 2; the destination rows are width pixels long. width and height larger than the
// strides are clipped to them.
void ccvtConvert(uint32_t depth, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                 int height, int strideWidth, int strideHeight, uint32_t flags,
                 uint8_t* destination, ColourConverter* instance, const CcvtChangeMap* changes,
                 uint16_t* status);
void ccvtConvertFull(uint32_t depth, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     int width, int height, uint32_t flags, uint8_t* destination,
                     ColourConverter* instance, const CcvtChangeMap* changes, uint16_t* status);
