// Writing the queued coded data into QVM, WAV and AVI files.
#include "engine/api/mwk_types.h"
#include "engine/convert/converter_base.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "engine/media/mwk_wav_rd_wr.h"
#include "engine/probe/media_probe.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr uint8_t kTypeAvi = 1, kTypeWav = 2, kTypeQvm = 4;
} // namespace

int CConverterBase::SaveOutputFile(const char* path, uint8_t internalType)
{
    m_outputFile.reset();
    m_outputType = internalType;
    m_outputPath.clear();
    m_outputDuration = 0;
    if (!path) return CNV_ERR_FILE_OPERATION;
    int r;
    switch (internalType) {
    case kTypeAvi:
        r = SaveAvi(path);
        break;
    case kTypeWav:
        r = SaveWav(path);
        break;
    case kTypeQvm:
        r = SaveQvm(path);
        break;
    default:
        return CNV_ERR_INTERNAL; // nothing written is not a success
    }
    if (r == 0) m_outputPath = path;
    return r;
}

int CConverterBase::SaveWav(const char* path)
{
    if (m_audioQueue.empty() || m_outputAudioFormat.empty()) return CNV_ERR_INTERNAL;
    std::unique_ptr<mwkWavRdWr> wav(new (std::nothrow) mwkWavRdWr);
    if (!wav) return CNV_ERR_OUT_OF_MEMORY;
    uint64_t units = 0;
    for (const AudioBlock& b : m_audioQueue) units += b.units;
    wav->mwkSetAudioFormat(m_outputAudioFormat.get());
    wav->mwkSetAudioLength(uint32_t(std::min<uint64_t>(units, 0xFFFFFFFFu)));
    if (wav->mwkOpenFile(path, MEDIAFILE_MODE_WRITE) != MEDIAFILE_OK) return CNV_ERR_CORRUPTED_FILE;
    for (const AudioBlock& b : m_audioQueue)
        if (!b.data.empty() &&
            wav->mwkWriteAudio(b.data.data(), uint32_t(b.data.size())) != MEDIAFILE_OK) {
            wav->mwkCloseFile();
            return CNV_ERR_INTERNAL;
        }
    if (wav->mwkCloseFile() != MEDIAFILE_OK) return CNV_ERR_INTERNAL;
    const WAVEFORMATEX* af = m_outputAudioFormat.get();
    if (af->nSamplesPerSec)
        m_outputDuration =
            uint32_t(std::min<uint64_t>(units * 1000 / af->nSamplesPerSec, 0xFFFFFFFFu));
    m_outputFile = std::move(wav);
    return 0;
}

int CConverterBase::SaveAvi(const char* path)
{
    const bool video = !m_videoQueue.empty();
    const bool audio = !m_audioQueue.empty() && !m_outputAudioFormat.empty();
    if (!video && !audio) return CNV_ERR_INTERNAL;
    std::unique_ptr<mwkAviRdWr> avi(new (std::nothrow) mwkAviRdWr);
    if (!avi) return CNV_ERR_OUT_OF_MEMORY;
    if (video) {
        avi->mwkSetVideoFormat(&m_outputVideoFormat);
        avi->mwkSetFrameRate(m_outputClock);
        avi->mwkSetVideoLength(m_videoQueue.back().tick + 1);
    }
    if (audio) {
        uint64_t units = 0;
        for (const AudioBlock& b : m_audioQueue) units += b.units;
        avi->mwkSetAudioFormat(m_outputAudioFormat.get());
        avi->mwkSetAudioLength(uint32_t(std::min<uint64_t>(units, 0xFFFFFFFFu)));
    }
    if (avi->mwkOpenFile(path, MEDIAFILE_MODE_WRITE) != MEDIAFILE_OK) return CNV_ERR_CORRUPTED_FILE;
    bool ok = true;
    for (const VideoFrame& f : m_videoQueue)
        ok = ok && avi->mwkWriteVideoFrame(f.data.data(), uint32_t(f.data.size()), f.tick, false) ==
                       MEDIAFILE_OK;
    if (audio)
        for (const AudioBlock& b : m_audioQueue)
            ok = ok && (b.data.empty() ||
                        avi->mwkWriteAudio(b.data.data(), uint32_t(b.data.size())) == MEDIAFILE_OK);
    const bool closed = avi->mwkCloseFile() == MEDIAFILE_OK;
    if (!ok || !closed) return CNV_ERR_INTERNAL;
    if (video) m_outputDuration = uint32_t((uint64_t(m_videoQueue.back().tick) + 1) * 1000 / 30);
    m_outputFile = std::move(avi);
    return 0;
}

