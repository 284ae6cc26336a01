// The MPEG-4 Visual (ISO/IEC 14496-2 simple profile) syntax of the encoder's MPEG-4 mode:
// sequence, VOP, GOV and video packet headers, data partitions, macroblock headers, vectors and
// texture. Every writer returns -1 as soon as a write fails.
#pragma once

#include <cstdint>

struct EncContext;
struct EncBitstream;

// Scan directions of m4PutTexture.
enum M4ScanDirection : int {
    M4_SCAN_ZIGZAG = 0,
    M4_SCAN_ALT_VERTICAL = 1,
    M4_SCAN_ALT_HORIZONTAL = 2,
};

// Escape prefixes of m4PutVlcIntra and m4PutVlcInter.
enum M4EscapeMode : int {
    M4_ESC_NONE = 0,
    M4_ESC_RUN = 1,   // the prefix of escape mode 2
    M4_ESC_LEVEL = 2, // the prefix of escape mode 1
};

// Visual object sequence, visual object, video object and layer headers, user data; 0.
int m4PutVolHeaders(EncContext* context);
int m4PutVopHeader(EncContext* context);
int m4PutGovHeader(EncContext* context);
int m4PutVideoPacketHeader(EncContext* context, uint32_t mbNumber, int headerExtension,
                           uint32_t quant);
// Appends the three partitions to the main stream with the DC or motion marker between the
// first and the second; 0.
int m4PutPartitions(EncContext* context);

// not_coded, MCBPC, ac_pred_flag, CBPY and dquant (-2..2). The bits written, or -2 for a
// dquant the syntax cannot carry (the fields before it are then written).
int m4PutMbHeader(EncContext* context, int mbType, int notCoded, uint32_t cbp, int dquant,
                  int acPredFlag);
// The same fields into the partitions.
int m4PutMbHeaderDp(EncContext* context, int mbType, int notCoded, uint32_t cbp, int dquant,
                    int acPredFlag);

// One vector, or four with MVS_FOUR_VECTORS in flags; differences in half-pels, wrapped into
// -range..range-1 (range = 32 x 2^(fCode-1)). The bits written.
int m4PutMvs(EncContext* context, int flags, const int32_t* mvdX, const int32_t* mvdY, int range,
             int partitioned);

// The six blocks of a macroblock from 6 x 64 levels in raster order: intra DC differences
// (unless dcAsAc), then the coded blocks in each block's scan direction, with the reversible
// codes when they are on (reversibleVlc with dataPartitioning). 0.
int m4PutTexture(EncContext* context, const int32_t* levels, int mbType, const int32_t* dcDiff,
                 uint32_t cbp, int dcAsAc, const int* direction, int partitioned);

// dct_dc_size, dct_dc_differential and the marker above size 8; its bits, or -1 for a
// difference of 13 bits or more.
int m4PutIntraDc(EncBitstream* bitstream, int difference, int luma);

// One block's events in `scan` order from position 0 (dcAsAc) or 1; the bits written.
int m4PutBlockVlc(EncBitstream* bitstream, int mbType, const int32_t* levels, int block, int dcAsAc,
                  const uint8_t* scan);

// The same with Table B-23; an event beyond the table is escaped with 30 bits.
int m4PutBlockRvlc(EncBitstream* bitstream, int mbType, const int32_t* levels, int block,
                   int dcAsAc, const uint8_t* scan);

// The reversible code of one event without its sign; its bits, or 0 (nothing written) when the
// table has no code.
int m4PutRvlcIntra(EncBitstream* bitstream, int run, int level, int last);
int m4PutRvlcInter(EncBitstream* bitstream, int run, int level, int last);

// The table code of one event without its sign, after an escape prefix (M4EscapeMode); the bits
// written, or 0 (nothing written) when the table has no code.
int m4PutVlcIntra(EncBitstream* bitstream, int run, int level, int last, int mode);
int m4PutVlcInter(EncBitstream* bitstream, int run, int level, int last, int mode);

// next_start_code stuffing: a 0, then 1s to the byte boundary; its bits.
int m4PutStuffing(EncBitstream* bitstream);
// The end of the visual object sequence, 0x000001B1; 32.
int m4PutEndCode(EncBitstream* bitstream);
