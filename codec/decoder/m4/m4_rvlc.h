// The reversible coefficient codes of MPEG-4 Visual (ISO/IEC 14496-2 Table B-23) for the
// texture of data-partitioned packets with reversible_vlc, read forwards.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

// One block's events from firstIndex (scan order) to the LAST event, written to the 64 raster
// positions through the zigzag scan (every position from firstIndex on that no event reaches is
// 0). intra selects the intra events of the table. 0, 1 damaged (DEC_STATUS_DAMAGED), or -3
// when the bit reader failed (1 when *status already holds a bit).
int tcoefGetM4RvlcBlock(BitBuffer* br, uint16_t* err, int intra, int firstIndex, int32_t* block,
                        uint32_t* status);

// One block read backwards: the events that end at bit position *end, the first of them read
// (the block's last) with LAST set, down to the event before which another block's LAST event
// lies or down to limit; *end moves to the block's first bit. 0, or 1 when no block of at most
// 64 - firstIndex positions ends there above limit. Leaves the read position anywhere.
int tcoefGetM4RvlcBlockBackward(BitBuffer* br, uint32_t* end, uint32_t limit, int intra,
                                int firstIndex, int32_t* block);
