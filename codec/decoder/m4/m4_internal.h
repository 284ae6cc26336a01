// What the MPEG-4 Visual VOP layer of the decoder shares between its driver, its packet loop,
// its macroblock decoders and its data-partitioned packet decoders.
#pragma once

#include "codec/common/acdc_pred.h"
#include "codec/decoder/h263/bit_buffer.h"
#include "codec/decoder/m4/m4_headers.h"
#include "codec/decoder/recon/mc_obmc.h"

#include <cstdint>

struct DecoderCore;
struct DecMvStore;

// What a macroblock of the last VOP decoded to, for those who watch the decoder (tests).
struct M4MbTrace {
    int8_t kind; // 0 not coded, 1 inter, 2 intra, 3 lost
    int8_t fourVectors;
    int32_t vx[4], vy[4]; // tenths of a sample
};

// The stream's MPEG-4 state, kept in the decoder core from the configuration on.
struct M4CoreState {
    M4Config config{};
    int32_t mbsPerRow = 0, mbRows = 0, mbCount = 0;
    int32_t paddedWidth = 0, paddedHeight = 0;
    M4Timeline timeline{};
    uint32_t lastGovTime = 0;
    uint8_t haveGov = 0; // the first GOV is taken without the time test
    uint32_t packetTime = 0;
    uint8_t* userData = nullptr; // M4_USER_DATA_MAX bytes, on first use
    uint32_t userDataLength = 0;
    AcdcPredStore acdc{};
    uint8_t* reachedMap = nullptr;
    int32_t reachedMapSize = 0;
    uint32_t vopCounter = 0; // the vector store's picture tag
    int32_t tr = 0;          // the last VOP's TR
    // The VOP header in force (the last one read, or taken from a header extension).
    M4VopHeader vop{};
    uint32_t vopTicks = 0;
    // Exact times (seconds x resolution + increment) of the headers used in this VOP: its own
    // and those of header extensions.
    int32_t usedTimes = 0;
    int64_t usedTime[8] = {};
    M4MbTrace* trace = nullptr; // mbCount entries when set (not owned)
};

// One VOP being decoded.
struct M4VopContext {
    DecoderCore* core;
    M4CoreState* m;
    BitBuffer* br;
    uint16_t* err;
    int32_t codingType, fcode, intraDcVlcThr, roundingType;
    int32_t mbsPerRow, mbCount, stride; // stride: the padded width
    uint8_t *y, *u, *v;
    const uint8_t *refY, *refU, *refV;
    int32_t haveRef;
    int32_t currentMb;   // the next macroblock to decode
    int32_t packetStart; // first macroblock of the packet being decoded
    int32_t quant;
    int32_t prevDamaged;
    int32_t headerLost;
    int32_t tag;
    int32_t rvlc; // texture in the reversible codes
    uint32_t status;
    uint32_t* quantMap;
    uint8_t* codedMap;
    uint8_t* reached;
    PendingMbStore pending;
};

// The marker length used in searches: 16 + fcode bits, fcode at least 1.
inline uint32_t m4MarkerFcode(const M4VopContext* c)
{
    return c->codingType == 1 && c->fcode > 1 ? uint32_t(c->fcode) : 1u;
}

// The context's coding type, fcode, intra DC threshold and rounding from the VOP header in force.
void m4ContextFromVop(M4VopContext* c);

// Labels macroblocks first..end-1 (cut at the VOP's count) as one lost segment; in an I-VOP
// they are lost macroblocks too.
void m4MarkLost(M4VopContext* c, int32_t first, int32_t end);

// A configuration start code (visual object sequence, visual object) after 0..8 stuffing bits,
// which the sync classification does not name; the stuffing in front is consumed.
bool m4ConfigStartAhead(BitBuffer* br);

// Appends user data to the stream's collection, cut at M4_USER_DATA_MAX bytes in all.
void m4AppendUserData(M4CoreState* m, const uint8_t* data, uint32_t length);

// Vector range of an fcode in tenths of a sample: vectors lie in -range..range-5.
inline int32_t m4VectorRange(int32_t fcode)
{
    return 160 * (1 << (fcode > 1 ? fcode - 1 : 0));
}

// The availability of a macroblock's neighbours inside its packet.
struct M4Neighbours {
    int left, top, aboveLeft, aboveRight; // 1: unavailable
};
M4Neighbours m4PacketNeighbours(const M4VopContext* c, int mb);

// One MPEG-4 vector of block 0..3 (0 for a one-vector macroblock): predicted from its
// neighbours, the difference added and wrapped into the fcode's range, stored. err gets the
// vector store's code.
void mvDecodeMpeg4(DecMvStore* s, int dx, int dy, int* vx, int* vy, int block, int fourMv,
                   const M4Neighbours& n, int mbx, int mby, int tag, int range, uint16_t* err);

// The six intra blocks of macroblock mb: DC differences from dcDiff when given (the DC is coded
// apart and was read already), otherwise read here; AC prediction and the predictor store;
// reconstruction into the VOP. 0, 1 damaged, -1 reader failure.
struct M4IntraBlocks {
    int32_t cbpy, cbpc, quant;
    int32_t acPred, dcAsAc;
    const int32_t* dcDiff;                 // six, or null
    int32_t texture;                       // 0: DC only (no coefficients read, no AC prediction)
    const int32_t (*levels)[64] = nullptr; // six blocks read already (raster), or null
};
int blkDecodeM4Intra(M4VopContext* c, int mb, const M4IntraBlocks& b);
// Residual of the coded blocks of an inter macroblock, added to its prediction.
int blkDecodeM4Inter(M4VopContext* c, int mb, int cbpy, int cbpc, int quant);
// Adds the residual of one inter block of macroblock mb from levels read already.
void m4AddInterBlock(M4VopContext* c, int mb, int b, int32_t* levels, int quant);
// Motion-compensated prediction of macroblock mb from the reference with vectors vx, vy.
int m4PredictInter(M4VopContext* c, int mb, const int32_t vx[4], const int32_t vy[4], int fourMv);

// One macroblock of a packet without partitions: 0, 1 damaged, -1 failure.
int m4DecodeMb(M4VopContext* c);

// One data-partitioned packet from c->currentMb: 0, 1 damaged, -1 failure. currentMb moves by
// the packet's count.
int m4DecodeDpIntraPacket(M4VopContext* c);
int m4DecodeDpInterPacket(M4VopContext* c);

// Searches from back bits before the read position for the first resync marker or start code
// (of any kind) that ends after it and stops in front of it: SYNC_M4_RESYNC, SYNC_M4_VOP,
// SYNC_M4_GOV, SYNC_M4_VOS_END, SYNC_M4_VO_VOL for every other start code, or SYNC_NONE at the
// end of the data. A resync marker is never found inside a start code's prefix.
int m4FindBoundary(BitBuffer* br, uint32_t fcode, uint32_t back);

// 1 when a reader result means the packet is damaged rather than the reader broken.
inline int m4ReaderResult(int r, const uint16_t* err)
{
    if (r == 0) return 0;
    if (r > 0) return 1;
    return (*err == 0 || *err == BITS_OUT_OF_DATA) ? 1 : -1;
}
