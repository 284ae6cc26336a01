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

// The worker threads that prepare the planned pictures ahead of the coder in the conversions
// started from now on; 0 prepares them on the converter's own thread, one by one, and a negative
// count restores the product's.
void SetPreparingWorkers(int workers);

// Whether the converters run the audio road beside the video step where they can (true, the
// default) or only at its place after it, the reference for what the early run must give.
void RunAudioBesideVideo(bool on);

// How many decoders of their own the standard road's reader runs on the planned frames where
// every frame is a key frame, from now on: 0 leaves them to the reading thread's decoder; below
// 0, as many as the cores allow (the default).
void SetApartDecoders(int count);

} // namespace converttest
