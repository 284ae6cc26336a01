// The picture-level parameters of the H.263 decoder, kept by the core for the current picture
// and read by every layer below the picture set-up.
#pragma once

#include <cstdint>

// The picture-level parameters the core keeps for the current picture.
struct H263PictureState {
    int32_t tr;
    int32_t trDelta;     // picture clock ticks since the previous picture
    int32_t driverWord3; // kept for the frame driver
    int32_t splitScreen;
    int32_t documentCamera;
    int32_t freezeRelease;
    int32_t pictureType;
    int32_t plusPtype;
    int32_t cpm;
    int32_t psbi;
    int32_t trb;
    int32_t dbquant;
    int32_t width;
    int32_t height;
    int32_t paddedWidth; // rounded up to a multiple of 16
    int32_t paddedHeight;
    int32_t gobCount;
    int32_t lastGobPartial; // the last GOB holds fewer macroblock rows
    int32_t mbsPerGob;
    int32_t mbsInLastGob;
    int32_t mbRowsPerGob; // 1, 2 or 4
    int32_t mbsPerRow;
    int32_t mbaBits; // slice field widths
    int32_t mbaMax;
    int32_t swiBits;
    int32_t swiMax;
    int32_t umv;
    int32_t sac;
    int32_t ap;
    int32_t rpr;
    int32_t rru;
    int32_t roundingType;
    int32_t elnum;
    int32_t customFormat;
    int32_t aic;
    int32_t df;
    int32_t ss;
    int32_t rps;
    int32_t isd;
    int32_t aiv;
    int32_t mq;
    int32_t customClockInForce; // always 0: a custom clock is refused
    int32_t driverWord43;       // kept for the frame driver
    int32_t driverWord44;
    int32_t uui;
    int32_t rectangularSlices;
    int32_t arbitrarySliceOrder;
    int32_t rpsMessageMode;
    int32_t extendedVectors; // umv, ap or df: vectors may point outside, four per macroblock
};
