#include "engine/convert/ds_convert.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/dshow_decoders.h"
#include "engine/codecs/video_codec.h"
#include "engine/convert/convert_test_hooks.h"
#include "engine/convert/prepare_ahead.h"
#include "engine/probe/file_type.h"
#include "engine/proc/audio_resampler.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "engine/util/temp_file_manager.h"
#include "platform/win/file_ops.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace
{

constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// A stream that answers busy is asked again after 10 ms, for at most 10 s.
constexpr int kBusyRetries = 1000;

uint32_t Magnitude(int32_t v)
{
    return v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v);
}

std::atomic<converttest::FrameTimesObserver> g_frameTimesObserver{nullptr};

// What the frame-times file holds, for a test that watches it.
void ShowFrameTimes(std::FILE* file)
{
    const converttest::FrameTimesObserver observer = g_frameTimesObserver;
    if (!observer || std::fseek(file, 0, SEEK_SET) != 0) return;
    std::vector<uint32_t> times;
    uint8_t le[4];
    while (std::fread(le, 1, 4, file) == 4)
        times.push_back(uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 |
                        uint32_t(le[3]) << 24);
    observer(times);
}

// A terminated name, cut to the room there is.
void CopyName(char* dst, size_t room, const char* src)
{
    const size_t n = strnlen(src, room - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

uint32_t MulDivRound(uint32_t a, uint32_t b, uint32_t c)
{
    if (c == 0) return 0;
    return uint32_t((uint64_t(a) * b + c / 2) / c);
}

CDSConvert::CDSConvert(CTempFileManager* tempFiles, uintptr_t module)
    : CConverterBase(tempFiles, module), m_probe(module)
{
    // The graphs decode QVG1 with the engine's own codec.
    RegisterDirectShowDecoders();
}

CDSConvert::~CDSConvert()
{
    CloseInputFile();
}

void CDSConvert::ReleaseAll()
{
    SafeRelease(m_videoSample);
    SafeRelease(m_surface);
    SafeRelease(m_videoStream);
    SafeRelease(m_audioStream);
    SafeRelease(m_stream);
    SafeRelease(m_directDraw);
}

int CDSConvert::OpenInputFile(const char* path, uint8_t* fileType)
{
    if (m_inputOpen) CloseInputFile();
    m_sourceFileType = fileType ? *fileType : 0;
    if (!path) return CNV_ERR_CORRUPTED_FILE;
    m_path = path;
    if (FAILED(CreateMultiMediaStream(&m_stream))) return CNV_ERR_FILE_OPERATION;
    HRESULT hr = m_stream->Initialize(STREAMTYPE_READ, 0, nullptr);
    if (SUCCEEDED(hr)) hr = m_stream->AddMediaStream(nullptr, &MSPID_PrimaryVideo, 0, nullptr);
    if (SUCCEEDED(hr)) hr = m_stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, 0, nullptr);
    if (SUCCEEDED(hr)) hr = m_stream->OpenFile(path, AMMSF_NOCLOCK);
    if (FAILED(hr)) {
        ReleaseAll();
        return hr == VFW_E_FILE_UNREADABLE ? CNV_ERR_CORRUPTED_FILE : CNV_ERR_FILE_OPERATION;
    }
    IGraphBuilder* graph = nullptr;
    if (FAILED(m_stream->GetFilterGraph(&graph)) || !graph) {
        ReleaseAll();
        return CNV_ERR_FILE_OPERATION;
    }
    m_duration = 0;
    void* position = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaPosition, &position)) && position) {
        double seconds = 0;
        if (SUCCEEDED(static_cast<IMediaPosition*>(position)->get_Duration(&seconds)) &&
            seconds > 0 && seconds < 4e6)
            m_duration = uint32_t(seconds * 1000);
        static_cast<IMediaPosition*>(position)->Release();
    }

    m_probe.SetGraph(graph);
    uint32_t kind = 0;
    int r = m_probe.IdentifySource(&kind);
    if (r == 0) {
        m_sourceFileType = uint8_t(kind);
        r = m_probe.GetVideoInfo(m_videoCodecName, &m_videoFormatCode);
    }
    if (r == 0) r = m_probe.GetAudioInfo(m_audioCodecName, &m_audioFormatCode);
    if (r == 0)
        r = m_probe.GetResult(&m_sourceVideoFormat, &m_sourceAudioFormat, &m_unusable,
                              &m_timePerFrame);
    // The probe is done with the graph; the stream is opened anew for every pass.
    m_probe.SetGraph(nullptr);
    graph->Release();
    ReleaseAll();
    if (r != 0 && r != CNV_WARN_MULTIPLE_AUDIO) {
        m_probe.Reset();
        m_sourceVideoFormat = nullptr;
        m_sourceAudioFormat = nullptr;
        return r;
    }
    m_hasVideo = m_sourceVideoFormat != nullptr;
    m_hasAudio = m_sourceAudioFormat != nullptr;
    m_fileSize = GetFileSizeByName(path);
    // A clip of sound alone that gives no sample, or at a rate no conversion takes, is refused
    // now rather than failed at the end.
    if (!m_hasVideo && m_hasAudio &&
        (!CAudioResampler::TakesRate(m_sourceAudioFormat->nSamplesPerSec) || !AudioHasSamples())) {
        m_probe.Reset();
        m_sourceVideoFormat = nullptr;
        m_sourceAudioFormat = nullptr;
        m_hasAudio = false;
        return CNV_ERR_CORRUPTED_FILE;
    }
    m_inputOpen = true;
    if (m_hasVideo && m_timePerFrame == 0) FindAvgTimePerVideoFrame();
    return r;
}

