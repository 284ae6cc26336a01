// Macroblock decoding of H.263 pictures and the loops over the macroblocks of a GOB or a slice:
// header, vectors, prediction, blocks, and the picture's per-macroblock maps.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/h263/mb_header.h"
#include "codec/decoder/recon/mc_obmc.h"

#include <cstdint>

struct AicPredStore;
struct DecMvStore;
struct H263PictureState;

// The loop's cursor, one per segment.
struct SegmentPosition {
    BitBuffer* br;
    uint16_t* err;
    int32_t mbx, mby;
    const H263PictureState* picture;
    int32_t firstRowFlag;   // the GOB began with a header: its first row sees no row above
    int32_t firstRow;       // the GOB's first macroblock row
    int32_t count;          // macroblocks to decode
    int32_t firstMbOfSlice; // -1 in GOB mode
};

// The macroblock-level state shared along the segments of a picture.
struct SegmentMbState {
    uint8_t* codedMap; // one byte per macroblock: 1 decoded with data
    int32_t decodedCount;
    int32_t quant;
    // Planes of the picture being decoded (stride: the padded width, half of it for chroma),
    // of the B picture of a PB frame, and of the reference the segment predicts from.
    uint8_t *y, *u, *v;
    uint8_t *bY, *bU, *bV;
    const uint8_t *refY, *refU, *refV;
    DecMvStore* mvStore;
    PendingMbStore* pending;
    AicPredStore* aicStore;
    uint32_t* quantMap;
    int32_t tag; // the picture's segment tag in the vector store
    int32_t stop;
    uint32_t status;
    // Macroblocks whose overlapped luma or B block is still pending (address, or -1).
    int32_t pendingP;
    int32_t pendingB;
    uint8_t* reachedMap; // one byte per macroblock: decoded (coded or not), or null
};

// Decode position.count macroblocks from the position (which moves along); 0, or -1 when a
// reader failed. A damaged macroblock sets the stop flag and ends the loop with 0.
int mbDecodeIntraSegment(SegmentPosition* position, SegmentMbState* state, uint32_t* perMbQuant);
int mbDecodeInterSegment(SegmentPosition* position, SegmentMbState* state, uint32_t* perMbQuant);

// The inter macroblock header's reader arguments for the macroblock at address of a picture,
// with the QUANT in force.
InterMbHeaderArgs mbInterHeaderArgs(const H263PictureState& picture, int32_t quant,
                                    int32_t address);

// One macroblock: 0 decoded (or not coded), 1 damaged, -1 failure.
int mbDecodeIntra(SegmentPosition* position, SegmentMbState* state);
int mbDecodeInter(SegmentPosition* position, SegmentMbState* state);

// Finishes what is still pending when a segment ends before its row does: the overlapped luma
// of the last inter macroblock and its B block.
void mbFinishSegment(SegmentPosition* position, SegmentMbState* state);

// H.263 Annex G: BQUANT from DBQUANT and QUANT.
inline int32_t mbBquant(int32_t dbquant, int32_t quant)
{
    const int32_t b = (dbquant + 5) * quant / 4;
    return b > 31 ? 31 : b;
}
