// The codes and records of the enc… interface that a caller fills and the encoder's own
// parameters use too: picture formats, the picture handed in, the output buffer.
#pragma once

#include <cstdint>

// The picture formats of encSetPictureFormat.
enum EncSourceFormat : uint32_t {
    ENC_FORMAT_SQCIF = 1, // 128 x 96
    ENC_FORMAT_QCIF = 2,  // 176 x 144
    ENC_FORMAT_CIF = 3,   // 352 x 288
    ENC_FORMAT_4CIF = 4,  // 704 x 576
    ENC_FORMAT_16CIF = 5, // 1408 x 1152
    ENC_FORMAT_CUSTOM = 6,
};

// One picture handed in: planes of sourceWidth x sourceHeight luma bytes and half width x half
// height bytes per chroma plane, rows packed without gaps.
struct EncInputFrame {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint32_t intra; // out: 1 when the picture was coded as an intra picture
};

struct EncOutputBuffer {
    uint8_t* data;
    uint32_t size; // in: capacity in bytes; out: bytes of the coded picture (0 after a failure)
};
