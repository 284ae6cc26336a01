#include "engine/media/mwk_avi_rd_wr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace
{

constexpr int32_t kMaxStreams = 30;
constexpr int32_t kMaxPictureSide = 16384;
constexpr uint32_t kQvg1 = mmioFOURCC('Q', 'V', 'G', '1');
constexpr uint32_t kBiBitfields = 3;
constexpr const char* kVideoStreamName = "Quorvel H.263/MPEG4 Video Codec";

// n x scale x 1000 / rate, rounded; 0 without a rate.
uint32_t durationMs(uint64_t n, uint64_t scale, uint64_t rate)
{
    if (rate == 0) return 0;
    const unsigned __int128 t = ((unsigned __int128)n * scale * 1000 + rate / 2) / rate;
    return uint32_t(std::min<unsigned __int128>(t, UINT32_MAX));
}

uint32_t magnitude(int32_t v)
{
    return v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v);
}

} // namespace

mwkAviRdWr::~mwkAviRdWr()
{
    // Not closed by its user: give up the handles; a written file is not finished then.
    if (m_videoStream) AVIStreamRelease(m_videoStream);
    if (m_audioStream) AVIStreamRelease(m_audioStream);
    if (m_aviFile) AVIFileRelease(m_aviFile);
}

uint32_t mwkAviRdWr::mwkOpenFile(const char* path, uint32_t mode)
{
    if (m_aviFile) mwkCloseFile();
    if (!path || (mode != MEDIAFILE_MODE_READ && mode != MEDIAFILE_MODE_WRITE)) {
        return MEDIAFILE_ERR_PARAM;
    }
    AVIFileInit();
    m_mode = mode;
    m_startMs = 0;
    m_audioPos = m_videoPos = 0;
    m_hasAudio = m_hasVideo = 0;
    m_path = path;
    if (mode == MEDIAFILE_MODE_READ) {
        if (AVIFileOpen(&m_aviFile, path, OF_READ) != AVIERR_OK) {
            m_aviFile = nullptr;
            AVIFileExit();
            return MEDIAFILE_ERR_OPEN;
        }
        return ScanStreams();
    }

    // Streams without a rate or block size cannot be created; refused before a file exists.
    if ((m_bih && (m_vidRate == 0 || m_vidScale == 0)) ||
        (m_wfh && (m_wfh->nBlockAlign == 0 || m_wfh->nAvgBytesPerSec == 0))) {
        AVIFileExit();
        return MEDIAFILE_ERR_WRITE;
    }
    if (AVIFileOpen(&m_aviFile, path, OF_CREATE | OF_WRITE) != AVIERR_OK) {
        m_aviFile = nullptr;
        AVIFileExit();
        return MEDIAFILE_ERR_OPEN;
    }
    uint32_t status = MEDIAFILE_OK;
    if (m_bih) status = CreateVideoStream();
    if (status == MEDIAFILE_OK && m_wfh) status = CreateAudioStream();
    if (status != MEDIAFILE_OK) {
        ReleaseAll();
        AVIFileExit();
    }
    return status;
}

uint32_t mwkAviRdWr::ReleaseAll()
{
    int32_t r = AVIERR_OK;
    if (m_videoStream) r = AVIStreamRelease(m_videoStream);
    if (m_audioStream) r = std::min(r, AVIStreamRelease(m_audioStream));
    if (m_aviFile) r = std::min(r, AVIFileRelease(m_aviFile));
    m_videoStream = m_audioStream = nullptr;
    m_aviFile = nullptr;
    m_videoIndex = m_audioIndex = -1;
    if (m_mode == MEDIAFILE_MODE_READ) {
        m_bih = nullptr;
        m_wfh = nullptr;
        m_videoFormat.clear();
        m_audioFormat.reset();
    }
    return r == AVIERR_OK ? MEDIAFILE_OK : MEDIAFILE_ERR_WRITE;
}