int CConverterBase::SaveQvm(const char* path)
{
    const bool video = !m_videoQueue.empty();
    const bool audio = !m_audioQueue.empty() && !m_outputAudioFormat.empty();
    if (!video && !audio) return CNV_ERR_INTERNAL;
    const WAVEFORMATEX* af = audio ? m_outputAudioFormat.get() : nullptr;

    const double frameTime = 1000.0 / m_outputClock;
    double videoDuration = 0, audioDuration = 0, blockTime = 0;
    uint32_t blockBytes = 1;
    if (video) videoDuration = double(uint64_t(m_videoQueue.back().tick) + 1) * frameTime;
    if (audio) {
        if (af->nAvgBytesPerSec == 0 || af->nBlockAlign == 0 || af->nSamplesPerSec == 0)
            return CNV_ERR_INTERNAL;
        uint64_t units = 0;
        for (const AudioBlock& b : m_audioQueue) units += b.units;
        const double unitTime = af->wFormatTag == WAVE_FORMAT_IMA_ADPCM
                                    ? 1000.0 / af->nSamplesPerSec
                                    : af->nBlockAlign * 1000.0 / af->nAvgBytesPerSec;
        audioDuration = double(units) * unitTime;
        blockTime = af->nBlockAlign * 1000.0 / af->nAvgBytesPerSec;
        blockBytes = af->nBlockAlign;
    }
    const double longest = std::max(std::trunc(videoDuration), std::trunc(audioDuration));

    std::unique_ptr<mwkQvmRdWr> qvm(new (std::nothrow) mwkQvmRdWr(m_tempFiles));
    if (!qvm) return CNV_ERR_OUT_OF_MEMORY;
    if (audio) qvm->mwkSetAudioFormat(m_outputAudioFormat.get());
    if (video) {
        qvm->mwkSetVideoFormat(&m_outputVideoFormat);
        qvm->mwkSetFrameRate(m_outputClock);
        m_qvmOptions.layerRates = m_layerRates.empty() ? nullptr : m_layerRates.data();
        qvm->SetVideoOptions(&m_qvmOptions);
    }
    qvm->mwkSetDuration(uint32_t(std::min(longest, 4294967295.0)));
    if (qvm->mwkOpenFile(path, MEDIAFILE_MODE_WRITE) != MEDIAFILE_OK) return CNV_ERR_CORRUPTED_FILE;

    // Audio runs up to one second ahead of the video; whichever stream outlasts the other is
    // written at its end. AMR goes in chunks of 10 frames (200 ms), everything else a block at
    // a time.
    const uint32_t chunk = audio && af->wFormatTag == WAVE_FORMAT_AMR_NB ? 10 : 1;
    double a = 0, v = 0;
    size_t ai = 0, vi = 0, offset = 0;
    bool ok = true;
    for (;;) {
        bool wrote = false;
        bool audioLeft = audio && ai < m_audioQueue.size();
        bool videoLeft = video && vi < m_videoQueue.size();
        if (audioLeft && (a <= v + 1000 || !videoLeft)) {
            const AudioBlock& b = m_audioQueue[ai];
            const size_t left = b.data.size() - offset;
            if (left > 0) {
                const size_t whole = left / blockBytes;
                const size_t n = whole >= chunk ? chunk * blockBytes
                                 : whole > 0    ? whole * blockBytes
                                                : left;
                ok = qvm->mwkWriteAudio(b.data.data() + offset, uint32_t(n)) == MEDIAFILE_OK;
                a += double(n / blockBytes) * blockTime;
                offset += n;
            }
            // An empty block is passed over and still counts as a step, so the rounds go on.
            if (offset >= b.data.size()) {
                ++ai;
                offset = 0;
            }
            wrote = true;
            audioLeft = ai < m_audioQueue.size();
        }
        if (ok && videoLeft && (v + 1000 <= a || !audioLeft)) {
            const VideoFrame& f = m_videoQueue[vi++];
            // An empty frame goes to the writer too: it keeps the frame's place in the stream.
            ok = qvm->mwkWriteVideoFrame(f.data.data(), uint32_t(f.data.size()), 0, false) ==
                 MEDIAFILE_OK;
            v = f.tick * frameTime;
            wrote = true;
        }
        if (!ok || !wrote) break;
    }
    const bool closed = qvm->mwkCloseFile() == MEDIAFILE_OK;
    if (!ok || !closed) return CNV_ERR_INTERNAL;
    m_outputDuration = uint32_t(std::min(longest, 4294967295.0));
    m_outputFile = std::move(qvm);
    return 0;
}

int CConverterBase::DescribeOutput(FileInfoRecord* record)
{
    *record = FileInfoRecord{};
    if (!m_outputFile) return 0;
    record->fileSize = GetFileSizeByName(m_outputPath.c_str());
    record->duration = m_outputDuration;
    if (m_outputType != kTypeWav && !m_videoQueue.empty()) {
        GetVideoCodecNameByFourCC(m_outputVideoFormat.biCompression, record->videoCodecName,
                                  &record->videoFormat);
        record->videoWidth = uint32_t(m_outputVideoFormat.biWidth);
        record->videoHeight =
            uint32_t(m_outputVideoFormat.biHeight < 0 ? -m_outputVideoFormat.biHeight
                                                      : m_outputVideoFormat.biHeight);
    }
    if (!m_audioQueue.empty() && !m_outputAudioFormat.empty()) {
        const WAVEFORMATEX* af = m_outputAudioFormat.get();
        GetAudioFormatNameByTag(af->wFormatTag, record->audioCodecName, &record->audioFormat);
        record->audioSampleRate = af->nSamplesPerSec;
        record->audioChannels = af->nChannels;
    }
    return 0;
}
