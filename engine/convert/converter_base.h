// The abstract base of the converters: the order of a conversion (video, then audio), the whole
// audio road from decoded source samples to coded blocks, the two queues of coded data that a
// save writes out, and the conversion's signal object. Subclasses open and describe the clip,
// decode its audio into the resampler and run the video steps.
//
// Where the subclass can read its audio beside the video step, the audio road runs on a worker
// thread while the video step runs; the audio steps then come after the video step as always,
// post the messages the road posted and take what it made, so that the caller and the file see
// what the road run there would have given. A cancel before the audio steps, or a video step that
// cut the audio short, leaves the early run unused: the road then runs at its place.
#pragma once

#include "engine/convert/converter_setup.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "engine/util/file_info_record.h"
#include "engine/util/ui_signal.h"
#include "platform/riff/bitmap_info_header.h"
#include "platform/riff/wave_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAudioAhead;
class CAudioResampler;
class CTempFileManager;
class CVideoCodec;
class CVideoPreprocessor;
class mwkFileRdWr;

class CConverterBase
{
public:
    CConverterBase(CTempFileManager* tempFiles, uintptr_t module);
    virtual ~CConverterBase();
    CConverterBase(const CConverterBase&) = delete;
    CConverterBase& operator=(const CConverterBase&) = delete;

    virtual int OpenInputFile(const char* path, uint8_t* fileType) = 0;
    virtual int CloseInputFile() = 0;
    // Frees the last conversion's coded data and output file object.
    virtual int ReleaseConvert();
    virtual int GetFileInfo(FileInfoRecord* record, int input) = 0;
    // The video road through the three pass slots below, then the audio road. The two-pass
    // branch is kept for the DirectShow and QuickTime converters, whose encoder modes 2 and 3
    // are its passes, although the API lets only one pass through.
    virtual int Convert(int unused);
    virtual uint8_t GetConversionSteps();
    virtual void SetASFDuration(unsigned long /*ms*/) {}
    struct AudioRun;
    // Decodes the source audio into run.resampler, reporting to run.signal.
    virtual int AudioDecodeAndConvertToMono(AudioRun& run) = 0;
    // The pass slots of Convert: the DirectShow and QuickTime converters fill them (pass 0 for
    // one pass, 2 and 3 for two); CStdConvert runs its own video road and leaves them empty.
    virtual int VideoInitProcess(int pass) = 0;
    virtual int VideoDecodeAndEncode(int pass) = 0;
    virtual int VideoDeinitProcess(int pass) = 0;

    void SetConversionParameters(_ConverterSetupStruct* setup);
    void SetEndOfConversionSignal(uintptr_t target, _UISignalType type, uint32_t message)
    {
        m_signal.SetEndOfConversionSignal(target, type, message);
    }
    void SetProgressParameters(uintptr_t target, _UISignalType type, int granularity,
                               uintptr_t user)
    {
        m_signal.SetProgressParameters(target, type, granularity, user);
    }
    void CancelConversion(bool cancel) { m_signal.SetCancel(cancel); }
    void SignalEndOfConversion(int result) { m_signal.SignalEnd(uintptr_t(result), 0); }
    void SetProfessional(int on) { m_professional = on; }

    // Writes the queues into a file of internal type 1 (AVI), 2 (WAV) or 4 (QVM): 0, 1 (the
    // file cannot be made), 6 or 7. The queues stay as they are.
    int SaveOutputFile(const char* path, uint8_t internalType);

    bool HasVideo() const { return m_hasVideo; }
    bool HasAudio() const { return m_hasAudio; }
    bool HasCodedVideo() const { return !m_videoQueue.empty(); }
    bool HasCodedAudio() const { return !m_audioQueue.empty(); }
    size_t CodedVideoFrames() const { return m_videoQueue.size(); }
    size_t CodedAudioBlocks() const { return m_audioQueue.size(); }

