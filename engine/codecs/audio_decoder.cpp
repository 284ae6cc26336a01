#include "engine/codecs/audio_decoder.h"

#include "engine/codecs/acm_codec.h"
#include "engine/codecs/alaw_codec.h"
#include "engine/codecs/amr_codec.h"
#include "engine/codecs/codecs_test_hooks.h"
#include "engine/codecs/ima_adpcm_codec.h"

#include <new>

namespace
{

codecstest::AudioAdapterFactory g_testFactory = nullptr;

std::unique_ptr<CAudioCodecBase> makeAdapter(uint16_t tag, bool builtIn)
{
    if (g_testFactory) return g_testFactory(tag);
    if (tag == WAVE_FORMAT_AMR_NB)
        return std::unique_ptr<CAudioCodecBase>(new (std::nothrow) CAmrCodec);
    if (builtIn && tag == WAVE_FORMAT_IMA_ADPCM)
        return std::unique_ptr<CAudioCodecBase>(new (std::nothrow) CImaAdpcmCodec);
    if (builtIn && tag == WAVE_FORMAT_ALAW)
        return std::unique_ptr<CAudioCodecBase>(new (std::nothrow) CALawCodec);
    return std::unique_ptr<CAudioCodecBase>(new (std::nothrow) CAcmCodec);
}

} // namespace

void codecstest::SetTestAdapterFactory(AudioAdapterFactory factory)
{
    g_testFactory = factory;
}

CAudioDecoder::CAudioDecoder() = default;

CAudioDecoder::~CAudioDecoder() = default;

bool CAudioDecoder::AudioDecodeOpen(uint16_t formatTag, bool allowBuiltIn)
{
    m_decoder = makeAdapter(formatTag, allowBuiltIn);
    if (!m_decoder) return false;
    return m_decoder->DecodeOpen(formatTag);
}

bool CAudioDecoder::AudioDecodeBegin(const WAVEFORMATEX* source)
{
    return m_decoder && m_decoder->DecodeBegin(source);
}

bool CAudioDecoder::AudioDecodeGetBufferSizes(uint32_t& srcBytes, uint32_t& dstBytes)
{
    return m_decoder && m_decoder->GetDecodeBufferSizes(srcBytes, dstBytes);
}

bool CAudioDecoder::AudioDecodePrepareBuffers(const uint8_t* src, uint32_t srcBytes,
                                              uint8_t* const* dst, uint32_t dstBytes, uint8_t count)
{
    return m_decoder && m_decoder->DecodePrepareBuffers(src, srcBytes, dst, dstBytes, count);
}

bool CAudioDecoder::AudioDecodeBuffer(uint32_t srcBytes, uint32_t& dstBytes, uint8_t index)
{
    return m_decoder && m_decoder->DecodeBuffer(srcBytes, dstBytes, index);
}

bool CAudioDecoder::AudioDecode(const uint8_t* src, uint32_t srcBytes, uint8_t* dst,
                                uint32_t& dstBytes)
{
    return m_decoder && m_decoder->Decode(src, srcBytes, dst, dstBytes);
}

uint32_t CAudioDecoder::AudioDecodeGetSampleCount(uint32_t blocks)
{
    return m_decoder ? m_decoder->GetDecodedSampleCount(blocks) : 0;
}

const WAVEFORMATEX* CAudioDecoder::AudioDecodeGetFormat()
{
    return m_decoder ? m_decoder->GetDecodeFormat() : nullptr;
}

bool CAudioDecoder::AudioDecodeEnd()
{
    return m_decoder && m_decoder->DecodeEnd();
}

bool CAudioDecoder::AudioDecodeClose()
{
    if (!m_decoder) return true;
    if (!m_decoder->DecodeClose()) return false;
    m_decoder.reset();
    return true;
}

bool CAudioDecoder::AudioEncodeOpen(uint16_t formatTag, const void* settings)
{
    m_encoder = makeAdapter(formatTag, true);
    if (!m_encoder) return false;
    return m_encoder->EncodeOpen(formatTag, settings);
}

bool CAudioDecoder::AudioEncodeBegin()
{
    return m_encoder && m_encoder->EncodeBegin();
}

const WAVEFORMATEX* CAudioDecoder::AudioEncodeGetFormat()
{
    return m_encoder ? m_encoder->GetEncodeFormat() : nullptr;
}

bool CAudioDecoder::AudioEncodeGetBufferSizes(uint32_t& pcmBytes, uint32_t& codedBytes)
{
    return m_encoder && m_encoder->GetEncodeBufferSizes(pcmBytes, codedBytes);
}

bool CAudioDecoder::AudioEncode(const int16_t* src, uint8_t* dst, uint32_t srcBytes,
                                uint32_t& dstBytes, uint32_t& units)
{
    return m_encoder && m_encoder->Encode(src, dst, srcBytes, dstBytes, units);
}

bool CAudioDecoder::AudioEncodeClose()
{
    if (!m_encoder) return true;
    if (!m_encoder->EncodeClose()) return false;
    m_encoder.reset();
    return true;
}
