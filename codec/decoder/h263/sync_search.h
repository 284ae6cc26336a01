// Start-code searches of H.263 (PSC, GBSC, EOS and slice starts) and MPEG-4 Visual (start codes
// and resync markers), with each standard's stuffing rules. None of them reads past the data.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

// Codes of syncCheckH263 and syncNextH263.
inline constexpr int SYNC_NONE = 0;
inline constexpr int SYNC_H263_PSC = 1;
inline constexpr int SYNC_H263_GBSC = 2; // also a slice start code
inline constexpr int SYNC_H263_EOS = 4;
inline constexpr int SYNC_STUFFING_TO_END = 12;

// Codes of the MPEG-4 searches.
inline constexpr int SYNC_M4_RESYNC = 5;
inline constexpr int SYNC_M4_VOP = 6;
inline constexpr int SYNC_M4_GOV = 7;
inline constexpr int SYNC_M4_USER_DATA = 8;
inline constexpr int SYNC_M4_VOS_END = 9;
inline constexpr int SYNC_M4_VO_VOL = 10;
inline constexpr int SYNC_M4_STUFFING = 11;

// Classifies the code at the read position after 0..7 zero stuffing bits, without consuming.
// stuffingBits (may be null) gets the zero bits in front of the code, or the bits of stuffing
// that run to the end of the data.
int syncCheckH263(BitBuffer* buffer, uint32_t* stuffingBits, uint16_t* status);

// Searches forward and stops in front of the next PSC, GBSC or EOS.
int syncNextH263(BitBuffer* buffer, uint16_t* status);

// Search after a lost segment that began at bit position segmentStart. A segment that began
// with a start code is searched from 17 bits after it, so that code is never found again; one
// without (the first slice of a picture) from segmentStart itself, or from the start of the data
// when fewer than 17 bits come before it.
int syncRescanH263(BitBuffer* buffer, uint32_t segmentStart, bool segmentHasStartCode,
                   uint16_t* status);

// MPEG-4 classify with 0..8 stuffing bits; consumes the stuffing in front of a found code.
int syncCheckM4(BitBuffer* buffer, uint32_t fcode, uint16_t* status);

// Searches forward for a GOV or VOP start, the end of the sequence or (fcode > 0) a resync
// marker, and stops in front of it.
int syncNextM4(BitBuffer* buffer, uint32_t fcode, uint16_t* status);

// Steps back n bits (32 when n is negative, never before the start) and searches forward for the
// first code that ends after the position it was called at.
int syncFindM4Around(BitBuffer* buffer, int32_t n, uint32_t fcode, uint16_t* status);

// 1 when the next 32 bits are a GOV start, a VOP start or the end of the sequence.
int syncIsM4GovVopEnd(BitBuffer* buffer, uint16_t* status);

// Steps back over the stuffing (a zero and up to seven ones) that ends at the read position.
int syncBackToStuffing(BitBuffer* buffer, uint16_t* status);
