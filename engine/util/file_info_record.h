// The engine's clip description, filled by every converter and player and copied into the API's
// record. Every field starts at zero, so a describer that leaves a stream's fields alone never
// hands on stale or uninitialised values.
#pragma once

#include <cstdint>

struct FileInfoRecord {
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0; // always positive
    uint32_t fileSize = 0;
    uint32_t duration = 0; // ms
    uint32_t audioSampleRate = 0;
    uint16_t audioChannels = 0;
    char videoCodecName[128] = {};
    char audioCodecName[34] = {};
    double frameRate = 0;
    uint32_t audioFormat = 0; // FORMAT_ codes
    uint32_t videoFormat = 0;
};
