// FFmpeg's own log lines (libavformat, libavcodec, libswscale, libswresample) go to the
// library's logging sink, never straight to the host program's stderr: a damaged clip makes
// them by the million. MWK_FFMPEG_LOG=1 in the environment asks for them on stderr as well.
#pragma once

namespace avlog
{

using Sink = void (*)(const char* line);

// Takes FFmpeg's logging over; every stand-in that calls FFmpeg does this first. Cheap after
// the first call.
void RouteFfmpegLog();
// Where the lines go (null: nowhere); RouteFfmpegLog as well.
void SetFfmpegLogSink(Sink sink);

} // namespace avlog
