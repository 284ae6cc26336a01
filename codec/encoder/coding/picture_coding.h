// Picture-level control of the encoder: intra or inter, the reference under temporal levels,
// fitting the source to the coded size, and the H.263 intra and inter picture loops with their
// GOB and slice segmentation (the MPEG-4 VOP loops are m4_coding's).
#pragma once

#include <cstdint>

struct EncContext;

constexpr int ENC_PICTURE_STATISTICS = 99; // the statistics were printed after this picture

// 0 coded, 1 allocation failure, -1 write failure, ENC_PICTURE_STATISTICS. `nextTimeStamp`
// gets 0 after every coded picture but the statistics picture.
int encEncodePicture(EncContext* context, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     uint32_t timeStamp, uint32_t* nextTimeStamp);
int encIntraPicture(EncContext* context);
int encInterPicture(EncContext* context);

// Copies a source picture into coded-size planes, repeating its last column and row.
void encFitSource(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* destY,
                  uint8_t* destU, uint8_t* destV, uint32_t sourceWidth, uint32_t sourceHeight,
                  uint32_t codedWidth, uint32_t codedHeight);