uint32_t mwkAviRdWr::ScanStreams()
{
    if (AVIFileInfo(m_aviFile, &m_fileInfo) != AVIERR_OK) {
        ReleaseAll();
        return MEDIAFILE_ERR_READ;
    }
    m_audioDurationMs = m_videoDurationMs = 0;
    m_videoLength = m_audioLength = 0;
    uint32_t status = MEDIAFILE_OK;
    PAVISTREAM stream = nullptr;
    for (int32_t i = 0; AVIFileGetStream(m_aviFile, &stream, 0, i) == AVIERR_OK; ++i) {
        if (i == kMaxStreams) {
            AVIStreamRelease(stream);
            ReleaseAll();
            return MEDIAFILE_ERR_STREAMS;
        }
        AVISTREAMINFO info;
        AVIStreamInfo(stream, &info);
        uint32_t taken = MEDIAFILE_ERR_UNSUPPORTED;
        if (info.fccType == streamtypeVIDEO) {
            if (m_videoStream) {
                status = MEDIAFILE_WARN_VIDEO;
            } else {
                taken = TakeVideoStream(stream, info);
                m_videoIndex = i;
            }
        } else if (info.fccType == streamtypeAUDIO) {
            if (m_audioStream) {
                status = MEDIAFILE_WARN_AUDIO;
            } else {
                taken = TakeAudioStream(stream, info);
                m_audioIndex = i;
            }
        }
        if (taken == MEDIAFILE_ERR_FORMAT) {
            AVIStreamRelease(stream);
            ReleaseAll();
            return MEDIAFILE_ERR_FORMAT;
        }
        if (taken != MEDIAFILE_OK) AVIStreamRelease(stream);
    }
    m_duration = std::max(m_audioDurationMs, m_videoDurationMs);
    return status;
}

