// Test driver of the encoder API: codes a clip through the enc functions in the engine's call
// order and keeps, per picture, the coded bytes, our reconstruction (cropped to the source
// size), the intra flag, the temporal level and the macroblock decisions.
#pragma once

#include "codec/encoder/coding/picture_steps.h"
#include "codec/encoder/enc_api.h"
#include "tests/support/ffmpeg_oracle.h"

#include <cstdint>
#include <vector>

struct RunConfig {
    uint32_t format = ENC_FORMAT_SQCIF; // 6 for custom sizes
    int width = 128, height = 96;
    uint32_t qp = 10;
    uint32_t intraPeriod = 300; // time-stamp ticks of 1/30 s
    uint32_t tick = 3;          // time-stamp step between pictures
    float targetRate = 10.0f;
    int32_t bitRate = 0;
    uint8_t options[6] = {0, 0, 0, 0, 0, 0}; // UMV, AP, AIC, DF, RPS, MQ
    uint32_t gobInterval = 0;
    int32_t levels = 0;
    uint32_t divisors[4] = {0, 0, 0, 0};
    bool sceneChange = false;
    bool mpeg4 = false; // MPEG-4 Visual in place of H.263
    // Settings no setter reaches, written into the parameters directly.
    bool slicesByBits = false;
    uint32_t bitsPerSlice = 0;
};

struct RunResult {
    bool ok = false;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<mwktest::YuvFrame> recon;
    std::vector<bool> intra;
    std::vector<uint32_t> level;
    std::vector<std::vector<EncMbTrace>> traces; // empty for intra pictures
    // Each macroblock's quantiser, where the encoder keeps that map (deblocking filter or
    // advanced intra coding); else empty.
    std::vector<std::vector<uint32_t>> quant;
    uint32_t mbsPerRow = 0;
};

// Sets the encoder up in the engine's order (source rate 30, quantisers, GOB interval, format,
// scene change, options, levels, intra period, bit rate, target rate).
EncContext* openEncoder(const RunConfig& config);
RunResult encodeClip(const RunConfig& config, const std::vector<mwktest::YuvFrame>& clip);
