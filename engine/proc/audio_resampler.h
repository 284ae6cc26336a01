// Brings a conversion's audio to 8000 Hz mono 16-bit PCM in three passes over float temp files:
// the decoded source is mixed to mono and stored (stretched to the nearest rate the filters
// know when it is not one of them); a rational polyphase low-pass filter takes it to 8000 Hz
// into a second file while the peak is found; reading back applies the gain that brings the
// peak to the chosen level and drops or repeats one sample at even intervals so that the count
// matches 8000 Hz.
#pragma once

#include "engine/proc/vector_form.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CTempFileManager;
class CUISignal;

class CAudioResampler
{
public:
    static constexpr int kRateCount = 9;
    static constexpr uint32_t kRates[kRateCount] = {11025, 12000, 16000, 22050, 24000,
                                                    32000, 44100, 48000, 8000};
    static constexpr int kNoFilterIndex = 8;
    static constexpr uint32_t kWindowFloats = 4000; // source floats held while filtering
    static constexpr uint32_t kOutBlockFloats = 2000;
    // Outside these the stretch to the nearest table rate would drop more than seven of every
    // eight samples, or repeat each more than eight times (a few kilobytes claiming 1 Hz would
    // become hours of sound), and no recording is made at such rates: the claim is a damaged
    // header.
    static constexpr uint32_t kMinRate = 1000, kMaxRate = 384000;
    static bool TakesRate(uint32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

    CAudioResampler(CTempFileManager* tempFiles, CUISignal* signal);
    // Closes what Close would, so that no temp file outlives the resampler.
    virtual ~CAudioResampler();
    CAudioResampler(const CAudioResampler&) = delete;
    CAudioResampler& operator=(const CAudioResampler&) = delete;

    // bits 8 or 16, channels 1 or 2, a rate it takes. Returns the source temp file, null on
    // failure.
    std::FILE* Init(int bits, int channels, uint32_t rate);
    // Room for AddSamples calls of up to blockSamples frames. Returns false when memory runs out.
    bool AllocBuffers(uint32_t blockSamples);
    void FreeBuffers();
    // Interleaved PCM, sampleCount frames (at most blockSamples). Non-zero on success.
    int AddSamples(const void* data, uint32_t sampleCount);
    // The count of 8000 Hz samples, 0 after a cancel or a file error.
    uint32_t Resample();
    // Returns false when memory runs out.
    bool BeginRead(uint32_t readSamples, int32_t levelPercent);
    // Fills out with at most readSamples samples; returns the bytes written, 0 at the end, on a
    // cancel or after a file error.
    uint32_t ReadBlock(int16_t* out);
    void EndRead();
    void Close();

    // The form from now on (SSE2 mixes 16-bit stereo four frames a step, AVX2 also filters two
    // outputs at a time; every form gives the same samples), or the widest below it that this
    // processor has; returns the form taken. The best the processor test allows by default.
    VectorForm UseForm(VectorForm form)
    {
        return m_form = AtMost(VectorFormHere(form), VectorForm::Avx2);
    }

    // A temp-file write or read failed: the audio is incomplete and the conversion must fail.
    bool HasFileError() const { return m_fileError; }

    bool IsFiltering() const { return m_filtering; }
    bool IsStretching() const { return m_stretch; }
    int RateIndex() const { return m_rateIndex; }
    int Up() const { return m_up; }
    int Down() const { return m_down; }
    int TapCount() const { return m_tapCount; }
    const float* Coefs() const { return m_coefs; }
    float Peak() const { return m_peak; }
    uint32_t Expected() const { return m_expected; }
    uint64_t StoredSamples() const { return m_stored; }
    bool IsAdjusting() const { return m_adjust; }
    bool IsDropping() const { return m_adjustDrop; }
    uint32_t AdjustStep() const { return m_adjustStep; }
    // The file ReadBlock reads (the filtered file, or the source file without filtering).
    const char* ReadFileName() const { return m_filtering ? m_outName : m_inName; }
    const char* SourceFileName() const { return m_inName; }

private:
    std::FILE* CreateTempFile(char*& name);
    void CloseTempFile(std::FILE*& file, char*& name);
    bool WriteFloats(std::FILE* file, const float* data, size_t count);
    uint64_t FileFloats(std::FILE* file);
    uint32_t Filter();
    bool WriteKept(const float* data, size_t count);
    int16_t ToPcm(float x) const;

    CTempFileManager* m_tempFiles;
    CUISignal* m_signal;
    VectorForm m_form;
    int16_t m_bits = 16;
    int16_t m_channels = 1;
    uint32_t m_rate = 8000;
    bool m_filtering = false;
    uint8_t m_up = 1;
    uint8_t m_down = 1;
    const float* m_coefs = nullptr;
    int32_t m_tapCount = 0;
    bool m_stretch = false;
    int m_rateIndex = kNoFilterIndex;
    char* m_inName = nullptr;
    std::FILE* m_inFile = nullptr;
    uint32_t m_blockSamples = 0;
    std::vector<float> m_block;
    std::vector<float> m_table8;
    float m_last = 0.0f;
    float m_max = 0.0f;
    float m_min = 0.0f;
    float m_peak = 0.0f;
    char* m_outName = nullptr;
    std::FILE* m_outFile = nullptr;
    uint32_t m_expected = 0;
    uint32_t m_readSamples = 0;
    uint32_t m_readBlock = 0;
    std::vector<float> m_readBuffer;
    std::FILE* m_readFile = nullptr;
    int32_t m_level = 100;
    bool m_adjust = false;
    bool m_adjustDrop = false;
    uint32_t m_adjustStep = 0;
    uint32_t m_adjustCounter = 0;

    // Beyond the classic fields: what makes stretching exact across calls, the failure flag,
    // and the read side's carried sample.
    uint64_t m_stretchRemainder = 0; // |rate - T| x frames not yet turned into whole changes
    uint64_t m_stored = 0;           // floats in the source file
    bool m_fileError = false;
    double m_gain = 1.0;
    int16_t m_previousOut = 0;
    bool m_hasPending = false; // a repeat at the end of a block, output first in the next one
    int16_t m_pending = 0;
};