int CDSConvert::CloseInputFile()
{
    ReleaseConvert();
    m_probe.Reset();
    m_sourceVideoFormat = nullptr;
    m_sourceAudioFormat = nullptr;
    m_outputAudioFormat.reset();
    m_hasVideo = m_hasAudio = false;
    m_inputOpen = false;
    return 0;
}

int CDSConvert::ReleaseConvert()
{
    ReleaseAll();
    VideoDeinitProcess(0);
    return CConverterBase::ReleaseConvert();
}

int CDSConvert::GetFileInfo(FileInfoRecord* record, int input)
{
    if (!record) return CNV_ERR_INTERNAL;
    if (!input) return DescribeOutput(record);
    *record = FileInfoRecord{};
    record->duration = m_duration;
    record->fileSize = m_fileSize;
    int result = 0;
    if (m_hasVideo) {
        record->videoWidth = Magnitude(m_sourceVideoFormat->biWidth);
        record->videoHeight = Magnitude(m_sourceVideoFormat->biHeight);
        record->videoFormat = m_videoFormatCode;
        if (m_videoFormatCode == FORMAT_CODEC)
            CopyName(record->videoCodecName, sizeof record->videoCodecName, m_videoCodecName);
        record->frameRate = m_timePerFrame > 0 ? 10000000.0 / double(m_timePerFrame) : 0.0;
    }
    if (m_hasAudio) {
        const WAVEFORMATEX* f = m_sourceAudioFormat;
        record->audioChannels = f->nChannels;
        record->audioSampleRate = f->nSamplesPerSec;
        record->audioFormat = m_audioFormatCode;
        if (m_audioFormatCode == FORMAT_CODEC)
            CopyName(record->audioCodecName, sizeof record->audioCodecName, m_audioCodecName);
        // PCM the resampler cannot take is not converted.
        const bool pcmUnusable =
            f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample != 8 && f->wBitsPerSample != 16;
        if (pcmUnusable || !CAudioResampler::TakesRate(f->nSamplesPerSec)) {
            m_hasAudio = false;
            if (m_hasVideo)
                result = CNV_ERR_AUDIO_NOT_SUPPORTED;
            else if (m_sourceFileType == DS_SOURCE_WAV || m_sourceFileType == DS_SOURCE_ASF_AUDIO)
                result = CNV_ERR_UNSUPPORTED_FORMAT;
            else
                result = CNV_ERR_UNKNOWN_FORMATS;
        }
    }
    if ((m_unusable & kUnusableVideo) && !m_hasVideo) result = CNV_ERR_VIDEO_NOT_SUPPORTED;
    if ((m_unusable & kUnusableAudio) && !m_hasAudio)
        result = result == CNV_ERR_VIDEO_NOT_SUPPORTED ? CNV_ERR_UNKNOWN_FORMATS
                                                       : CNV_ERR_AUDIO_NOT_SUPPORTED;
    return result;
}

