// Everything an encoder is told: one record per encoder context, written by the setters and read
// by the picture coder.
#pragma once

#include "codec/encoder/enc_types.h"

#include <cstdint>

// Slice budget in bits when slices by bits are on; nothing sets it, so it is a fixed default
// of about one QCIF row at moderate quality.
constexpr uint32_t ENC_DEFAULT_BITS_PER_SLICE = 2048;

struct EncParams {
    uint32_t firstTimeStamp;
    uint32_t statisticsTimeStamp;
    uint32_t intraQp;
    uint32_t interQp;
    uint32_t pbDbquant;
    int32_t bitRate; // bits/s; 0 switches rate control off
    float targetFrameRate;
    float sourceFrameRate; // time stamps count in units of 1/sourceFrameRate s
    uint32_t gobHeaderInterval;
    uint8_t slicesByMbCount;
    uint8_t slicesByBits;
    uint32_t mbsPerSlice;
    uint32_t bitsPerSlice;
    uint8_t lumaOnly;
    uint32_t sourceFormat;
    uint32_t codedWidth, codedHeight;
    uint32_t sourceWidth, sourceHeight;
    uint8_t unrestrictedMv;            // Annex D
    uint8_t advancedPrediction;        // Annex F
    uint8_t pbFrames;                  // Annex G
    uint8_t advancedIntraCoding;       // Annex I
    uint8_t deblockingFilter;          // Annex J
    uint8_t referencePictureSelection; // Annex N
    uint8_t modifiedQuantization;      // Annex T
    uint8_t previousHeaderRepetition;  // Annex W
    uint8_t alternateRounding;
    int32_t temporalLevels; // 0..4
    uint32_t levelDivisors[4];
    int32_t videoPacketBits;
    uint8_t dataPartitioning;
    uint8_t reversibleVlc;
    uint8_t govHeaders;
    uint8_t userData[1025];
    uint32_t userDataLength;
    uint16_t timeResolution;
    int32_t fCode;
    uint8_t mpeg4VectorsOutside;
    uint32_t profileLevel;
    uint8_t writeReconstruction;
    uint8_t noLocalQpAdjustment;
    uint8_t extendedHeader;
    int32_t intraPeriod;
    uint8_t intraRefresh;
    uint32_t intraRefreshMbs;
    uint32_t reconFileMode;
    char* reconFileNames[4];
};

// The values after creation; in MPEG-4 mode also the VOL time resolution.
void encParamsDefaults(EncParams* params, bool mpeg4);
