#include "tests/support/dib_frames.h"

#include <cstring>

namespace mwktest
{

std::vector<uint32_t> ffmpegFrameRgb32(const std::string& path, const std::string& filter,
                                       const TempDir& dir)
{
    const std::string out = dir.file("frame.bgr0");
    runFfmpeg("-i " + shellQuote(path) + (filter.empty() ? "" : " -vf " + filter) +
              " -frames:v 1 -f rawvideo -pix_fmt bgr0 " + shellQuote(out));
    const std::vector<uint8_t> raw = readFile(out);
    std::vector<uint32_t> px(raw.size() / 4);
    std::memcpy(px.data(), raw.data(), px.size() * 4);
    for (uint32_t& p : px) p &= 0x00FFFFFFu; // ffmpeg fills the unused byte
    return px;
}

} // namespace mwktest