int CDSConvert::Convert(int unused)
{
    m_cutTime = int64_t(m_duration) * kUnitsPerMs;
    m_cut = false;
    return CConverterBase::Convert(unused);
}

uint8_t CDSConvert::GetConversionSteps()
{
    uint8_t steps = CConverterBase::GetConversionSteps();
    if (m_hasVideo) steps |= CONVERSION_STEP_PREPROCESS_VIDEO;
    return steps;
}

void CDSConvert::SetASFDuration(unsigned long ms)
{
    if (m_sourceFileType == DS_SOURCE_ASF_VIDEO && m_duration == 0) m_duration = uint32_t(ms);
}

int CDSConvert::OpenMultiMediaStream(bool video, bool audio)
{
    ReleaseAll();
    auto fail = [this](int code) {
        ReleaseAll();
        return code;
    };
    if (video) {
        if (FAILED(DirectDrawCreate(nullptr, &m_directDraw, nullptr)) ||
            FAILED(m_directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL)))
            return fail(CNV_ERR_INTERNAL);
    }
    if (FAILED(CreateMultiMediaStream(&m_stream)) ||
        FAILED(m_stream->Initialize(STREAMTYPE_READ, 0, nullptr)))
        return fail(CNV_ERR_INTERNAL);
    if (video && FAILED(m_stream->AddMediaStream(m_directDraw, &MSPID_PrimaryVideo, 0, nullptr)))
        return fail(CNV_ERR_INTERNAL);
    if (audio && FAILED(m_stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, 0, nullptr)))
        return fail(CNV_ERR_INTERNAL);
    if (FAILED(m_stream->OpenFile(m_path.c_str(), AMMSF_NOCLOCK))) return fail(CNV_ERR_INTERNAL);
    if (video) {
        m_videoStream = GetStreamInterface<IDirectDrawMediaStream>(m_stream, MSPID_PrimaryVideo,
                                                                   IID_IDirectDrawMediaStream);
        if (!m_videoStream) return fail(CNV_ERR_INTERNAL);
        DDSURFACEDESC desc;
        if (FAILED(m_videoStream->GetFormat(&desc))) return fail(CNV_ERR_INTERNAL);
        desc.dwRGBBitCount = 24;
        desc.dwRBitMask = 0xFF0000;
        desc.dwGBitMask = 0xFF00;
        desc.dwBBitMask = 0xFF;
        desc.lPitch = int32_t(desc.dwWidth * 3);
        desc.systemMemory = true;
        if (FAILED(m_directDraw->CreateSurface(&desc, &m_surface)) ||
            FAILED(m_videoStream->CreateSample(m_surface, nullptr, 0, &m_videoSample)))
            return fail(CNV_ERR_INTERNAL);
        m_surfaceWidth = int32_t(desc.dwWidth);
        m_surfaceHeight = int32_t(desc.dwHeight);
    }
    if (audio) {
        m_audioStream = GetStreamInterface<IAudioMediaStream>(m_stream, MSPID_PrimaryAudio,
                                                              IID_IAudioMediaStream);
        if (!m_audioStream) return fail(CNV_ERR_CORRUPTED_FILE);
    }
    return 0;
}

bool CDSConvert::AudioHasSamples()
{
    if (OpenMultiMediaStream(false, true) != 0) return false;
    WAVEFORMATEX f{};
    IAudioData* data = nullptr;
    IStreamSample* sample = nullptr;
    std::vector<uint8_t> frame(4096);
    bool any = SUCCEEDED(m_audioStream->GetFormat(&f)) && SUCCEEDED(CreateAudioData(&data)) &&
               SUCCEEDED(data->SetFormat(&f)) &&
               SUCCEEDED(data->SetBuffer(uint32_t(frame.size()), frame.data(), 0)) &&
               SUCCEEDED(m_audioStream->CreateSample(data, 0, &sample));
    m_stream->SetState(STREAMSTATE_RUN);
    any = any && UpdateSample(sample) == S_OK;
    SafeRelease(sample);
    SafeRelease(data);
    ReleaseAll();
    return any;
}

