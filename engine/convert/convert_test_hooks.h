// Test hooks of the converters. Only tests include this header; nothing in the product calls
// these.
#pragma once

#include <cstdint>
#include <vector>

namespace converttest
{

// Called with the frame times (ms) a converter wrote to its frame-times file, just before the
// file is deleted; null stops it.
using FrameTimesObserver = void (*)(const std::vector<uint32_t>& times);
void ObserveFrameTimes(FrameTimesObserver observer);

// How many decoders of their own decode the standard converter's planned frames where every
// frame is a key frame, from now on: 0 leaves them to the reading thread's decoder; below 0, as
// many as the cores allow (the default).
void SetApartDecoders(int count);

} // namespace converttest
