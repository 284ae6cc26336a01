#include "engine/convert/converter_base.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/audio_decoder.h"
#include "engine/media/mwk_file_rd_wr.h"
#include "engine/proc/audio_resampler.h"

#include <algorithm>
#include <new>

CConverterBase::CConverterBase(CTempFileManager* tempFiles, uintptr_t module)
    : m_tempFiles(tempFiles), m_module(module)
{
}

CConverterBase::~CConverterBase() = default;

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
    try {
        m_audioQueue.push_back({std::vector<uint8_t>(data, data + size), units});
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

int CConverterBase::Convert(int)
{
    int r = 0;
    if (m_hasVideo && m_setup) {
        if (m_setup->videoPasses == 0) {
            r = VideoInitProcess(0);
            if (r == 0) r = VideoDecodeAndEncode(0);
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
    if (r != 0 || !m_hasAudio || !m_setup) return r;
    switch (m_setup->audioCodec) {
    case AUDIO_CODEC_AMR:
        return ConvertAudio(WAVE_FORMAT_AMR_NB);
    case AUDIO_CODEC_ALAW:
        return ConvertAudio(WAVE_FORMAT_ALAW);
    case AUDIO_CODEC_IMA_ADPCM:
        return ConvertAudio(WAVE_FORMAT_IMA_ADPCM);
    default:
        return 0;
    }
}

int CConverterBase::ConvertAudio(uint16_t formatTag)
{
    m_resampler.reset(new (std::nothrow) CAudioResampler(m_tempFiles, &m_signal));
    if (!m_resampler) return CNV_ERR_OUT_OF_MEMORY;
    int r = AudioDecodeAndConvertToMono();
    if (r != 0) {
        m_resampler.reset();
        return r;
    }
    const uint32_t n = m_resampler->Resample();
    if (formatTag == WAVE_FORMAT_IMA_ADPCM && m_setup->amr)
        m_setup->amr->mode = n > 1000 ? 256 : 16; // the ADPCM block size
    if (n == 0 || m_signal.IsCancelled()) {
        r = m_signal.IsCancelled() ? CNV_CANCELLED : CNV_ERR_INTERNAL;
    } else if (m_resampler->HasFileError()) {
        r = CNV_ERR_INTERNAL;
    } else {
        r = EncodeAudio(formatTag, 2 * uint64_t(n));
    }
    m_resampler->Close();
    m_resampler.reset();
    return r;
}

int CConverterBase::EncodeAudio(uint16_t formatTag, uint64_t totalBytes)
{
    CAudioDecoder codec;
    if (!codec.AudioEncodeOpen(formatTag, m_setup->amr) || !codec.AudioEncodeBegin())
        return CNV_ERR_INTERNAL;
    const WAVEFORMATEX* format = codec.AudioEncodeGetFormat();
    if (!format) return CNV_ERR_INTERNAL;
    m_outputAudioFormat = WaveFormatBuffer::copyOf(format);
    uint32_t pcmBytes = 0, codedBytes = 0;
    if (!codec.AudioEncodeGetBufferSizes(pcmBytes, codedBytes) || pcmBytes < 2)
        return CNV_ERR_INTERNAL;
    std::unique_ptr<int16_t[]> pcm(new (std::nothrow) int16_t[pcmBytes / 2 + 1]);
    std::unique_ptr<uint8_t[]> coded(new (std::nothrow) uint8_t[size_t(codedBytes) + 1]);
    if (!pcm || !coded) return CNV_ERR_OUT_OF_MEMORY;
    ClearAudioQueue();

    m_signal.StartStep(totalBytes, CONVERSION_STEP_ENCODE_AUDIO);
    int r = 0;
    if (!m_resampler->BeginRead(pcmBytes / 2, int32_t(m_setup->audioLevel)))
        r = CNV_ERR_OUT_OF_MEMORY;
    uint64_t total = 0, units = 0;
    while (r == 0 && !m_signal.IsCancelled()) {
        const uint32_t bytes = m_resampler->ReadBlock(pcm.get());
        if (bytes == 0) break;
        total += bytes;
        uint32_t out = 0, blockUnits = 0;
        if (!codec.AudioEncode(pcm.get(), coded.get(), bytes, out, blockUnits) ||
            out > codedBytes) {
            r = CNV_ERR_INTERNAL;
            break;
        }
        units += blockUnits;
        r = AddAudioBlock(coded.get(), out, blockUnits);
        // Positions stay below the step length, which the filtered count only estimates.
        m_signal.Progress(total < totalBytes ? total : totalBytes - 1);
    }
    // A temp file that failed under ReadBlock ends the reading early: the audio is incomplete.
    if (r == 0 && m_resampler->HasFileError()) r = CNV_ERR_INTERNAL;
    // Too short a clip for one output sample: there is nothing to save, so it is no success.
    if (r == 0 && units == 0 && !m_signal.IsCancelled()) r = CNV_ERR_INTERNAL;
    m_resampler->EndRead();
    m_signal.EndStep();
    if (r == 0 && m_signal.IsCancelled()) r = CNV_CANCELLED;
    if (r != 0) ClearAudioQueue();
    codec.AudioEncodeClose();
    return r;
}
