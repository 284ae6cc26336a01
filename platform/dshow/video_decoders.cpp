/*
 * Keeps one process-wide map from FOURCC to decoder factory, with a single mutex held around each
 * lookup and change.
 */
#include "platform/dshow/video_decoders.h"

#include <map>
#include <mutex>

namespace dshow
{
namespace
{

std::mutex g_lock;

std::map<uint32_t, VideoDecoderFactory>& Factories()
{
    static std::map<uint32_t, VideoDecoderFactory> factories;
    return factories;
}

} // namespace

void RegisterVideoDecoder(uint32_t fourcc, VideoDecoderFactory factory)
{
    std::lock_guard lock(g_lock);
    if (factory)
        Factories()[fourcc] = factory;
    else
        Factories().erase(fourcc);
}

bool HasVideoDecoder(uint32_t fourcc)
{
    std::lock_guard lock(g_lock);
    return Factories().count(fourcc) != 0;
}

std::unique_ptr<ExternalVideoDecoder> MakeVideoDecoder(uint32_t fourcc)
{
    // The pointer is copied out under the lock and called after its release, so a factory may
    // itself use this registry without deadlocking on the non-recursive mutex.
    VideoDecoderFactory factory = nullptr;
    {
        std::lock_guard lock(g_lock);
        const auto it = Factories().find(fourcc);
        if (it != Factories().end()) factory = it->second;
    }
    return factory ? factory() : nullptr;
}

} // namespace dshow
