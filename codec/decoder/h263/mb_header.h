// Macroblock-layer header fields of H.263 (and the MPEG-4 Visual fields that share its tables):
// COD, MCBPC, INTRA_MODE, MODB, CBPB, ac_pred_flag, CBPY, DQUANT, MVD and MVDB.
//
// Every reader returns 0 on success, 1 when the code is invalid or a fixed-length read ran out
// of data (DEC_STATUS_DAMAGED is then set in *status), and -3 when the bit reader failed
// otherwise, including a table code whose consumption runs past the end of the data. err is the
// bit reader's 16-bit error word. Motion-vector differences are in tenths of a luma sample.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct IntraMbHeader {
    int32_t cbpc;
    int32_t cbpy;
    uint8_t acPred; // MPEG-4 only
    int32_t quant;
    int32_t intraMode; // Annex I: 0 DC, 1 vertical, 2 horizontal
    int32_t mbType;    // 3 INTRA, 4 INTRA+Q
};

struct IntraMbHeaderArgs {
    int32_t mq;
    int32_t quant;
    int32_t aic;
    uint8_t isMpeg4;
};

struct InterMbHeader {
    int32_t coded;   // 0 when COD is 1
    int32_t mbType;  // 0..5, H.263 Table 9
    int32_t mbClass; // 1 inter, 2 intra
    int32_t cbpc;
    int32_t cbpy;
    int32_t cbpb;
    uint8_t acPred;
    int32_t quant;
    int32_t mvCount; // 0, 1 or 4
    int32_t mvdX[4];
    int32_t mvdY[4];
    int32_t mvdbPresent;
    int32_t mvdbX;
    int32_t mvdbY;
    int32_t intraMode;
    int32_t bPrediction; // improved PB: 0 bidirectional, 1 forward, 2 backward
};

struct InterMbHeaderArgs {
    int32_t pictureType; // 1 P, 2 improved PB, 8 PB (MPEG-4 P-VOPs use 1)
    int32_t plusPtype;
    int32_t umv;
    int32_t fourMvAllowed; // AP, or always for MPEG-4
    int32_t df;
    int32_t mq;
    int32_t customFormat;
    uint8_t isMpeg4;
    int32_t fcode; // MPEG-4 vop_fcode_forward
    int32_t quant;
    int32_t firstMbOfPicture;
    int32_t aic;
};

constexpr int32_t MCBPC_INTRA_STUFFING = 8;
constexpr int32_t MCBPC_INTER_STUFFING = 20;

// MCBPC of an I picture: 0..7, or MCBPC_INTRA_STUFFING.
int vlcGetMcbpcIntra(BitBuffer* br, uint16_t* err, int32_t* mcbpc, uint32_t* status);
// MCBPC of a P picture: 0..24, or MCBPC_INTER_STUFFING. The INTER4V+Q codes (21..24) exist only
// with PLUSPTYPE, four-vector modes and past the picture's first macroblock.
int vlcGetMcbpcInter(BitBuffer* br, uint16_t* err, int32_t plusPtype, int32_t fourMvAllowedOrDf,
                     int32_t firstMb, int32_t* mcbpc, uint32_t* status);
// CBPY in its intra sense (inter macroblocks take 15 minus it).
int vlcGetCbpy(BitBuffer* br, uint16_t* err, int32_t* cbpy, uint32_t* status);
// MVD or MVDB, -160..160.
int vlcGetMvd(BitBuffer* br, uint16_t* err, int32_t* mvd, uint32_t* status);
// The reversible MVD of Annex D with PLUSPTYPE: any multiple of 5 within the bound below.
int vlcGetMvdRvlc(BitBuffer* br, uint16_t* err, int32_t* mvd, uint32_t* status);
// MPEG-4 motion_code and motion_residual.
int vlcGetMvdFcode(BitBuffer* br, uint16_t* err, int32_t fcode, int32_t* mvd, uint32_t* status);
int vlcGetModb(BitBuffer* br, uint16_t* err, int32_t* modb, uint32_t* status);
int vlcGetModbImproved(BitBuffer* br, uint16_t* err, int32_t* modb, uint32_t* status);
// DQUANT applied to *quant.
int vlcGetDquant(BitBuffer* br, uint16_t* err, int32_t mq, int32_t* quant, uint32_t* status);
int vlcGetIntraMode(BitBuffer* br, uint16_t* err, int32_t* mode, uint32_t* status);

// The largest reversible MVD magnitude accepted, in half samples: twice the widest picture plus
// its border. A longer code cannot come from a real picture, and longer sums would overflow.
constexpr int32_t MVD_RVLC_MAX_HALF_SAMPLES = 2 * (2048 + 32);

// Both return 1 also for a header that is well formed but not allowed.
int mbGetIntraHeader(BitBuffer* br, uint16_t* err, const IntraMbHeaderArgs* args,
                     IntraMbHeader* header, uint32_t* status);
int mbGetInterHeader(BitBuffer* br, uint16_t* err, const InterMbHeaderArgs* args,
                     InterMbHeader* header, uint32_t* status);
