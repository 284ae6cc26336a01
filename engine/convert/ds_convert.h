// Converts every clip DirectShow reads, through multimedia streams: video as 24-bit pictures in a
// DirectDraw surface, audio as PCM. Every pass over the clip (frame times, encoding, audio)
// opens the stream anew and reads it from the start.
#pragma once

#include "engine/convert/converter_base.h"
#include "engine/probe/ds_probe.h"
#include "platform/dshow/mmstream.h"

#include <cstdio>
#include <memory>
#include <vector>

class CPictureBuffer;

// (a × b + c / 2) / c with a 64-bit product; 0 when c is 0.
uint32_t MulDivRound(uint32_t a, uint32_t b, uint32_t c);

class CDSConvert : public CConverterBase
{
public:
    CDSConvert(CTempFileManager* tempFiles, uintptr_t module);
    ~CDSConvert() override;

    int OpenInputFile(const char* path, uint8_t* fileType) override;
    int CloseInputFile() override;
    int ReleaseConvert() override;
    int GetFileInfo(FileInfoRecord* record, int input) override;
    int Convert(int unused) override;
    uint8_t GetConversionSteps() override;
    void SetASFDuration(unsigned long ms) override;
    int AudioDecodeAndConvertToMono(AudioRun& run) override;
    int VideoInitProcess(int pass) override;
    int VideoDecodeAndEncode(int pass) override;
    int VideoDeinitProcess(int pass) override;

    uint32_t Duration() const { return m_duration; }
    int64_t TimePerFrame() const { return m_timePerFrame; }

private:
    // 0, 1 (the audio stream cannot be had) or 7.
    int OpenMultiMediaStream(bool video, bool audio);
    void ReleaseAll();
    // The video stream opened, at the setup's start time when it can seek, and running.
    int OpenVideoAtStart();
    // Tells the video stream which samples the encoding pass will lock, so that it decodes
    // them ahead; a stream that cannot take the plan is read as it goes.
    void PlanLockedSamples();
    int FindAvgTimePerVideoFrame();
    // Whether the audio stream gives a first sample.
    bool AudioHasSamples();
    // Writes the frame times into the open frame-times file.
    int CollectFrameTimes();
    // Updates a sample, asking again every 10 ms while the stream is busy: S_OK, the end code,
    // or a failure (also after 10 s of busy answers); a cancel gives S_FALSE.
    HRESULT UpdateSample(IStreamSample* sample) { return UpdateSample(sample, m_signal); }
    static HRESULT UpdateSample(IStreamSample* sample, const CUISignal& signal);
    void CloseFrameTimes();
    // The step's progress messages: positions inside the step, never going back (the step's
    // length is what StartStep or SetRange last said).
    void StartStep(uint64_t length, uint32_t stepBit);
    void SetRange(uint64_t length);
    void Progress(uint64_t position);
    // The audio step reads through objects of its own, whether it runs beside the video step or
    // after it; beside it, it reads only what that step leaves alone.
    struct AudioPass;
    bool PrepareAudioAhead() override { return true; }
    bool IsAudioCut() const override { return m_cut; }
    // The pass gives the audio its clip length when the graph knew none, and with a start time
    // the first video time.
    bool AudioNeedsFrameTimes() const override
    {
        return m_duration == 0 || (m_setup && m_setup->startTime != 0);
    }
    // 0, 1 (the audio stream cannot be had) or 7.
    int OpenAudioStream(AudioPass& pass) const;
    // Fills the hole the sample at hand spans (see the audio step); finished when the stream
    // ended in it.
    int FillHole(AudioPass& pass, uint32_t& consumed, uint32_t& position, bool& finished);

    IDirectDraw* m_directDraw = nullptr;
    IAMMultiMediaStream* m_stream = nullptr;
    IDirectDrawMediaStream* m_videoStream = nullptr;
    IAudioMediaStream* m_audioStream = nullptr;
    IDirectDrawSurface* m_surface = nullptr;
    IStreamSample* m_videoSample = nullptr;
    int32_t m_surfaceWidth = 0, m_surfaceHeight = 0;

    std::string m_path;
    uint32_t m_duration = 0; // ms
    uint32_t m_fileSize = 0;
    char m_videoCodecName[128] = {};
    char m_audioCodecName[128] = {};
    uint32_t m_videoFormatCode = 0, m_audioFormatCode = 0;
    int64_t m_timePerFrame = 0;   // 100 ns
    int64_t m_shortestSample = 0; // 100 ns
    uint32_t m_unusable = 0;
    int64_t m_cutTime = 0; // 100 ns
    bool m_cut = false;
    int64_t m_videoStart = 0; // 100 ns
    std::unique_ptr<CPictureBuffer> m_outputPicture;
    std::vector<uint8_t> m_coded;
    std::unique_ptr<CVideoCodec> m_codec;
    std::unique_ptr<CVideoPreprocessor> m_preprocessor;
    char* m_frameTimesName = nullptr;
    std::FILE* m_frameTimes = nullptr;
    uint32_t m_frameTimesWritten = 0;
    bool m_inputOpen = false;
    uint64_t m_stepLength = 0, m_lastProgress = 0;
    CDSProbe m_probe;
};