uint32_t mwkAviRdWr::TakeVideoStream(PAVISTREAM stream, const AVISTREAMINFO& info)
{
    // A rate or scale of 0 gives no frame times.
    if (info.dwRate == 0 || info.dwScale == 0) return MEDIAFILE_ERR_FORMAT;
    int32_t size = 0;
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) != AVIERR_OK ||
        size < int32_t(sizeof(BITMAPINFOHEADER))) {
        return MEDIAFILE_ERR_FORMAT;
    }
    m_videoFormat.assign(size_t(size), 0);
    AVIStreamReadFormat(stream, 0, m_videoFormat.data(), &size);
    {
        // Whoever draws a palettised frame reads 256 colours behind the header's own size:
        // a format that brings fewer gets black ones, and a size past the format is refused.
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(m_videoFormat.data());
        if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biSize > uint32_t(size))
            return MEDIAFILE_ERR_FORMAT;
        if (h->biBitCount <= 8)
            m_videoFormat.resize(std::max<size_t>(size_t(size), h->biSize + 1024));
    }
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(m_videoFormat.data());
    if (bih->biWidth == 0 || bih->biHeight == 0 || std::abs(bih->biWidth) > kMaxPictureSide ||
        std::abs(bih->biHeight) > kMaxPictureSide || bih->biBitCount > 64) {
        return MEDIAFILE_ERR_FORMAT;
    }
    if (bih->biSizeImage == 0) {
        bih->biSizeImage = magnitude(bih->biHeight) * magnitude(bih->biWidth) * 4;
    }
    m_bih = bih;
    m_videoStream = stream;
    m_videoInfo = info;
    m_hasVideo = 1;
    m_videoLength = info.dwLength;
    m_vidScale = info.dwScale;
    m_vidRate = info.dwRate;
    m_videoDurationMs = durationMs(info.dwLength, info.dwScale, info.dwRate);
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::TakeAudioStream(PAVISTREAM stream, const AVISTREAMINFO& info)
{
    if (info.dwRate == 0 || info.dwScale == 0) return MEDIAFILE_ERR_FORMAT;
    int32_t size = 0;
    // 16 bytes is the plain PCM record without cbSize, which writers still use.
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) != AVIERR_OK ||
        size < int32_t(kWaveFormatPcmSize)) {
        return MEDIAFILE_ERR_FORMAT;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(size));
    AVIStreamReadFormat(stream, 0, raw.data(), &size);
    uint16_t cbSize = 0;
    if (raw.size() >= sizeof(WAVEFORMATEX)) {
        std::memcpy(&cbSize, &raw[16], 2);
        cbSize = uint16_t(std::min<size_t>(cbSize, raw.size() - sizeof(WAVEFORMATEX)));
    }
    m_audioFormat = WaveFormatBuffer(sizeof(WAVEFORMATEX) + cbSize);
    std::memcpy(m_audioFormat.data(), raw.data(), std::min(raw.size(), m_audioFormat.size()));
    WAVEFORMATEX* wf = m_audioFormat.get();
    wf->cbSize = cbSize;
    if (wf->nBlockAlign == 0 || wf->nChannels == 0 ||
        (wf->wFormatTag == WAVE_FORMAT_PCM && wf->wBitsPerSample == 0)) {
        m_audioFormat.reset();
        return MEDIAFILE_ERR_FORMAT;
    }
    m_wfh = wf;
    m_audioStream = stream;
    m_audioInfo = info;
    m_hasAudio = 1;
    m_audioLength = info.dwLength;
    m_audioDurationMs = durationMs(info.dwLength, info.dwScale, info.dwRate);
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::CreateVideoStream()
{
    if (m_videoStream) return MEDIAFILE_WARN_VIDEO;
    AVISTREAMINFO info;
    info.fccType = streamtypeVIDEO;
    info.fccHandler = kQvg1;
    info.dwScale = m_vidScale;
    info.dwRate = m_vidRate;
    info.dwLength = m_videoLength;
    info.dwSuggestedBufferSize = m_bih->biSizeImage;
    info.dwQuality = 0xFFFFFFFF;
    // The header's rectangle has no orientation: a top-down format gives its height too.
    info.rcFrame = {0, 0, int32_t(magnitude(m_bih->biWidth)), int32_t(magnitude(m_bih->biHeight))};
    std::strncpy(info.szName, kVideoStreamName, sizeof(info.szName) - 1);
    if (AVIFileCreateStream(m_aviFile, &m_videoStream, &info) != AVIERR_OK ||
        AVIStreamSetFormat(m_videoStream, 0, m_bih, sizeof(BITMAPINFOHEADER)) != AVIERR_OK) {
        return MEDIAFILE_ERR_WRITE;
    }
    m_videoInfo = info;
    m_hasVideo = 1;
    m_duration = std::max(m_duration, durationMs(m_videoLength, m_vidScale, m_vidRate));
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::CreateAudioStream()
{
    if (m_audioStream) return MEDIAFILE_WARN_AUDIO;
    AVISTREAMINFO info;
    info.fccType = streamtypeAUDIO;
    info.dwScale = m_wfh->nBlockAlign;
    info.dwRate = m_wfh->nAvgBytesPerSec;
    info.dwLength = m_audioLength;
    info.dwSuggestedBufferSize = 2 * m_wfh->nAvgBytesPerSec;
    info.dwQuality = 0xFFFFFFFF;
    info.dwSampleSize = m_wfh->nBlockAlign;
    if (AVIFileCreateStream(m_aviFile, &m_audioStream, &info) != AVIERR_OK ||
        AVIStreamSetFormat(m_audioStream, 0, m_wfh, int32_t(waveFormatSize(m_wfh))) != AVIERR_OK) {
        return MEDIAFILE_ERR_WRITE;
    }
    m_audioInfo = info;
    m_hasAudio = 1;
    const uint16_t tag = m_wfh->wFormatTag;
    const uint32_t ms =
        tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IMA_ADPCM
            ? durationMs(m_audioLength, 1, m_wfh->nSamplesPerSec)
            : durationMs(uint64_t(m_audioLength) * m_wfh->nBlockAlign, 1, m_wfh->nAvgBytesPerSec);
    m_duration = std::max(m_duration, ms);
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::mwkCloseFile()
{
    if (!m_aviFile) return MEDIAFILE_ERR_NOT_OPEN;
    const uint32_t status = ReleaseAll();
    AVIFileExit();
    return m_mode == MEDIAFILE_MODE_WRITE ? status : MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::mwkWriteVideoFrame(const void* data, uint32_t bytes, uint32_t frameIndex,
                                        bool keyFrame)
{
    if (!m_videoStream || m_mode != MEDIAFILE_MODE_WRITE) return MEDIAFILE_ERR_PARAM;
    if (frameIndex > INT32_MAX || bytes > INT32_MAX) return MEDIAFILE_ERR_PARAM;
    return AVIStreamWrite(m_videoStream, int32_t(frameIndex), 1, data, int32_t(bytes),
                          keyFrame ? AVIIF_KEYFRAME : 0, nullptr, nullptr) == AVIERR_OK
               ? MEDIAFILE_OK
               : MEDIAFILE_ERR_WRITE;
}

uint32_t mwkAviRdWr::mwkWriteAudio(const void* data, uint32_t bytes)
{
    if (!m_audioStream || m_mode != MEDIAFILE_MODE_WRITE) return MEDIAFILE_ERR_PARAM;
    if (bytes == 0) return MEDIAFILE_OK;
    if (bytes > INT32_MAX) return MEDIAFILE_ERR_PARAM;
    // An encoder's short last block is still one block of the stream.
    const uint32_t unit = m_audioInfo.dwSampleSize;
    const uint32_t samples = (bytes + unit - 1) / unit;
    if (AVIStreamWrite(m_audioStream, int32_t(m_audioPos), int32_t(samples), data, int32_t(bytes),
                       AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK) {
        return MEDIAFILE_ERR_WRITE;
    }
    m_audioPos += samples;
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::mwkGetFrameSize(uint8_t* rowGap)
{
    uint8_t gap = 0;
    uint32_t size = mwkFileRdWr::mwkGetFrameSize(nullptr);
    if (m_bih && (m_bih->biCompression == BI_RGB || m_bih->biCompression == kBiBitfields)) {
        // DIB rows are padded to 4 bytes, whatever biSizeImage or the buffer hint say.
        const uint64_t row = uint64_t(magnitude(m_bih->biWidth)) * m_bih->biBitCount;
        const uint64_t stride = (row + 31) / 32 * 4;
        gap = uint8_t(stride - row / 8);
        size = uint32_t(std::min<uint64_t>(stride * magnitude(m_bih->biHeight), UINT32_MAX));
    } else if (m_bih && m_videoStream) {
        const uint32_t suggested = m_videoInfo.dwSuggestedBufferSize;
        if (suggested >= size) {
            gap = uint8_t(std::min<uint32_t>((suggested - size) / magnitude(m_bih->biHeight), 255));
            size = suggested;
        }
    }
    if (rowGap) *rowGap = gap;
    m_readSize = size;
    return size;
}

uint32_t mwkAviRdWr::mwkReadVideoFrame(void* buffer, uint32_t* bytes, uint32_t* frameIndex)
{
    if (!bytes || !frameIndex) return MEDIAFILE_ERR_PARAM;
    if (!m_videoStream || m_mode != MEDIAFILE_MODE_READ || m_videoPos >= m_videoLength) {
        *bytes = 0;
        *frameIndex = 0xFFFFFFFF;
        return MEDIAFILE_OK;
    }
    const uint32_t room = std::min<uint32_t>(*bytes ? *bytes : m_readSize, INT32_MAX);
    int32_t got = 0;
    const int32_t r =
        AVIStreamRead(m_videoStream, int32_t(m_videoPos), 1, buffer, int32_t(room), &got, nullptr);
    *frameIndex = m_videoPos++;
    if (r != AVIERR_OK || !buffer) {
        *bytes = 0;
        return MEDIAFILE_ERR_READ;
    }
    *bytes = uint32_t(got);
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::mwkReadAudio(void* buffer, uint32_t bytes, uint32_t* bytesRead)
{
    if (!bytesRead) return MEDIAFILE_ERR_PARAM;
    *bytesRead = 0;
    if (!m_audioStream || m_mode != MEDIAFILE_MODE_READ || m_audioPos >= m_audioLength) {
        return MEDIAFILE_OK;
    }
    if (!buffer) return MEDIAFILE_ERR_PARAM;
    const WAVEFORMATEX* wf = m_wfh;
    // Rounded down: a whole unit more than the buffer holds cannot be asked for.
    const uint64_t samples =
        wf->wFormatTag == WAVE_FORMAT_PCM
            ? uint64_t(bytes) * 8 / (uint32_t(wf->wBitsPerSample) * wf->nChannels)
            : bytes / wf->nBlockAlign;
    if (samples == 0) return MEDIAFILE_ERR_PARAM;
    int32_t got = 0, gotSamples = 0;
    const int32_t r = AVIStreamRead(
        m_audioStream, int32_t(m_audioPos), int32_t(std::min<uint64_t>(samples, INT32_MAX)), buffer,
        int32_t(std::min<uint32_t>(bytes, INT32_MAX)), &got, &gotSamples);
    if (r != AVIERR_OK)
        return r == AVIERR_BUFFERTOOSMALL ? MEDIAFILE_ERR_PARAM : MEDIAFILE_ERR_READ;
    m_audioPos += uint32_t(gotSamples);
    *bytesRead = uint32_t(got);
    return MEDIAFILE_OK;
}

uint32_t mwkAviRdWr::mwkSetVideoPosition(uint32_t frameIndex)
{
    m_videoPos = frameIndex;
    return MEDIAFILE_OK;
}

void mwkAviRdWr::mwkRewind()
{
    m_videoPos = 0;
    m_audioPos = 0;
}

void mwkAviRdWr::mwkSeek(uint32_t ms)
{
    m_startMs = 0;
    m_videoPos = m_audioPos = 0;
    // Without video there are no key frames to look up; the engine's start is always 0.
    if (ms == 0 || !m_videoStream || ms > INT32_MAX) return;
    const int32_t sample = AVIStreamTimeToSample(m_videoStream, int32_t(ms));
    const int32_t key =
        AVIStreamFindSample(m_videoStream, std::max(sample, 0), FIND_PREV | FIND_KEY);
    if (key <= 0) return;
    m_startMs = uint32_t(std::max(AVIStreamSampleToTime(m_videoStream, key), 0));
    m_videoPos = uint32_t(key);
    if (m_audioStream) {
        m_audioPos =
            uint32_t(std::max(AVIStreamTimeToSample(m_audioStream, int32_t(m_startMs)), 0));
    }
}

uint32_t mwkAviRdWr::WriteFrameTimes(FILE* file)
{
    if (!file || !m_videoStream || m_vidRate == 0) return MEDIAFILE_ERR_PARAM;
    const double period = double(m_vidScale) * 1000.0 / m_vidRate;
    uint32_t status = MEDIAFILE_OK;
    auto put = [&](uint32_t ms) {
        const uint8_t b[4] = {uint8_t(ms), uint8_t(ms >> 8), uint8_t(ms >> 16), uint8_t(ms >> 24)};
        if (std::fwrite(b, 1, 4, file) != 4) status = MEDIAFILE_ERR_WRITE;
    };
    // The start frame is the seek's key frame; from 0 the first entry is 0.
    const uint32_t startFrame = m_startMs == 0 ? 0 : m_videoPos;
    double sum = m_startMs;
    for (uint32_t f = startFrame; f < m_videoLength && status == MEDIAFILE_OK; ++f) {
        put(uint32_t(std::min(std::trunc(sum + 0.5), 4294967295.0)));
        sum += period;
    }
    return status;
}

uint32_t mwkAviRdWr::mwkGetFileSize()
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_path, ec);
    return ec ? 0 : uint32_t(std::min<uintmax_t>(size, UINT32_MAX));
}

uint32_t mwkAviRdWr::mwkVideoSampleToTime(uint32_t frame)
{
    if (!m_videoStream || frame > INT32_MAX) return 0;
    return uint32_t(std::max(AVIStreamSampleToTime(m_videoStream, int32_t(frame)), 0));
}

uint32_t mwkAviRdWr::mwkAudioSampleToTime(uint32_t sample)
{
    if (!m_audioStream || sample > INT32_MAX) return 0;
    return uint32_t(std::max(AVIStreamSampleToTime(m_audioStream, int32_t(sample)), 0));
}

uint32_t mwkAviRdWr::mwkAudioTimeToSample(uint32_t ms)
{
    if (!m_audioStream || ms > INT32_MAX) return 0;
    return uint32_t(std::max(AVIStreamTimeToSample(m_audioStream, int32_t(ms)), 0));
}

bool mwkAviRdWr::IsAviFile(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    char b[12];
    const bool whole = std::fread(b, 1, sizeof(b), f) == sizeof(b);
    std::fclose(f);
    return whole && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}
