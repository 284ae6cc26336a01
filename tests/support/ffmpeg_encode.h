// libavcodec's H.263 encoder and decoder as references beside ours, in the same process: one
// thread, a fixed quantiser, the same raw pictures or the same packets in.
#pragma once

#include "tests/support/ffmpeg_oracle.h"

#include <cstdint>
#include <vector>

struct SwsContext;

namespace mwktest
{

struct FfmpegEncoded {
    std::vector<std::vector<uint8_t>> packets; // one per picture; empty on failure
};

// Codes the frames (a standard H.263 size) with quantiser qscale and an intra picture every
// `gop` pictures.
FfmpegEncoded ffmpegEncodeH263(const std::vector<YuvFrame>& frames, int qscale, int gop);

// Packets each followed by libavcodec's input padding, made once, so that a timed decode copies
// nothing.
struct PaddedPackets {
    std::vector<std::vector<uint8_t>> data; // each packet, then its padding
    std::vector<int> sizes;                 // the packets' own sizes
};
PaddedPackets padPackets(const std::vector<std::vector<uint8_t>>& packets);

// libavcodec's H.263 decoder on one thread over the packets: opened, every packet sent and every
// picture received (and, with toBgr, converted by it into bgr), then closed. False when the
// decoder refuses a packet.
bool lavcDecodeH263(const PaddedPackets& packets, SwsContext* toBgr = nullptr,
                    uint8_t* bgr = nullptr);

} // namespace mwktest
