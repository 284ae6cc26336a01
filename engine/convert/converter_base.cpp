#include "engine/convert/converter_base.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/audio_decoder.h"
#include "engine/convert/audio_ahead.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/media/mwk_file_rd_wr.h"
#include "engine/proc/audio_resampler.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace
{
std::atomic<bool> g_audioBesideVideo{true};
} // namespace

void converttest::RunAudioBesideVideo(bool on)
{
    g_audioBesideVideo = on;
}

CConverterBase::CConverterBase(CTempFileManager* tempFiles, uintptr_t module)
    : m_tempFiles(tempFiles), m_module(module)
{
}

CConverterBase::~CConverterBase()
{
    StopAudioAhead();
}

CConverterBase::AudioRun::AudioRun(CUISignal& runSignal, bool runAhead)
    : signal(runSignal), ahead(runAhead)
{
}

CConverterBase::AudioRun::~AudioRun() = default;

void CConverterBase::SetConversionParameters(_ConverterSetupStruct* setup)
{
    m_setup = setup;
    m_outputByteCount = 0;
}

int CConverterBase::ReleaseConvert()
{
    // Every queue that exists goes, whatever the stream flags say now.
    ClearVideoQueue();
    ClearAudioQueue();
    m_outputFile.reset();
    m_outputByteCount = 0;
    return 0;
}

uint8_t CConverterBase::GetConversionSteps()
{
    uint8_t steps = 0;
    if (m_hasVideo) steps |= CONVERSION_STEP_ENCODE_VIDEO;
    if (m_hasAudio) {
        steps |= CONVERSION_STEP_PREPROCESS_AUDIO | CONVERSION_STEP_ENCODE_AUDIO;
        if (m_sourceAudioFormat && m_sourceAudioFormat->nSamplesPerSec != 8000)
            steps |= CONVERSION_STEP_FILTER_AUDIO;
    }
    return steps;
}

int CConverterBase::AddVideoFrame(const uint8_t* data, uint32_t size, uint32_t tick, uint32_t intra)
{
    try {
        m_videoQueue.push_back({tick, intra, std::vector<uint8_t>(data, data + size)});
    } catch (const std::bad_alloc&) {
        return CNV_ERR_OUT_OF_MEMORY;
    }
    m_outputByteCount += size;
    return 0;
}

int CConverterBase::AddAudioBlock(const uint8_t* data, uint32_t size, uint32_t units)
{
    return AddAudioBlock(m_audioQueue, data, size, units);
}

