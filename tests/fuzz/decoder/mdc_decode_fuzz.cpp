// Frames into the decode-to-RGB API with an output buffer of exactly the opened bitmap size.
// Input: one byte choosing the size and depth, then frames, each a 16-bit little-endian length
// and that many bytes (a length past the end takes what is left).
#include "codec/decoder/api/mdc_api.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
struct Size {
    uint32_t width, height;
};
constexpr Size kSizes[] = {{100, 84}, {116, 96}, {176, 144}, {128, 96}, {108, 80}, {112, 80}};
constexpr uint32_t kDepths[] = {24, 16, 32, 8};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const bool loaded = mdcLoad(nullptr, nullptr) == 0;
    if (!loaded) return 0;
    const Size s = kSizes[data[0] % 6];
    const uint32_t depth = kDepths[(data[0] >> 3) % 4];
    DecoderOpenParams p = decEngineOpenParams(s.width, s.height);
    MdcHandle* h = mdcOpen(&p, depth);
    if (!h) return 0;
    std::vector<uint8_t> out(size_t(s.width) * s.height * (depth / 8));
    std::vector<uint8_t> outB(out.size());
    size_t at = 1;
    for (int frames = 0; at < size && frames < 64; ++frames) {
        size_t n = size - at;
        if (n >= 2) {
            n = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            at += 2;
        }
        // A copy of exactly the frame's bytes, so any read past it shows.
        std::vector<uint8_t> frame(data + at, data + at + n);
        uint32_t time = 0, timeB = 0, consumed = 0;
        mdcDecodeFrame(h, frame.data(), uint32_t(frame.size()), out.data(), &time, outB.data(),
                       &timeB, &consumed);
        at += n;
    }
    mdcClose(h);
    return 0;
}
