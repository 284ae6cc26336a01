// MPEG-4 Visual stream headers of the decoder (ISO/IEC 14496-2 simple profile): visual object
// sequence, visual object, video object and video object layer (the configuration), user data,
// group of VOP, VOP and video packet headers, and the VOP time on the decoder's 30 Hz clock.
//
// Readers return 0, 1 for damaged data or data that ran out (status bit 0x1000 on running out),
// -2 for a configuration outside the accepted set, -3 when the bit reader failed. err is the bit
// reader's 16-bit error word.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

constexpr uint32_t M4_USER_DATA_MAX = 512;
// Sizes above this are refused: nothing the product plays is larger, and 13-bit fields would
// otherwise ask for pictures of 8191 x 8191.
constexpr int32_t M4_MAX_DIMENSION = 2048;

struct M4Config {
    int32_t profileLevel; // 0 for profile_and_level_indication 8 or no VOS header, 1 for 1
    int32_t priority;
    int32_t videoObjectId;
    int32_t videoObjectLayerId;
    uint8_t randomAccessibleVol;
    int32_t aspectRatioInfo;
    int32_t timeResolution;
    uint8_t fixedVopRate;
    uint32_t fixedVopTimeIncrement;
    int32_t width;
    int32_t height;
    uint8_t resyncMarkerDisable;
    uint8_t dataPartitioned;
    uint8_t reversibleVlc;
    int32_t videoFormat;
    int32_t videoRange;
    int32_t colourPrimaries;
    int32_t transferCharacteristics;
    int32_t matrixCoefficients;
    uint32_t bitRate;
    uint32_t vbvBufferSize;
    uint32_t vbvOccupancy;
    uint8_t userData[M4_USER_DATA_MAX];
    uint32_t userDataLength;
};

struct M4GovHeader {
    uint32_t timeCode; // seconds
    uint8_t closedGov;
    uint8_t brokenLink;
    uint8_t userData[M4_USER_DATA_MAX];
    uint32_t userDataLength;
};

struct M4VopHeaderArgs {
    int32_t timeResolution;
};

struct M4VopHeader {
    uint32_t moduloTimeBase; // count of 1 bits
    uint32_t timeIncrement;
    uint8_t vopCoded;
    int32_t codingType; // 0 I, 1 P
    int32_t roundingType;
    int32_t intraDcVlcThr;
    int32_t quant;
    int32_t fcode; // 1 for I-VOPs
};

struct M4PacketHeaderArgs {
    int32_t timeResolution;
    int32_t mbCount;
    int32_t codingType; // of the VOP: fixes the resync marker's length
    int32_t fcode;
};

struct M4PacketHeader {
    int32_t mbNumber;
    int32_t quant;
    uint8_t hec;
    uint32_t moduloTimeBase;
    uint32_t timeIncrement;
    int32_t codingType;
    int32_t intraDcVlcThr;
    int32_t fcode; // 1 for I-VOPs
};

// Bits of a field that holds 0..n-1, at least 1 (vop_time_increment, macroblock_number).
int m4FieldBits(uint32_t n);

int m4GetVolHeaders(BitBuffer* br, uint16_t* err, M4Config* config, uint32_t* status);
int m4GetUserData(BitBuffer* br, uint16_t* err, uint8_t* buffer, uint32_t* count, uint32_t* status);
int m4GetGovHeader(BitBuffer* br, uint16_t* err, M4GovHeader* gov, uint32_t* status);
int m4GetVopHeader(BitBuffer* br, uint16_t* err, const M4VopHeaderArgs* args, M4VopHeader* header,
                   uint32_t* status);
int m4GetVideoPacketHeader(BitBuffer* br, uint16_t* err, const M4PacketHeaderArgs* args,
                           M4PacketHeader* header, uint32_t* status);

// The timeline of a stream's VOPs. Times are compared as exact stream times (seconds and
// increment); the 30 Hz tick serves TR and display only, since above 30 VOPs/s two VOPs share
// a tick.
struct M4Timeline {
    int64_t seconds = 0;    // accumulated whole seconds of the last usable VOP
    uint32_t increment = 0; // its vop_time_increment
    uint32_t ticks = 0;     // its time in 30 Hz ticks
    uint8_t haveTime = 0;   // a VOP time was stored
};

struct M4VopTime {
    int64_t seconds;
    uint32_t ticks;
};

// The time of a VOP with this modulo_time_base and increment: 0 with *out set; 1 when the time
// does not advance even after adding 1 to 4 seconds for a lost modulo_time_base. Nothing is
// stored; m4StoreVopTime keeps a usable VOP's time.
int m4VopTime(const M4Timeline* line, uint32_t moduloTimeBase, uint32_t increment,
              int32_t resolution, M4VopTime* out);
void m4StoreVopTime(M4Timeline* line, const M4VopTime* time, uint32_t increment);
