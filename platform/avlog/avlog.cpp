#include "platform/avlog/avlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace avlog
{
namespace
{

std::atomic<Sink> g_sink{nullptr};
std::once_flag g_routed;

bool Asked()
{
    const char* v = std::getenv("MWK_FFMPEG_LOG");
    return v && std::strcmp(v, "1") == 0;
}

void Callback(void* object, int level, const char* format, va_list args)
{
    if (level > av_log_get_level()) return;
    const Sink sink = g_sink.load(std::memory_order_relaxed);
    const bool asked = Asked();
    if (!sink && !asked) return;
    char line[1024];
    int prefix = 1; // per call, so that lines of several threads do not share the state
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    if (sink) sink(line);
    if (asked) std::fputs(line, stderr);
}

} // namespace

void RouteFfmpegLog()
{
    std::call_once(g_routed, [] { av_log_set_callback(Callback); });
}

void SetFfmpegLogSink(Sink sink)
{
    g_sink.store(sink, std::memory_order_relaxed);
    RouteFfmpegLog();
}

} // namespace avlog
