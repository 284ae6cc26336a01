#include "engine/codecs/video_codec.h"

#include "engine/codecs/h263_codec.h"
#include "engine/codecs/icm_codec.h"

#include <new>

CVideoCodec::CVideoCodec(CTempFileManager* tempFiles) : m_tempFiles(tempFiles) {}

CVideoCodec::~CVideoCodec() = default;

bool CVideoCodec::DecodeOpen(const BITMAPINFOHEADER* source)
{
    if (!source) return false;
    if (source->biCompression == 0x31475651) // QVG1
        m_decoder.reset(new (std::nothrow) CH263Codec(m_tempFiles));
    else
        m_decoder.reset(new (std::nothrow) CIcmCodec(m_tempFiles));
    return m_decoder && m_decoder->DecodeOpen(source);
}

bool CVideoCodec::DecodeBegin()
{
    return m_decoder && m_decoder->DecodeBegin();
}

bool CVideoCodec::DecodeFrame(const void* input, void* output, uint32_t ckid, int keyFrame,
                              uint32_t inputBytes, bool draw)
{
    return m_decoder && m_decoder->DecodeFrame(input, output, ckid, keyFrame, inputBytes, draw);
}

BITMAPINFOHEADER* CVideoCodec::GetDecodeFormat()
{
    return m_decoder ? m_decoder->GetDecodeFormat() : nullptr;
}

uint32_t CVideoCodec::GetDecodeFrameSize(uint8_t* rowGap)
{
    if (!m_decoder) {
        if (rowGap) *rowGap = 0;
        return 0;
    }
    return m_decoder->GetDecodeFrameSize(rowGap);
}

bool CVideoCodec::DecodeEnd()
{
    return m_decoder && m_decoder->DecodeEnd();
}

bool CVideoCodec::DecodeFlush(void* output)
{
    return m_decoder && m_decoder->DecodeFlush(output);
}

bool CVideoCodec::DecodeGavePicture() const
{
    return !m_decoder || m_decoder->DecodeGavePicture();
}

bool CVideoCodec::DecodeClose()
{
    const bool r = m_decoder && m_decoder->DecodeClose();
    m_decoder.reset();
    return r;
}

bool CVideoCodec::EncodeOpen(const BITMAPINFOHEADER* source, double sourceFps, uint32_t mode,
                             const _VideoEncSettingsStruct* settings, std::FILE* frameTimes)
{
    m_mode = mode;
    m_encoder.reset(new (std::nothrow) CH263Codec(m_tempFiles));
    return m_encoder && m_encoder->EncodeOpen(source, sourceFps, mode, settings, frameTimes);
}

bool CVideoCodec::EncodeFrame(CPictureBuffer* picture, uint8_t* output, uint32_t tick,
                              uint32_t* bytes, uint32_t* intra)
{
    return m_encoder && m_encoder->EncodeFrame(picture, output, tick, bytes, intra);
}

bool CVideoCodec::EncodeClose()
{
    const bool r = m_encoder && m_encoder->EncodeClose();
    m_encoder.reset();
    return r;
}

uint32_t CVideoCodec::GetCodedBufferSize() const
{
    return m_encoder ? m_encoder->GetCodedBufferSize() : 0;
}

void CVideoCodec::GetTemporalLayerRates(double* rates, uint32_t* count, double* intraRate) const
{
    if (m_encoder) {
        m_encoder->GetTemporalLayerRates(rates, count, intraRate);
        return;
    }
    if (count) *count = 0;
    if (intraRate) *intraRate = 0;
}

bool CVideoCodec::GetPlannedFrames(std::vector<uint32_t>* frames) const
{
    if (!m_encoder || !frames) return false;
    try {
        const std::vector<CH263Codec::PlanRecord> plan = m_encoder->ReadPlan();
        frames->clear();
        frames->reserve(plan.size());
        for (const CH263Codec::PlanRecord& record : plan) frames->push_back(record.frame);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CVideoCodec::GetNextFrameTimes(uint32_t* frameIndex, uint32_t* tick)
{
    if (m_encoder) {
        m_encoder->GetNextFrameTimes(frameIndex, tick);
        return;
    }
    if (frameIndex) *frameIndex = 0xFFFFFFFFu;
    if (tick) *tick = 0;
}
