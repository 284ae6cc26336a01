// Test driver of the decoder's H.263 syntax readers: walks one coded picture from its picture
// start code through its GOB or slice headers and every macroblock header, vector and block,
// without reconstructing pixels, and records what it read. Used by the round-trip tests and the
// syntax fuzzer.
#pragma once

#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/core/h263_picture_setup.h"
#include "codec/decoder/core/h263_segment_decode.h"
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/mb_header.h"

#include <cstdint>
#include <vector>

namespace dectest
{

struct WalkedMb {
    int mb = 0; // address
    bool intraPicture = false;
    IntraMbHeader intra{};
    InterMbHeader inter{};
    int32_t quant = 0;
    int32_t vx[4] = {}, vy[4] = {};    // decoded vectors, tenths
    int32_t levels[6][64] = {};        // as read
    int32_t reconstructed[6][64] = {}; // Annex I: the coefficients after prediction
    int32_t bLevels[6][64] = {};       // B blocks of PB frames
};

struct WalkedPicture {
    int setup = 0; // h263SetupPicture's result
    int sei = 0;
    int result = 0; // first failure of a reader (0: the picture walked to its end)
    uint32_t status = 0;
    H263PictureState state{};
    std::vector<GobHeader> gobs;
    std::vector<SliceHeader> slices;
    std::vector<WalkedMb> mbs;
};

// Walks the picture whose PSC is at the read position. keep: record the macroblocks. The core
// needs a picture store; the picture's frames go back to it.
WalkedPicture walkH263Picture(DecoderCore* core, BitBuffer* br, uint16_t* err, bool keep);

} // namespace dectest
