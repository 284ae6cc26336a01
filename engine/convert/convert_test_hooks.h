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

// Whether the converters run the audio road beside the video step where they can (true, the
// default) or only at its place after it, the reference for what the early run must give.
void RunAudioBesideVideo(bool on);

} // namespace converttest
