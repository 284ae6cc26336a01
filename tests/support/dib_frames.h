// Frames as a window surface holds them: ffmpeg's decode of a clip's frame as 0x00RRGGBB pixels.
#pragma once

#include "tests/support/test_util.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mwktest
{

// The first frame of path (after the filter, when one is given) as ffmpeg decodes it: top-down
// 0x00RRGGBB pixels, from its bgr0 output with the unused byte cleared.
std::vector<uint32_t> ffmpegFrameRgb32(const std::string& path, const std::string& filter,
                                       const TempDir& dir);

} // namespace mwktest
