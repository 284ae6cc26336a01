// The picture set-up of the H.263 decoder: reads the picture header, refuses what this decoder
// does not decode, keeps the picture-level parameters for the layers below, sizes the stores
// and takes the frame the picture is decoded into; and applies the picture's SEI to the core.
#pragma once

#include "codec/decoder/core/picture_state.h"
#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct DecoderCore;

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
