// Converts AVI and WAV clips with the engine's own readers, installed decompressors and the
// ACM, without DirectShow: one pass over the source video in file order, read and decoded a few
// frames ahead of the coding on a thread of its own, then the base's audio road.
#pragma once

#include "engine/convert/converter_base.h"
#include "engine/probe/media_probe.h"

#include <memory>
#include <string>

class CPictureBuffer;
class CStdConvertReader;
class mwkAviRdWr;

class CStdConvert : public CConverterBase
{
public:
    CStdConvert(CTempFileManager* tempFiles, uintptr_t module);
    ~CStdConvert() override;

    int OpenInputFile(const char* path, uint8_t* fileType) override;
    int CloseInputFile() override;
    int GetFileInfo(FileInfoRecord* record, int input) override;
    int Convert(int unused) override;
    int AudioDecodeAndConvertToMono(AudioRun& run) override;
    // The video road runs in ConvertVideo; these slots are not used.
    int VideoInitProcess(int) override { return 0; }
    int VideoDecodeAndEncode(int) override { return 0; }
    int VideoDeinitProcess(int) override { return 0; }

private:
    struct VideoWork;
    int ConvertVideo();
    int InitVideoProcess(VideoWork& w);
    int DecodeAndEncodeVideo(VideoWork& w);
    int CodeVideoFrames(VideoWork& w, CStdConvertReader& reader);
    int EncodeVideoFrame(VideoWork& w, CStdConvertReader& reader, CPictureBuffer* picture,
                         uint32_t tick, uint32_t* coded, uint32_t* intra);
    bool PrepareAudioAhead() override;
    void ReleaseAudioAhead() override;
    bool IsAudioCut() const override { return m_audioCut; }
    // The source stream's fitness, from its format alone.
    bool SourceVideoUsable() const;
    bool SourceAudioUsable() const;

    std::string m_path;
    std::unique_ptr<mwkFileRdWr> m_reader;
    std::unique_ptr<mwkAviRdWr> m_aheadReader; // the audio's, while it runs beside the video
    bool m_isAvi = false;
    uint32_t m_audioEndTime = 0;
    bool m_audioCut = false;
    CAviProbe m_probe;
};
