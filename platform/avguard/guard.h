// Canary bytes behind the buffers that FFmpeg's scalers and resamplers write into. Those
// libraries are not built with the sanitizers, so AddressSanitizer cannot see them write past
// one of our buffers; the canary shows it (a debug build stops at once, tests read the count of
// faults).
#pragma once

#include <cstddef>
#include <cstdint>

namespace avguard
{

// The bytes a guarded buffer keeps behind its usable bytes.
constexpr size_t kCanaryBytes = 64;

// Writes the canary at p (kCanaryBytes of room).
void Arm(uint8_t* p);
// Whether the canary at p is whole; a damaged one is counted (and stops a debug build).
bool Intact(const uint8_t* p);

} // namespace avguard
