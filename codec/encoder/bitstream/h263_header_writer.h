// The picture layer and the segment headers of H.263 pictures: the plain or extended
// (PLUSPTYPE) picture header, the picture-layer supplemental messages, GOB and slice headers,
// and the zero stuffing before a start code. Every function returns -1 as soon as a write
// fails, with the bits already written left in the buffer.
#pragma once

#include <cstdint>

struct EncContext;
struct EncBitstream;
struct SavedHeader;

// The whole picture layer up to and including the final PEI bit; 0 on success. Decides the
// header form and the GFID of the picture. PB frames cannot be signalled in the extended form
// and are refused there (-1, nothing written).
int h263PutPictureHeader(EncContext* context);
int h263PutPtype(EncContext* context);     // 8 (extended form) or 13 (plain form)
int h263PutPlusPtype(EncContext* context); // UFEP, OPPTYPE, MPPTYPE: 30
// The previous-picture-header repetition message from the previous SavedHeader, without the
// PEI bit after its last byte; lastByte receives the last data byte written.
int h263PutSupplemental(EncContext* context, uint8_t* lastByte);
int h263PutAlign(EncBitstream* bitstream); // 0 bits to the next byte boundary: 0..7
// GOB header for gobNumber; 29, or 0 without writing anything for GOB 0.
int h263PutGobHeader(EncContext* context, uint32_t gquant);
// Slice header; its length in bits.
int h263PutSliceHeader(EncContext* context, uint32_t mba, uint32_t squant, uint32_t swi,
                       int firstInPicture);

void savedHeaderClear(SavedHeader* record);
void savedHeaderStore(EncContext* context, uint32_t startByte, uint32_t startBits, uint32_t endByte,
                      uint32_t endBits, uint8_t lastByte);

// Field widths of the slice header: MBA by macroblock count, SWI by coded width.
int h263MbaBits(uint32_t mbCount);
int h263SwiBits(uint32_t codedWidth);
