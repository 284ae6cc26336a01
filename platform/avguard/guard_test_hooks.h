// Test-only: what the canaries behind FFmpeg's output buffers have seen.
#pragma once

#include <cstdint>

namespace avguard
{

// Damaged canaries found since the start of the process.
uint64_t CanaryFaults();

} // namespace avguard