HRESULT CDSConvert::UpdateSample(IStreamSample* sample, const CUISignal& signal)
{
    for (int tries = 0;; ++tries) {
        const HRESULT hr = sample->Update(0);
        if (hr != MS_E_BUSY) return hr;
        if (signal.IsCancelled()) return S_FALSE;
        if (tries == kBusyRetries) return E_FAIL;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int CDSConvert::FindAvgTimePerVideoFrame()
{
    if (OpenMultiMediaStream(true, false) != 0) {
        m_timePerFrame = 0;
        return CNV_ERR_INTERNAL;
    }
    m_stream->SetState(STREAMSTATE_RUN);
    int64_t shortest = 0;
    int r = 0;
    for (int i = 0; i < 30; ++i) {
        const HRESULT hr = UpdateSample(m_videoSample);
        if (hr == MS_S_ENDOFSTREAM || hr == S_FALSE) break;
        if (FAILED(hr)) {
            shortest = 0;
            r = CNV_ERR_INTERNAL;
            break;
        }
        REFERENCE_TIME start = 0, end = 0;
        m_videoSample->GetSampleTimes(&start, &end, nullptr);
        if (end > start && (shortest == 0 || end - start < shortest)) shortest = end - start;
    }
    // No sample: no time per frame.
    m_timePerFrame = shortest;
    m_stream->SetState(STREAMSTATE_STOP);
    ReleaseAll();
    return r;
}

int CDSConvert::OpenVideoAtStart()
{
    if (const int r = OpenMultiMediaStream(true, false)) return r;
    uint32_t flags = 0;
    m_stream->GetInformation(&flags, nullptr);
    if (m_setup->startTime != 0 && (flags & MMSSF_SUPPORTSEEK))
        m_stream->Seek(REFERENCE_TIME(m_setup->startTime) * kUnitsPerMs);
    m_stream->SetState(STREAMSTATE_RUN);
    return 0;
}

void CDSConvert::PlanLockedSamples(const std::vector<uint32_t>& frames)
{
    // The pass locks the planned frames one by one while they climb.
    size_t count = 0;
    while (count < frames.size() && (count == 0 || frames[count] > frames[count - 1])) ++count;
    void* plan = nullptr;
    if (FAILED(m_videoStream->QueryInterface(IID_IVideoLockPlan, &plan)) || !plan) return;
    static_cast<IVideoLockPlan*>(plan)->SetLockedSamples(frames.data(), uint32_t(count));
    static_cast<IVideoLockPlan*>(plan)->Release();
}

int CDSConvert::CollectFrameTimes()
{
    if (const int r = OpenVideoAtStart()) return r;
    uint64_t stepLength = m_duration != 0 ? m_duration : 1000;
    m_frameTimesWritten = 0;
    m_shortestSample = 0;
    auto write = [this](int64_t ms) {
        const uint32_t v = uint32_t(std::max<int64_t>(ms, 0));
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        if (std::fwrite(le, 1, 4, m_frameTimes) != 4) return false;
        ++m_frameTimesWritten;
        return true;
    };

    int r = 0;
    HRESULT hr = UpdateSample(m_videoSample);
    REFERENCE_TIME start = 0, end = 0, lastEnd = 0;
    if (hr == S_OK) {
        m_videoSample->GetSampleTimes(&start, &end, nullptr);
        int64_t offset = 0;
        if (m_setup->startTime != 0) {
            m_videoStart = start;
            offset = start / kUnitsPerMs;
        }
        if (!write(0)) r = CNV_ERR_FILE_OPERATION;
        m_shortestSample = end - start;
        lastEnd = end;
        StartStep(stepLength - uint64_t(std::min<int64_t>(offset, int64_t(stepLength))),
                  CONVERSION_STEP_PREPROCESS_VIDEO);
        REFERENCE_TIME listed = start;
        while (r == 0 && !m_signal.IsCancelled()) {
            hr = UpdateSample(m_videoSample);
            if (hr != S_OK) break;
            m_videoSample->GetSampleTimes(&start, &end, nullptr);
            lastEnd = end;
            // Only a sample that starts after the last one listed has a frame time of its
            // own; the encoding pass counts the samples by the same rule.
            if (start > listed) {
                listed = start;
                if (!write(start / kUnitsPerMs - offset)) r = CNV_ERR_FILE_OPERATION;
                m_shortestSample = std::min<int64_t>(m_shortestSample, end - start);
            }
            const uint64_t endMs = uint64_t(std::max<int64_t>(end / kUnitsPerMs, 0));
            if (endMs > stepLength) {
                while (endMs > stepLength) stepLength *= 2;
                SetRange(stepLength - uint64_t(std::min<int64_t>(offset, int64_t(stepLength))));
            }
            Progress(endMs > uint64_t(offset) ? endMs - uint64_t(offset) : 0);
        }
    }
    if (r == 0 && (hr == S_FALSE || m_signal.IsCancelled())) r = CNV_CANCELLED;
    if (r == 0 && FAILED(hr)) r = CNV_ERR_INTERNAL;
    m_stream->SetState(STREAMSTATE_STOP);
    ReleaseAll();
    m_sourceFrameRate =
        m_shortestSample > 0 ? double(kUnitsPerSecond) / double(m_shortestSample) : 0;
    if (m_duration == 0 && lastEnd > 0) m_duration = uint32_t(lastEnd / kUnitsPerMs);
    return r;
}

void CDSConvert::StartStep(uint64_t length, uint32_t stepBit)
{
    m_stepLength = length;
    m_lastProgress = 0;
    m_signal.StartStep(length, stepBit);
}

void CDSConvert::SetRange(uint64_t length)
{
    m_stepLength = length;
    m_signal.SetRange(length);
}

void CDSConvert::Progress(uint64_t position)
{
    if (m_stepLength != 0) position = std::min(position, m_stepLength - 1);
    m_lastProgress = std::max(m_lastProgress, position);
    m_signal.Progress(m_lastProgress);
}

void converttest::ObserveFrameTimes(FrameTimesObserver observer)
{
    g_frameTimesObserver = observer;
}

void CDSConvert::CloseFrameTimes()
{
    if (m_frameTimes) {
        ShowFrameTimes(m_frameTimes);
        std::fclose(m_frameTimes);
    }
    m_frameTimes = nullptr;
    if (m_frameTimesName) {
        DeleteFile(m_frameTimesName);
        if (m_tempFiles) m_tempFiles->ReturnTmpFileName(m_frameTimesName);
    }
    m_frameTimesName = nullptr;
}

int CDSConvert::VideoInitProcess(int pass)
{
    if (!m_setup || !m_sourceVideoFormat) return CNV_ERR_INTERNAL;
    CloseFrameTimes();
    m_frameTimesName = m_tempFiles ? m_tempFiles->GetTmpFileName("tmp") : nullptr;
    if (!m_frameTimesName) return CNV_ERR_INTERNAL;
    m_frameTimes = std::fopen(m_frameTimesName, "w+b");
    if (!m_frameTimes) {
        CloseFrameTimes();
        return CNV_ERR_INTERNAL;
    }
    int r = CollectFrameTimes();
    // Without a single frame time there is nothing to plan the coded frames from.
    if (r == 0 && m_frameTimesWritten == 0) r = CNV_ERR_INTERNAL;
    if (r == 0 && std::fflush(m_frameTimes) != 0) r = CNV_ERR_FILE_OPERATION;

    if (r == 0) {
        ClearVideoQueue();
        const int32_t width = m_surfaceWidth, height = m_surfaceHeight;
        m_preprocessor.reset(new (std::nothrow) CVideoPreprocessor);
        if (!m_preprocessor) r = CNV_ERR_OUT_OF_MEMORY;
        // The surface rows run top-down.
        if (r == 0)
            r = m_preprocessor->Init(width, -height, int32_t(m_setup->targetWidth),
                                     int32_t(m_setup->targetHeight), m_professional);
        CVideoPreprocessor::ClearPairs(&m_qvmOptions.extraFlag, &m_qvmOptions.extraA,
                                       &m_qvmOptions.extraB);
        int32_t outW = 0, outH = 0;
        if (r == 0) {
            m_preprocessor->GetOutputSize(&outW, &outH);
            if (outW <= 0 || outH == 0) r = CNV_ERR_INTERNAL;
        }
        if (r == 0) {
            m_outputVideoFormat = *m_sourceVideoFormat;
            m_outputVideoFormat.biSize = sizeof(BITMAPINFOHEADER);
            m_outputVideoFormat.biWidth = outW;
            m_outputVideoFormat.biHeight = outH;
            m_outputVideoFormat.biPlanes = 1;
            m_outputVideoFormat.biBitCount = 24;
            m_outputVideoFormat.biSizeImage = Magnitude(outW) * Magnitude(outH) * 3;
            m_outputVideoFormat.biCompression = kFourCC_QVG1;
        }
        if (r == 0 && pass != 3) {
            m_codec.reset(new (std::nothrow) CVideoCodec(m_tempFiles));
            if (!m_codec) r = CNV_ERR_OUT_OF_MEMORY;
        }
        if (r == 0 && !m_codec->EncodeOpen(&m_outputVideoFormat, m_sourceFrameRate, uint32_t(pass),
                                           m_setup->video, m_frameTimes))
            r = CNV_ERR_INTERNAL;
        if (r == 0) {
            uint32_t layers = 0;
            double intraRate = 0;
            m_codec->GetTemporalLayerRates(nullptr, &layers, &intraRate);
            m_layerRates.assign(layers, 0.0);
            m_codec->GetTemporalLayerRates(m_layerRates.data(), &layers, &intraRate);
            m_qvmOptions.layerCount = layers;
            m_qvmOptions.intraRate = intraRate;
            if (pass != 2) m_qvmOptions.layerRates = m_layerRates.data();
            m_outputClock = m_codec->GetTimeStampClock();
            try {
                m_coded.assign(m_codec->GetCodedBufferSize(), 0);
            } catch (const std::bad_alloc&) {
                r = CNV_ERR_OUT_OF_MEMORY;
            }
            if (r == 0 && m_coded.empty()) r = CNV_ERR_INTERNAL;
        }
    }
    if (pass != 4) CloseFrameTimes();
    if (pass != 3) m_signal.EndStep();
    return r;
}

int CDSConvert::VideoDecodeAndEncode(int pass)
{
    if (!m_codec || !m_preprocessor || !m_setup) return CNV_ERR_INTERNAL;
    m_cut = false;
    std::vector<uint32_t> plan;
    if (!m_codec->GetPlannedFrames(&plan)) return CNV_ERR_INTERNAL;
    if (const int r = OpenVideoAtStart()) return r;
    PlanLockedSamples(plan);

    // The source picture lies over the surface, at the pitch the surface gives.
    DDSURFACEDESC desc;
    if (FAILED(m_surface->Lock(nullptr, &desc, DDLOCK_WAIT))) {
        ReleaseAll();
        return CNV_ERR_INTERNAL;
    }
    m_surface->Unlock(nullptr);
    const int32_t width = m_surfaceWidth, height = m_surfaceHeight;
    auto lay = [&](const DDSURFACEDESC& d) {
        const int64_t extra = int64_t(d.lPitch) - int64_t(width) * 3;
        if (extra < 0 || extra > 255) return std::unique_ptr<CPictureBuffer>();
        return std::unique_ptr<CPictureBuffer>(
            new (std::nothrow) CPictureBuffer(width, -height, static_cast<uint8_t*>(d.lpSurface),
                                              uint8_t(extra), CPictureBuffer::RGB24));
    };
    std::unique_ptr<CPictureBuffer> source = lay(desc);
    void* laidAt = desc.lpSurface;
    if (!source || !source->Pixels()) {
        ReleaseAll();
        return CNV_ERR_OUT_OF_MEMORY;
    }

    // The workers prepare copies of the locked pictures: a lock's pixels last until the next.
    int codingResult = 0; // the coding's own failure
    uint32_t cutAt = 0;
    CPrepareAhead ahead(
        [&](CPictureBuffer& prepared, uint32_t sample, int64_t start) {
            uint32_t bytes = 0, intra = 0, tick = 0;
            m_codec->GetNextFrameTimes(nullptr, &tick);
            if (!m_codec->EncodeFrame(&prepared, m_coded.data(), tick, &bytes, &intra)) {
                codingResult = CNV_ERR_INTERNAL;
                return false;
            }
            if (IsOutputLimitReached(bytes)) {
                m_cutTime = start;
                m_cut = true;
                cutAt = sample;
                return false;
            }
            return pass == 2 ||
                   (codingResult = AddVideoFrame(m_coded.data(), bytes, tick, intra)) == 0;
        },
        [this](uint64_t ms) {
            Progress(ms);
            return true;
        });
    StartStep(m_duration, pass == 2 ? CONVERSION_STEP_DECODE_VIDEO : CONVERSION_STEP_ENCODE_VIDEO);
    // A compressed source's decoding keeps the cores busy on threads of its own: its pictures
    // are prepared here, straight from the surface, in place of copies for workers.
    int r = ahead.Start(*m_preprocessor, source.get(),
                        m_videoFormatCode == FORMAT_CODEC ? CPrepareAhead::Workers::None
                                                          : CPrepareAhead::Workers::Always);
    size_t next = 0; // the plan's next frame
    uint32_t counted = 0;
    REFERENCE_TIME listed = 0;
    HRESULT hr = S_OK;
    while (r == 0 && !m_signal.IsCancelled()) {
        hr = UpdateSample(m_videoSample);
        if (hr != S_OK) break;
        REFERENCE_TIME start = 0, end = 0;
        m_videoSample->GetSampleTimes(&start, &end, nullptr);
        // Counted as the frame-time pass listed them.
        if (counted > 0 && start <= listed) continue;
        listed = start;
        if (next < plan.size() && counted == plan[next]) {
            if (FAILED(m_surface->Lock(nullptr, &desc, DDLOCK_WAIT))) {
                r = CNV_ERR_INTERNAL;
                break;
            }
            if (desc.lpSurface != laidAt) {
                source = lay(desc);
                laidAt = desc.lpSurface;
                if (!source || !source->Pixels()) {
                    m_surface->Unlock(nullptr);
                    r = CNV_ERR_OUT_OF_MEMORY;
                    break;
                }
            }
            const bool on = ahead.Copy(*source, counted, start);
            m_surface->Unlock(nullptr);
            if (!on) break;
            ++next;
        }
        ++counted;
        if (!ahead.Mark(uint64_t(std::max<int64_t>(start / kUnitsPerMs, 0)))) break;
    }
    // The pictures put before the loop ended are coded, in order, unless the conversion is
    // cancelled. Where the coding ended first (a failure, the output limit), its outcome holds
    // over whatever the loop met after that picture.
    if (!m_signal.IsCancelled()) ahead.Finish();
    ahead.Stop();
    if (ahead.Ended() && !m_signal.IsCancelled()) {
        r = ahead.Failed() ? CNV_ERR_INTERNAL : codingResult;
        hr = S_OK;
    }
    m_signal.EndStep();
    m_stream->SetState(STREAMSTATE_STOP);
    source.reset();
    ReleaseAll();
    if (m_signal.IsCancelled() || hr == S_FALSE) return CNV_CANCELLED;
    if (r == 0 && FAILED(hr)) r = CNV_ERR_INTERNAL;
    if (r == 0 && m_cut && cutAt == 0) r = CNV_ERR_INTERNAL;
    return r;
}

int CDSConvert::VideoDeinitProcess(int pass)
{
    if (m_codec) m_codec->EncodeClose();
    if (pass != 2) {
        m_codec.reset();
        std::vector<uint8_t>().swap(m_coded);
        if (m_preprocessor) m_preprocessor->Close();
        m_preprocessor.reset();
    }
    CloseFrameTimes();
    ReleaseAll();
    return 0;
}
