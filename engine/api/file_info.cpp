#include "engine/api/file_info.h"

#include "engine/probe/file_type.h"
#include "engine/probe/media_probe.h"

#include <cstring>

namespace
{

template <size_t N, size_t M> void CopyName(char (&dst)[N], const char (&src)[M])
{
    const size_t n = strnlen(src, M < N ? M : N - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

void FillFileInfo(_FileInfoStruct* dst, const FileInfoRecord& src)
{
    dst->videoWidth = src.videoWidth;
    dst->videoHeight = src.videoHeight;
    dst->fileSize = src.fileSize;
    dst->duration = src.duration;
    dst->audioSampleRate = src.audioSampleRate;
    dst->audioChannels = src.audioChannels;
    dst->frameRate = src.frameRate;
    dst->audioFormat = MapFormatCode(src.audioFormat);
    dst->videoFormat = MapFormatCode(src.videoFormat);
    if (dst->audioFormat == FORMAT_CODEC) CopyName(dst->audioCodecName, src.audioCodecName);
    if (dst->videoFormat == FORMAT_CODEC) CopyName(dst->videoCodecName, src.videoCodecName);
}
