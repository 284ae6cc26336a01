// Converts QuickTime movies through QuickTime: the movie's frames are drawn one by one into an
// off-screen graphics world and encoded, and its sound track is exported as 8000 Hz mono 16-bit
// PCM into the base's audio road.
#pragma once

#include "engine/convert/converter_base.h"
#include "engine/probe/qt_probe.h"

#include <cstdio>
#include <memory>
#include <vector>

class CPictureBuffer;
class CVideoCodec;
class CVideoPreprocessor;

class CQTConvert : public CConverterBase
{
public:
    CQTConvert(CTempFileManager* tempFiles, uintptr_t module);
    ~CQTConvert() override;

    int OpenInputFile(const char* path, uint8_t* fileType) override;
    int CloseInputFile() override;
    int ReleaseConvert() override;
    int GetFileInfo(FileInfoRecord* record, int input) override;
    int Convert(int unused) override;
    uint8_t GetConversionSteps() override;
    int AudioDecodeAndConvertToMono(AudioRun& run) override;
    int VideoInitProcess(int pass) override;
    int VideoDecodeAndEncode(int pass) override;
    int VideoDeinitProcess(int pass) override;

private:
    // 0, 8 or 9: chooses the tracks and builds the source formats.
    int GetVideoAudioStructures();
    void FindAvgTimePerVideoFrame();
    int GetVideoFrameTimeStamps(std::FILE* times);
    void ReleaseAll();
    void CloseFrameTimes();
    // The video step draws from the movie; the audio beside it is exported from a movie of its
    // own, up to the end the conversion began with. A cut moves that end.
    bool PrepareAudioAhead() override;
    void ReleaseAudioAhead() override;
    bool IsAudioCut() const override { return m_span != m_aheadSpan; }
    bool AudioNeedsFrameTimes() const override { return false; }
    // A sample long enough to be coded (32 ms or more).
    bool IsCodedSample(TimeValue duration) const;
    // Movie time to ms, 64-bit, truncated.
    uint32_t ToMs(int64_t time) const;

    char m_path[260] = {};
    uint32_t m_fileSize = 0;
    char m_videoCodecName[128] = {};
    char m_soundFormatName[128] = {};
    uint32_t m_framesListed = 0;
    double m_frameTime = 0; // ms per video sample
    TimeValue m_shortestSample = 0;
    Movie m_movie = nullptr;
    Track m_soundTrack = nullptr;
    Track m_videoTrack = nullptr;
    TimeValue m_videoDuration = 0;
    TimeValue m_soundDuration = 0;
    TimeScale m_timeScale = 0;
    uint32_t m_videoSampleCount = 0;
    Rect m_movieBox{};
    WAVEFORMATEX m_soundFormat{}; // the track's own, for the description
    TimeValue m_start = 0, m_end = 0, m_span = 0;
    Movie m_aheadMovie = nullptr;
    Track m_aheadTrack = nullptr;
    TimeValue m_aheadSpan = 0;
    BITMAPINFOHEADER m_videoSource{};
    WAVEFORMATEX m_audioSource{};

    std::unique_ptr<CVideoPreprocessor> m_preprocessor;
    std::unique_ptr<CVideoCodec> m_encoder;
    std::unique_ptr<CPictureBuffer> m_outputPicture;
    std::vector<uint8_t> m_coded;
    char* m_timesName = nullptr;
    std::FILE* m_times = nullptr;

    CQTProbe m_probe;
    bool m_open = false;
};
