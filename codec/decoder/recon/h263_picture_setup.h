// The picture set-up of the H.263 decoder: reads the picture header, refuses what this decoder
// does not decode, keeps the picture-level parameters for the layers below, sizes the stores
// and takes the frame the picture is decoded into; and applies the picture's SEI to the core.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct DecoderCore;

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

struct SetupMode {
    int32_t bitsToSkip;
    int32_t decode;
};

struct SetupOutput {
    int32_t pquant;
    int32_t trp; // of the picture, or -1
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint8_t* bY; // the B picture of a PB frame
    uint8_t* bU;
    uint8_t* bV;
};

// Result codes of h263SetupPicture.
constexpr int SETUP_READY = 0;
constexpr int SETUP_REFUSED = 1;       // status DEC_STATUS_DAMAGED: the picture cannot be decoded
constexpr int SETUP_NO_REFERENCE = -2; // an inter picture before any picture
constexpr int SETUP_NEW_SIZE = -3;     // an intra picture of another size: the driver rebuilds
constexpr int SETUP_FAILED = -1;       // out of memory, no frame, a reader or store failure

// Reads the picture header at the read position (after mode->bitsToSkip bits) and prepares the
// picture. With mode->decode 0 it returns -1 and changes nothing.
int h263SetupPicture(const SetupMode* mode, DecoderCore* core, BitBuffer* br, uint16_t* err,
                     SetupOutput* out, uint32_t* status);

// Reads the PSUPP of the picture just set up and applies it to the core: 0, 1 (refused: status
// DEC_STATUS_DAMAGED) or -1 (the reader failed).
int h263ApplySei(DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t* status);

// The GOB geometry of a picture height: rows per GOB, GOB count and the last GOB.
void h263GobGeometry(H263PictureState* state);