    struct AudioBlock {
        std::vector<uint8_t> data;
        uint32_t units;
    };
    // One run of the audio road: the signal it reports to and polls, and everything it makes,
    // which the converter takes over when the audio steps end.
    struct AudioRun {
        AudioRun(CUISignal& runSignal, bool runAhead);
        ~AudioRun();
        CUISignal& signal;
        // Beside the video step: the video step is still to say where the audio is cut, and the
        // subclass reads its audio with objects of the run's own.
        const bool ahead;
        std::unique_ptr<CAudioResampler> resampler;
        _AmrSettingsStruct settings{}; // the setup's, with the ADPCM block size the road sets
        bool blockSizeSet = false;
        bool encoderOpened = false; // format holds the encoder's format
        bool queueMade = false;     // blocks replaces the audio queue
        WaveFormatBuffer format;
        std::vector<AudioBlock> blocks;
    };

protected:
    struct VideoFrame {
        uint32_t tick;
        uint32_t intra;
        std::vector<uint8_t> data;
    };

    int AddVideoFrame(const uint8_t* data, uint32_t size, uint32_t tick, uint32_t intra);
    // Appends a copy of the data to the audio queue, or to the run's blocks.
    int AddAudioBlock(const uint8_t* data, uint32_t size, uint32_t units);
    static int AddAudioBlock(std::vector<AudioBlock>& queue, const uint8_t* data, uint32_t size,
                             uint32_t units);
    bool IsOutputLimitReached(uint32_t bytes) const;
    // The format tag of the setup's audio codec, 0 for a codec that converts no audio.
    uint16_t AudioFormatTag() const;
    // The audio steps: what the early run made when it is usable, otherwise the road run here.
    int ConvertAudio(uint16_t formatTag);
    int RunAudioRoad(uint16_t formatTag, AudioRun& run);
    int EncodeAudio(uint16_t formatTag, uint64_t totalBytes, AudioRun& run);
    // Starts the audio road beside the video step, when the subclass can read its audio there.
    void StartAudioAhead(uint16_t formatTag);
    // Ends the early run and forgets it (a failed or cancelled video step).
    void StopAudioAhead();
    // Whatever the audio road beside the video step needs of its own (false: it cannot run).
    virtual bool PrepareAudioAhead() { return false; }
    virtual void ReleaseAudioAhead() {}
    // Whether the video step stopped at the output limit and so cut the audio at its end.
    virtual bool IsAudioCut() const { return false; }
    // Whether the audio road reads what the video's frame-times pass finds out, and so starts
    // only after it.
    virtual bool AudioNeedsFrameTimes() const { return true; }
    void ClearVideoQueue() { std::vector<VideoFrame>().swap(m_videoQueue); }
    void ClearAudioQueue() { std::vector<AudioBlock>().swap(m_audioQueue); }
    // The output view's codec names and codes, from the output formats.
    int DescribeOutput(FileInfoRecord* record);

    CTempFileManager* m_tempFiles;
    uintptr_t m_module;
    _ConverterSetupStruct* m_setup = nullptr;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    uint8_t m_sourceFileType = 0;
    const BITMAPINFOHEADER* m_sourceVideoFormat = nullptr;
    const WAVEFORMATEX* m_sourceAudioFormat = nullptr;
    std::vector<VideoFrame> m_videoQueue;
    std::vector<AudioBlock> m_audioQueue;
    BITMAPINFOHEADER m_outputVideoFormat{};
    WaveFormatBuffer m_outputAudioFormat;
    std::unique_ptr<mwkFileRdWr> m_outputFile;
    uint8_t m_outputType = 0;
    std::string m_outputPath;      // of the last successful save
    uint32_t m_outputDuration = 0; // ms, as the last save declared it
    _QvmVideoOptionsStruct m_qvmOptions{};
    std::vector<double> m_layerRates; // m_qvmOptions.layerRates points here
    std::unique_ptr<CAudioAhead> m_audioAhead;
    std::unique_ptr<AudioRun> m_aheadRun;
    double m_sourceFrameRate = 0;
    double m_outputClock = 30.0;
    CUISignal m_signal;
    int m_professional = 0;
    uint32_t m_outputByteCount = 0;

private:
    // Takes over what a run made, as the steps that made it would have left it.
    void TakeAudioRun(AudioRun& run, int result);
    int SaveWav(const char* path);
    int SaveAvi(const char* path);
    int SaveQvm(const char* path);
};
