// The holder through which converters and players reach video coding: decoding picks the
// adapter by the source's compression (QVG1 the engine's own codec, anything else an installed
// decompressor), encoding always uses the engine's own H.263 adapter.
#pragma once

#include "engine/codecs/video_codec_base.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class CH263Codec;
class CTempFileManager;

class CVideoCodec
{
public:
    explicit CVideoCodec(CTempFileManager* tempFiles);
    virtual ~CVideoCodec();
    CVideoCodec(const CVideoCodec&) = delete;
    CVideoCodec& operator=(const CVideoCodec&) = delete;

    bool DecodeOpen(const BITMAPINFOHEADER* source);
    bool DecodeBegin();
    bool DecodeFrame(const void* input, void* output, uint32_t ckid, int keyFrame,
                     uint32_t inputBytes, bool draw = true);
    BITMAPINFOHEADER* GetDecodeFormat();
    uint32_t GetDecodeFrameSize(uint8_t* rowGap);
    bool DecodeEnd();
    // The pictures a decoder with delay still holds after the last frame, one per call.
    bool DecodeFlush(void* output);
    bool DecodeGavePicture() const;
    // The adapter goes whatever the result.
    bool DecodeClose();

    bool EncodeOpen(const BITMAPINFOHEADER* source, double sourceFps, uint32_t mode,
                    const _VideoEncSettingsStruct* settings, std::FILE* frameTimes);
    bool EncodeFrame(CPictureBuffer* picture, uint8_t* output, uint32_t tick, uint32_t* bytes,
                     uint32_t* intra);
    bool EncodeClose();
    // The buffer a coded picture needs; 0 without an open encoder.
    uint32_t GetCodedBufferSize() const;

    void GetTemporalLayerRates(double* rates, uint32_t* count, double* intraRate) const;
    void GetNextFrameTimes(uint32_t* frameIndex, uint32_t* tick);
    // The source frames the encoder codes, in order: what GetNextFrameTimes gives before each
    // EncodeFrame, for a reader that works ahead of the encoder. False without an encoder.
    bool GetPlannedFrames(std::vector<uint32_t>* frames) const;
    double GetTimeStampClock() const { return 30.0; }

private:
    std::unique_ptr<CVideoCodecBase> m_decoder;
    std::unique_ptr<CH263Codec> m_encoder;
    CTempFileManager* m_tempFiles;
    uint32_t m_mode = 0;
};
