// The holder through which converters and players reach the audio codecs, for decoding and,
// despite the name, for encoding. It picks the adapter by WAVE format tag:
// - decoding: 0x4201 always the AMR codec; 0x11 and 6 the own codecs only when built-in codecs
//   are allowed (the players); any other tag, and 0x11 or 6 otherwise, the ACM adapter;
// - encoding: 0x4201, 0x11 and 6 the own codecs; any other tag the ACM adapter, which opens and
//   then fails at AudioEncodeBegin.
#pragma once

#include "engine/codecs/audio_codec_base.h"

#include <cstdint>
#include <memory>

class CAudioDecoder
{
public:
    CAudioDecoder();
    virtual ~CAudioDecoder();
    CAudioDecoder(const CAudioDecoder&) = delete;
    CAudioDecoder& operator=(const CAudioDecoder&) = delete;

    bool AudioDecodeOpen(uint16_t formatTag, bool allowBuiltIn);
    bool AudioDecodeBegin(const WAVEFORMATEX* source);
    bool AudioDecodeGetBufferSizes(uint32_t& srcBytes, uint32_t& dstBytes);
    bool AudioDecodePrepareBuffers(const uint8_t* src, uint32_t srcBytes, uint8_t* const* dst,
                                   uint32_t dstBytes, uint8_t count);
    bool AudioDecodeBuffer(uint32_t srcBytes, uint32_t& dstBytes, uint8_t index);
    bool AudioDecode(const uint8_t* src, uint32_t srcBytes, uint8_t* dst, uint32_t& dstBytes);
    uint32_t AudioDecodeGetSampleCount(uint32_t blocks);
    const WAVEFORMATEX* AudioDecodeGetFormat();
    bool AudioDecodeEnd();
    // A failing close keeps the adapter (it goes with the holder).
    bool AudioDecodeClose();

    bool AudioEncodeOpen(uint16_t formatTag, const void* settings);
    bool AudioEncodeBegin();
    const WAVEFORMATEX* AudioEncodeGetFormat();
    bool AudioEncodeGetBufferSizes(uint32_t& pcmBytes, uint32_t& codedBytes);
    bool AudioEncode(const int16_t* src, uint8_t* dst, uint32_t srcBytes, uint32_t& dstBytes,
                     uint32_t& units);
    bool AudioEncodeClose();

private:
    std::unique_ptr<CAudioCodecBase> m_decoder;
    std::unique_ptr<CAudioCodecBase> m_encoder;
};
