#include "platform/avguard/guard.h"

#include "platform/avguard/guard_test_hooks.h"

#include <atomic>
#include <cassert>
#include <cstring>

namespace avguard
{
namespace
{

std::atomic<uint64_t> g_faults{0};

// Not a value a picture or sound is likely to leave behind by chance: a byte pattern that is
// neither a run nor a ramp.
constexpr uint8_t kPattern[8] = {0xA5, 0x3C, 0xE1, 0x5A, 0x96, 0x0F, 0xC3, 0x69};

} // namespace

void Arm(uint8_t* p)
{
    for (size_t i = 0; i < kCanaryBytes; i += sizeof kPattern)
        std::memcpy(p + i, kPattern, sizeof kPattern);
}

bool Intact(const uint8_t* p)
{
    for (size_t i = 0; i < kCanaryBytes; i += sizeof kPattern) {
        if (std::memcmp(p + i, kPattern, sizeof kPattern) != 0) {
            ++g_faults;
            assert(!"an FFmpeg library wrote past the end of its output buffer");
            return false;
        }
    }
    return true;
}

uint64_t CanaryFaults()
{
    return g_faults.load();
}

} // namespace avguard
