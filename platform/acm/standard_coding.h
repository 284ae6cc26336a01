// The sample arithmetic of the two standard formats the ACM stand-in decodes itself, G.711 A-law
// and IMA ADPCM. The engine's own A-law and IMA codecs (engine/codecs) use the same arithmetic,
// and this is its one copy: it lives here, in the platform layer, because that is the lowest
// layer both users reach (the engine may include the platform, never the other way round), so
// the stand-in and the engine's codecs cannot drift apart.
#pragma once

#include <array>
#include <cstdint>

namespace acm
{

// G.711 A-law decoding of a code: even bits inverted on the line, 3-bit segment, 4-bit step.
constexpr int16_t alawToLinear(uint8_t code)
{
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return int16_t((a & 0x80) ? t : -t);
}

constexpr int kImaMaxIndex = 88;

constexpr std::array<int32_t, kImaMaxIndex + 1> kImaStep = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The step index change for a 4-bit code's magnitude (its low 3 bits).
constexpr std::array<int, 8> kImaIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

// The signed predictor change that a 4-bit code stands for at a step size: the shift sum, each
// shift truncating.
constexpr int32_t imaDifference(int32_t step, int code)
{
    int32_t d = step >> 3;
    if (code & 4) d += step;
    if (code & 2) d += step >> 1;
    if (code & 1) d += step >> 2;
    return (code & 8) ? -d : d;
}

} // namespace acm