int CConverterBase::AddAudioBlock(std::vector<AudioBlock>& queue, const uint8_t* data,
                                  uint32_t size, uint32_t units)
{
    try {
        queue.push_back({std::vector<uint8_t>(data, data + size), units});
    } catch (const std::bad_alloc&) {
        return CNV_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

bool CConverterBase::IsOutputLimitReached(uint32_t bytes) const
{
    const uint32_t limit = m_setup ? m_setup->outputByteLimit : 0;
    return limit != 0 && uint64_t(m_outputByteCount) + bytes >= limit;
}

uint16_t CConverterBase::AudioFormatTag() const
{
    switch (m_setup ? m_setup->audioCodec : ~0u) {
    case AUDIO_CODEC_AMR:
        return WAVE_FORMAT_AMR_NB;
    case AUDIO_CODEC_ALAW:
        return WAVE_FORMAT_ALAW;
    case AUDIO_CODEC_IMA_ADPCM:
        return WAVE_FORMAT_IMA_ADPCM;
    default:
        return 0;
    }
}

int CConverterBase::Convert(int)
{
    int r = 0;
    const uint16_t audioTag = m_hasAudio ? AudioFormatTag() : 0;
    if (m_hasVideo && m_setup) {
        if (m_setup->videoPasses == 0) {
            // The audio starts as soon as what it reads is known: at once, or after the
            // frame-times pass that tells it.
            const bool early = audioTag && !AudioNeedsFrameTimes();
            if (early) StartAudioAhead(audioTag);
            r = VideoInitProcess(0);
            if (r == 0) {
                if (audioTag && !early) StartAudioAhead(audioTag);
                r = VideoDecodeAndEncode(0);
            }
            VideoDeinitProcess(0);
        } else if (m_setup->videoPasses == 1) {
            r = VideoInitProcess(2);
            if (r != 0) {
                VideoDeinitProcess(0);
                return r;
            }
            VideoDecodeAndEncode(2);
            VideoDeinitProcess(2);
            r = VideoInitProcess(3);
            if (r != 0) {
                VideoDeinitProcess(0);
            } else {
                r = VideoDecodeAndEncode(3);
                VideoDeinitProcess(3);
            }
        }
    }
    if (r != 0 || !m_hasAudio || !m_setup || !audioTag) {
        StopAudioAhead();
        return r;
    }
    return ConvertAudio(audioTag);
}

void CConverterBase::StartAudioAhead(uint16_t formatTag)
{
    StopAudioAhead();
    if (!g_audioBesideVideo || !PrepareAudioAhead()) return;
    m_audioAhead.reset(new (std::nothrow) CAudioAhead(m_signal));
    if (m_audioAhead) m_aheadRun.reset(new (std::nothrow) AudioRun(m_audioAhead->Signal(), true));
    AudioRun* run = m_aheadRun.get();
    // Without memory or a thread the road simply runs at its place.
    if (!run ||
        !m_audioAhead->Start([this, formatTag, run] { return RunAudioRoad(formatTag, *run); }))
        StopAudioAhead();
}

void CConverterBase::StopAudioAhead()
{
    if (m_audioAhead) m_audioAhead->Stop();
    m_aheadRun.reset();
    m_audioAhead.reset();
    ReleaseAudioAhead();
}

int CConverterBase::ConvertAudio(uint16_t formatTag)
{
    // The early run knew of no cancel and no cut: after either, the road runs here and posts
    // what it posts then.
    if (m_audioAhead && !m_signal.IsCancelled() && !IsAudioCut()) {
        const int r = m_audioAhead->Replay(m_signal);
        TakeAudioRun(*m_aheadRun, r);
        StopAudioAhead();
        return r;
    }
    StopAudioAhead();
    AudioRun run(m_signal, false);
    const int r = RunAudioRoad(formatTag, run);
    TakeAudioRun(run, r);
    return r;
}

void CConverterBase::TakeAudioRun(AudioRun& run, int result)
{
    if (run.blockSizeSet && m_setup && m_setup->amr) m_setup->amr->mode = run.settings.mode;
    if (run.encoderOpened) m_outputAudioFormat = std::move(run.format);
    if (run.queueMade) {
        ClearAudioQueue();
        // A road that failed or was cancelled leaves no half-filled queue.
        if (result == 0) m_audioQueue = std::move(run.blocks);
    }
}

int CConverterBase::RunAudioRoad(uint16_t formatTag, AudioRun& run)
{
    if (m_setup && m_setup->amr) run.settings = *m_setup->amr;
    run.resampler.reset(new (std::nothrow) CAudioResampler(m_tempFiles, &run.signal));
    if (!run.resampler) return CNV_ERR_OUT_OF_MEMORY;
    int r = AudioDecodeAndConvertToMono(run);
    if (r != 0) {
        run.resampler.reset();
        return r;
    }
    const uint32_t n = run.resampler->Resample();
    if (formatTag == WAVE_FORMAT_IMA_ADPCM && m_setup->amr) {
        run.settings.mode = n > 1000 ? 256 : 16; // the ADPCM block size
        run.blockSizeSet = true;
    }
    if (n == 0 || run.signal.IsCancelled()) {
        r = run.signal.IsCancelled() ? CNV_CANCELLED : CNV_ERR_INTERNAL;
    } else if (run.resampler->HasFileError()) {
        r = CNV_ERR_INTERNAL;
    } else {
        r = EncodeAudio(formatTag, 2 * uint64_t(n), run);
    }
    run.resampler->Close();
    run.resampler.reset();
    return r;
}

int CConverterBase::EncodeAudio(uint16_t formatTag, uint64_t totalBytes, AudioRun& run)
{
    CAudioDecoder codec;
    if (!codec.AudioEncodeOpen(formatTag, m_setup->amr ? &run.settings : nullptr) ||
        !codec.AudioEncodeBegin())
        return CNV_ERR_INTERNAL;
    const WAVEFORMATEX* format = codec.AudioEncodeGetFormat();
    if (!format) return CNV_ERR_INTERNAL;
    run.format = WaveFormatBuffer::copyOf(format);
    run.encoderOpened = true;
    uint32_t pcmBytes = 0, codedBytes = 0;
    if (!codec.AudioEncodeGetBufferSizes(pcmBytes, codedBytes) || pcmBytes < 2)
        return CNV_ERR_INTERNAL;
    std::unique_ptr<int16_t[]> pcm(new (std::nothrow) int16_t[pcmBytes / 2 + 1]);
    std::unique_ptr<uint8_t[]> coded(new (std::nothrow) uint8_t[size_t(codedBytes) + 1]);
    if (!pcm || !coded) return CNV_ERR_OUT_OF_MEMORY;
    run.blocks.clear();
    run.queueMade = true;

    CUISignal& signal = run.signal;
    CAudioResampler& resampler = *run.resampler;
    signal.StartStep(totalBytes, CONVERSION_STEP_ENCODE_AUDIO);
    int r = 0;
    if (!resampler.BeginRead(pcmBytes / 2, int32_t(m_setup->audioLevel))) r = CNV_ERR_OUT_OF_MEMORY;
    uint64_t total = 0, units = 0;
    while (r == 0 && !signal.IsCancelled()) {
        const uint32_t bytes = resampler.ReadBlock(pcm.get());
        if (bytes == 0) break;
        total += bytes;
        uint32_t out = 0, blockUnits = 0;
        if (!codec.AudioEncode(pcm.get(), coded.get(), bytes, out, blockUnits) ||
            out > codedBytes) {
            r = CNV_ERR_INTERNAL;
            break;
        }
        units += blockUnits;
        r = AddAudioBlock(run.blocks, coded.get(), out, blockUnits);
        // Positions stay below the step length, which the filtered count only estimates.
        signal.Progress(total < totalBytes ? total : totalBytes - 1);
    }
    // A temp file that failed under ReadBlock ends the reading early: the audio is incomplete.
    if (r == 0 && resampler.HasFileError()) r = CNV_ERR_INTERNAL;
    // Too short a clip for one output sample: there is nothing to save, so it is no success.
    if (r == 0 && units == 0 && !signal.IsCancelled()) r = CNV_ERR_INTERNAL;
    resampler.EndRead();
    signal.EndStep();
    if (r == 0 && signal.IsCancelled()) r = CNV_CANCELLED;
    if (r != 0) run.blocks.clear();
    codec.AudioEncodeClose();
    return r;
}
