// The adapter of the engine's own H.263 codec. Encoding: decides which source frames are coded
// at which tick of the 1/30 s clock (the plan, from the source frame times), plans up to three
// temporal layers, and drives the encoder. Decoding: QVG1 frames into 24-bit top-down RGB.
#pragma once

#include "engine/codecs/video_codec_base.h"

#include <cstdint>
#include <cstdio>
#include <vector>

struct EncContext;
struct MdcHandle;

class CH263Codec : public CVideoCodecBase
{
public:
    using CVideoCodecBase::CVideoCodecBase;
    ~CH263Codec() override;

    bool DecodeClose() override;
    bool DecodeFrame(const void* input, void* output, uint32_t ckid, int keyFrame,
                     uint32_t inputBytes, bool draw = true) override;
    bool DecodeOpen(const BITMAPINFOHEADER* source) override;

    // Modes 0 (layered plan, the program's) and 1 (one layer at the asked rate). False for a
    // frame rate that is not finite or not above 0, an empty frame-times file, a picture size
    // the encoder refuses, or when the encoder cannot be made.
    bool EncodeOpen(const BITMAPINFOHEADER* source, double sourceFps, uint32_t mode,
                    const _VideoEncSettingsStruct* settings, std::FILE* frameTimes) override;
    // The tick comes from the plan. A record past the clip codes nothing (0 bytes). False when
    // the coded picture did not fit the buffer.
    bool EncodeFrame(CPictureBuffer* picture, uint8_t* output, uint32_t tick, uint32_t* bytes,
                     uint32_t* intra) override;
    bool EncodeClose() override;
    uint32_t GetCodedBufferSize() const override { return m_codedFormat.biSizeImage; }

    // The plan record the next EncodeFrame uses: index 0xFFFFFFFF past the plan's end.
    void GetNextFrameTimes(uint32_t* frameIndex, uint32_t* tick);
    // Fastest layer first; rates may be null. intraRate per tick, 0 when no intra is forced.
    void GetTemporalLayerRates(double* rates, uint32_t* count, double* intraRate) const;
    uint32_t GetLayerCount() const { return m_layers; }
    uint32_t GetIntraPeriodTicks() const { return m_intraPeriod; }
    const uint32_t* GetDivisors() const { return m_divisor; }

    // The whole plan as written, for callers that check it.
    struct PlanRecord {
        uint32_t frame;
        uint32_t tick;
    };
    std::vector<PlanRecord> ReadPlan() const;

    // Picture format code of the encoder for a coded size.
    static uint32_t PictureFormatFor(uint32_t width, uint32_t height);
    // The largest coded picture of a size: every coefficient an escape, plus headers.
    static uint32_t WorstCaseCodedBytes(uint32_t width, uint32_t height);

    // Plans the frames without an encoder (EncodeOpen does this first): for tests and tools.
    bool Plan(double sourceFps, uint32_t mode, const _VideoEncSettingsStruct* settings,
              std::FILE* frameTimes);

private:
    bool ReadFrameTimes(std::FILE* frameTimes);
    bool WriteRecord(uint32_t frame, uint32_t tick);
    int32_t FindNearestFrame(uint32_t target, uint32_t first, int64_t limit, int32_t last,
                             uint32_t* time) const;
    void PlanFrames();
    int32_t PlanLayerFrames(uint32_t layer, int32_t previous, double t, uint32_t tick,
                            int32_t last);
    void PlanAllFrames();
    void ClosePlan();

    double m_sourceFps = 0;
    EncContext* m_encoder = nullptr;
    BITMAPINFOHEADER m_codedFormat{};
    uint32_t m_intraPeriod = 0; // ticks
    uint32_t m_plannedCount = 0;
    // Temporal layers: 1 to kMaxLayers, fastest last.
    static constexpr uint32_t kMaxLayers = 3;
    uint32_t m_divisor[kMaxLayers] = {};
    double m_interval[kMaxLayers] = {};
    uint32_t m_codedCount = 0;
    uint32_t m_layers = 1;
    uint32_t m_lastTime = 0;
    uint32_t m_durationMs = 0;
    uint32_t m_frameCount = 0;
    uint32_t m_nextTick = 0;
    std::vector<uint32_t> m_times; // the frame-times file, read once
    std::FILE* m_planFile = nullptr;
    char* m_planName = nullptr;
    uint32_t m_mode = 0;
    bool m_planWriteFailed = false;

    // Decoding.
    MdcHandle* m_mdc = nullptr;
    bool m_mdcLoaded = false; // mdcLoad succeeded and mdcFree is still owed
};
