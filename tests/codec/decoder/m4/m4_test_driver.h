// Feeds an MPEG-4 Visual elementary stream to h263dDecodeFrame, whole (by bytesConsumed) or one
// VOP per call (each VOP with the headers in front of it), and records what the renderer drew.
#pragma once

#include "tests/support/ffmpeg_oracle.h"

#include <cstdint>
#include <vector>

namespace dectest
{

struct M4DrawnPicture {
    mwktest::YuvFrame frame; // cropped to the picture size
    uint32_t time = 0;
    std::vector<uint8_t> mbMap;
};

struct M4Run {
    std::vector<int> results; // one per call
    std::vector<M4DrawnPicture> pictures;
    bool opened = false;
};

// The chunks of a stream: each VOP with the configuration, user data and GOV before it.
std::vector<std::vector<uint8_t>> m4vChunks(const std::vector<uint8_t>& stream);

// The VOPs of a stream through the decoder core itself (no instance, no renderer): each shown
// VOP with its damage flag and QUANT map.
struct M4CoreVop {
    mwktest::YuvFrame frame;
    bool damaged = false;
    std::vector<uint32_t> quantMap;
    // Per macroblock: 0 not coded, 1 inter, 2 intra; four-vector flag; vectors in half samples.
    struct Mb {
        int kind = 3, four = 0;
        int vx[4] = {}, vy[4] = {};
    };
    std::vector<Mb> mbs;
};
std::vector<M4CoreVop> decodeM4Core(const std::vector<uint8_t>& stream, int width, int height);

M4Run decodeM4Whole(const std::vector<uint8_t>& stream, int width, int height);
M4Run decodeM4Chunks(const std::vector<std::vector<uint8_t>>& chunks, int width, int height);

} // namespace dectest
