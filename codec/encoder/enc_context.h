// The encoder context: everything one encoder instance owns, how its own buffers are sized, made
// and freed, and the picture geometry derived from the picture format. Making and destroying a
// whole encoder, with the records of the modules above, is enc_instance's.
#pragma once

#include "codec/encoder/bitstream/bitstream.h"
#include "codec/encoder/bitstream/pic_header_state.h"
#include "codec/encoder/enc_params.h"
#include "codec/encoder/frame_store.h"
#include "codec/encoder/kernel_table.h"

#include <cstdint>

struct MvStore;
struct AcdcPredStore;
struct SearchControl;
struct RateControlState;
struct EncStatistics;

// A plane allocated with 7 spare bytes and used from its first 8-aligned address.
struct EncPlane {
    uint8_t* data;
    uint8_t* raw;
};

struct EncFrameSet {
    EncPlane y, u, v;
};

// A copy of the last picture header for the previous-header repetition message.
struct SavedHeader {
    uint32_t byteCount;
    uint32_t bitCount;
    uint32_t lastBits; // header bits in the last byte, 1..7; 0 when the header ends on a byte
    uint8_t bytes[20];
};

struct EncWriterHolder {
    EncBitWriter* writer;
};

struct EncContext {
    EncFrameSet source;   // fitted source; with an unfitted source the caller's planes are used
    EncFrameSet recon;    // the picture being coded is reconstructed here
    EncFrameSet bPicture; // B part of PB frames
    EncFrameSet reference;
    // Padded luma reference of (codedWidth + 2 b) x (codedHeight + 2 b); b is fixed when the
    // plane is made and every user (padding, search, clamps) takes it from paddedBorder.
    EncPlane paddedPlane;
    uint32_t paddedBorder;

    uint32_t timeStamp;
    uint32_t mbCount;
    uint8_t splitScreen;
    uint8_t documentCamera;
    EncParams* params;
    uint8_t* curY;
    uint8_t* curU;
    uint8_t* curV;
    int8_t* levelBytes; // 6 x 64
    int32_t* levelInts; // 6 x 64
    int32_t* residual;  // 384: four luma blocks, then U, then V
    uint32_t temporalReference;
    uint32_t tsDelta;
    uint32_t interQpNow;
    uint32_t intraQpNow;
    uint8_t pictureType; // 0 intra, 1 inter
    uint8_t pbPicture;
    uint32_t trb;
    int16_t modbKind;
    uint32_t dbquant;
    uint8_t* pbMbBuffer; // 504 bytes per macroblock, PB frames only
    uint32_t lastIntraTimeStamp;
    uint32_t gfid;
    uint8_t umvPlain; // unrestricted vectors on: selects the MVD wrap rule

    uint32_t gobCount;
    uint32_t gobNumber;
    uint32_t lastGobShort;
    uint32_t mbsPerGob;
    uint32_t mbsInLastGob;
    uint32_t mbRowsPerGob;
    uint32_t mbsPerRow;
    uint32_t mbRows;
    uint32_t blocksPerRow;

    MvStore* mvStore;
    SearchControl* searchControl;
    RateControlState* rateControl; // null without rate control
    float qpMean;
    uint8_t paddedRef;
    uint8_t wideBorder;
    uint32_t codedPictures;
    EncBitstream* bitstream;
    EncWriterHolder* writerHolder;
    void* reconFiles;
    uint8_t fitSource;
    uint32_t mbModeCounts[4];
    EncStatistics* statistics;
    uint8_t mpeg4;
    uint32_t roundingType;
    uint32_t lastSeconds, secondsDelta, timeIncrement;
    uint32_t aicMode;    // 0 DC, 2 vertical, 3 horizontal
    uint32_t dquantKind; // 2: two-bit Annex T code, else the escape with a 5-bit QUANT
    uint8_t* presetHeaders;
    uint32_t presetHeadersLength;
    uint32_t dcVlcThreshold;
    uint32_t fCode;
    AcdcPredStore* acdcStore;
    EncBitWriter* partitionWriters[3];
    uint8_t* mbMode; // per macroblock; 2 intra
    uint32_t* mbQuant;
    uint32_t* mbChromaQuant;
    EncFrameStore frameStore;
    uint32_t temporalLevel;
    uint8_t hasMmx;
    KernelTable kernels;
    SavedHeader savedHeaders[2];    // current, previous
    PicHeaderState headerStates[2]; // current, previous
    uint32_t gfidHistory[2];        // previous picture, the one before; 100: none
    uint32_t sceneChangeDetection;
    float snrY, snrU, snrV;
};

// Geometry from sourceFormat, then the source, reconstruction and reference sets and the
// per-macroblock arrays. 1, or 0 on a failed allocation (the context is then only fit to be
// destroyed).
int encFramesAlloc(EncContext* context);
void encFramesFree(EncContext* context);

// The picture-header form that a picture gets with the current settings: 1 for the extended
// (PLUSPTYPE) form. The picture header writer makes the same decision at every picture.
int encExtendedHeaderDecision(const EncContext* context);

// The padded reference; its border is chosen here, once, from the header form the pictures get.
int encPaddedRefAlloc(EncContext* context);
int encPaddedRefAllocM4(EncContext* context);
void encPaddedRefFree(EncContext* context);
// The border the padded reference needs under the current settings (0: none).
uint32_t encPaddedBorderNeeded(const EncContext* context);

int encPbBuffersAlloc(EncContext* context);
void encPbBuffersFree(EncContext* context);

int encMvStoreCreate(EncContext* context);
void encMvStoreFree(EncContext* context);

// The MPEG-4 mode's AC/DC predictor store for mbsPerRow macroblocks per row.
int encAcdcStoreCreate(EncContext* context);
void encAcdcStoreFree(EncContext* context);

int encFrameStoreSetup(EncContext* context, int pictureCount);
void encFrameStoreRelease(EncContext* context);

// The three data-partition writers of the MPEG-4 mode, each able to hold a whole picture, made
// when data partitioning is on (freed otherwise). 1, or 0 when an allocation fails.
int encPartitionWritersAlloc(EncContext* context);
void encPartitionWritersFree(EncContext* context);

// The MPEG-4 f_code that the parameters ask for, kept to what the VOP header can carry (1..7).
uint32_t encM4FCode(const EncParams* params);

// The temporal level of a time stamp: the first level whose divisor divides its distance from
// the last intra picture; a distance that none divides counts as the top level, so a level never
// indexes the frame store past its end. 0 without levels.
uint32_t encTemporalLevel(const EncContext* context, uint32_t timeStamp);

// Padded reference luma width and height (the plane's own size; 0 without one).
inline uint32_t encPaddedWidth(const EncContext* c)
{
    return c->paddedRef ? c->params->codedWidth + 2 * c->paddedBorder : 0;
}
inline uint32_t encPaddedHeight(const EncContext* c)
{
    return c->paddedRef ? c->params->codedHeight + 2 * c->paddedBorder : 0;
}
