// The H.263 picture layer: the plain PTYPE and PLUSPTYPE picture headers (clause 5.1) and the
// Annex L supplemental enhancement information in PSUPP.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct HeaderReadArgs {
    int32_t bitsToSkip;         // dropped before the start code
    int32_t customClockInForce; // selects a 5-bit TRB and, with UFEP 0, ETR
    int32_t scalabilityInForce; // Annex O: selects ELNUM and RLNUM
    int32_t rpsInForce;         // Annex N from an earlier picture: TRPI, TRP and BCI with UFEP 0
    BitsOp skipBits;
    BitsOp getBits;
    BitsOp showBits;
};

struct H263PictureHeader {
    int32_t bitsRead; // bits consumed by this read, the skipped ones included
    int32_t tr;       // TR, with ETR in bits 8 and 9
    int32_t splitScreen;
    int32_t documentCamera;
    int32_t freezeRelease;
    int32_t pictureType; // 0 I, 1 P, 2 improved PB, 3 B, 4 EI, 5 EP; 8 PB of the plain PTYPE
    int32_t plusPtype;
    int32_t cpm;
    int32_t psbi;
    int32_t pquant;
    int32_t pquantBitPosition; // bitsRead just before PQUANT
    int32_t trb;
    int32_t dbquant;
    int32_t width;
    int32_t height;
    int32_t umv;
    int32_t sac;
    int32_t ap;
    int32_t ufep;
    int32_t rpr;
    int32_t rru;
    int32_t roundingType;
    int32_t elnum;
    int32_t trpi;
    int32_t trp;
    int32_t customFormat;
    int32_t aic;
    int32_t df;
    int32_t ss;
    int32_t rps;
    int32_t isd;
    int32_t aiv;
    int32_t mq;
    int32_t parWidth;
    int32_t parHeight;
    int32_t customClock;
    int32_t clockNumerator; // 3003 / 100 without a custom clock
    int32_t clockDenominator;
    int32_t uui; // 1 for the code 1, 0 for 01
    int32_t rectangularSlices;
    int32_t arbitrarySliceOrder;
    int32_t rlnum;
    int32_t rpsMessageMode; // RPSMF - 4
};

// Reads one picture header. Returns 0, 1 when the header is refused (the caller marks the
// status), or -3 when a read failed (running out of data included). status is cleared first.
int h263GetPictureHeader(BitBuffer* br, uint16_t* err, const HeaderReadArgs* args,
                         H263PictureHeader* header, uint32_t* status);

// Source formats 1..5 (sub-QCIF to 16CIF); any other leaves the outputs alone.
void h263FormatToSize(int32_t format, int32_t* width, int32_t* height);

// The collected previous-picture-header repetition (picture message MTYPE 7).
constexpr int kSeiRepetitionBytes = 44;

struct SeiInfo {
    int32_t fullFreeze;
    int32_t snapshot;
    uint32_t snapshotId;   // first data byte least significant
    uint8_t snapshotLevel; // 0xFF when absent
    int32_t layer;         // -1 when absent
    int32_t layerCount;    // 0 when absent
    uint8_t repetition[kSeiRepetitionBytes];
    int32_t repetitionBytes;    // starts at 2
    int32_t repetitionLastBits; // valid bits in the last byte
    int32_t repetitionTruncated;
};

void h263ClearSei(SeiInfo* info);

// One PSUPP function: PEI (0 ends PSUPP, *end = 1), FTYPE, DSIZE and the DSIZE data bytes each
// behind a PEI of 1. Returns 0, 1 (a PEI of 0 inside the data, or the data ran out: status
// DEC_STATUS_DAMAGED) or -3.
int h263GetSeiFunction(BitBuffer* br, uint16_t* err, int32_t* ftype, int32_t* dsize,
                       uint8_t data[15], int32_t* end, uint32_t* status);
// Skips PSUPP octets up to the PEI of 0 that ends them.
int h263SkipPsupp(BitBuffer* br, uint16_t* err, uint32_t* status);
// A function this decoder does not handle: a PLUSPTYPE picture is refused (1, status
// DEC_STATUS_DAMAGED); otherwise the rest of PSUPP is skipped and the SEI ends (*end = 1).
int h263SkipUnsupportedSei(BitBuffer* br, uint16_t* err, int32_t plusPtypeUsed, int32_t* end,
                           uint32_t* status);
// Reads PSUPP after PQUANT (and TRB/DBQUANT) into info. expectedLayerCount is the layer count of
// the earlier pictures, or negative when none is known. Returns 0, 1 (refused) or -3.
int h263GetSei(BitBuffer* br, uint16_t* err, int32_t plusPtypeUsed, int32_t expectedLayerCount,
               SeiInfo* info, uint32_t* status);
