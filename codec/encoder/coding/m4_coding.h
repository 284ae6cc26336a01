// The encoder's MPEG-4 Visual mode: the intra and inter VOP loops with their video packets and
// data partitions, and the coding of one macroblock through the MPEG-4 syntax writer.
#pragma once

#include <cstdint>

struct EncContext;

// The VOP loops; 0, 1 when a buffer is missing, -1 when a write fails. The intra loop starts
// with a group-of-VOP header when those are asked for (every intra VOP but the first).
int encM4IntraPicture(EncContext* context);
int encM4InterPicture(EncContext* context);

// One macroblock of an intra VOP at quantiser qp; k counts the macroblocks before it in its
// video packet. 0, -1 when a write fails.
int encM4IntraPictureMb(EncContext* context, uint32_t mbIndex, uint32_t k, uint32_t qp);

// One macroblock of a P-VOP with the search's mode and vectors (arguments as
// encInterPictureMbs).
int encM4InterPictureMb(EncContext* context, uint32_t mbIndex, uint32_t k, uint32_t* previousQp,
                        uint32_t qp, int mode, const int32_t* vectorsX, const int32_t* vectorsY,
                        const int32_t* differencesX, const int32_t* differencesY,
                        uint8_t** mbAddress, uint32_t* codedInSegment);
