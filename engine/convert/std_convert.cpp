#include "engine/convert/std_convert.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/audio_decoder.h"
#include "engine/codecs/video_codec.h"
#include "engine/convert/prepare_ahead.h"
#include "engine/convert/std_convert_reader.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/media/mwk_wav_rd_wr.h"
#include "engine/probe/file_type.h"
#include "engine/proc/audio_resampler.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "engine/util/temp_file_manager.h"
#include "platform/win/file_ops.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{
uint32_t Magnitude(int32_t v)
{
    return v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v);
}
} // namespace

// What the video road holds while it runs; everything goes when it ends.
struct CStdConvert::VideoWork {
    std::vector<uint8_t> readBuffer;
    std::unique_ptr<CPictureBuffer> source; // RGB24
    std::unique_ptr<CVideoCodec> decoder;   // compressed sources
    std::unique_ptr<CVideoPreprocessor> preprocessor;
    std::vector<uint8_t> coded;
    std::unique_ptr<CVideoCodec> encoder;
    uint32_t srcBits = 24;
    uint32_t srcStride = 0;

    ~VideoWork()
    {
        if (decoder) {
            decoder->DecodeEnd();
            decoder->DecodeClose();
        }
        if (encoder) encoder->EncodeClose();
        if (preprocessor) preprocessor->Close();
    }
};

CStdConvert::CStdConvert(CTempFileManager* tempFiles, uintptr_t module)
    : CConverterBase(tempFiles, module), m_probe(module)
{
}

CStdConvert::~CStdConvert()
{
    CloseInputFile();
}

int CStdConvert::OpenInputFile(const char* path, uint8_t* fileType)
{
    CloseInputFile();
    m_sourceFileType = fileType ? *fileType : 0;
    m_path = path ? path : "";
    m_hasVideo = m_hasAudio = false;
    if (m_sourceFileType == FT_AVI) {
        auto* avi = new (std::nothrow) mwkAviRdWr;
        if (!avi) return CNV_ERR_OUT_OF_MEMORY;
        m_reader.reset(avi);
        const uint32_t r = avi->mwkOpenFile(path, MEDIAFILE_MODE_READ);
        int result = 0;
        if (r == MEDIAFILE_WARN_VIDEO)
            result = CNV_WARN_MULTIPLE_VIDEO;
        else if (r == MEDIAFILE_WARN_AUDIO)
            result = CNV_WARN_MULTIPLE_AUDIO;
        else if (r != MEDIAFILE_OK) {
            m_reader.reset();
            return CNV_ERR_CORRUPTED_FILE;
        }
        m_isAvi = true;
        m_sourceVideoFormat = avi->GetVideoFormat();
        m_sourceAudioFormat = avi->GetAudioFormat();
        m_hasVideo = m_sourceVideoFormat != nullptr;
        if (m_hasVideo) m_sourceFrameRate = avi->mwkGetFrameRate();
        m_hasAudio = m_sourceAudioFormat != nullptr;
        return result;
    }
    if (m_sourceFileType == FT_WAV) {
        auto* wav = new (std::nothrow) mwkWavRdWr;
        if (!wav) return CNV_ERR_OUT_OF_MEMORY;
        m_reader.reset(wav);
        // A WAV without samples, or at a rate no conversion can take, is refused now rather
        // than failed at the end.
        if (wav->mwkOpenFile(path, MEDIAFILE_MODE_READ) != MEDIAFILE_OK ||
            wav->mwkGetAudioLength() == 0 ||
            !CAudioResampler::TakesRate(wav->GetAudioFormat()->nSamplesPerSec)) {
            wav->mwkCloseFile();
            m_reader.reset();
            return CNV_ERR_CORRUPTED_FILE;
        }
        m_isAvi = false;
        m_sourceAudioFormat = wav->GetAudioFormat();
        m_hasAudio = m_sourceAudioFormat != nullptr;
        return 0;
    }
    return 0;
}

int CStdConvert::CloseInputFile()
{
    StopAudioAhead();
    ClearVideoQueue();
    ClearAudioQueue();
    if (m_reader) {
        m_reader->mwkCloseFile();
        m_reader.reset();
    }
    m_sourceVideoFormat = nullptr;
    m_sourceAudioFormat = nullptr;
    m_outputAudioFormat.reset();
    m_outputFile.reset();
    m_hasVideo = m_hasAudio = false;
    return 0;
}

bool CStdConvert::SourceVideoUsable() const
{
    const BITMAPINFOHEADER* f = m_sourceVideoFormat;
    if (!f || f->biWidth <= 0 || f->biHeight == 0) return false;
    // Uncompressed video is taken as 24-bit rows or as 32-bit rows without their fourth byte.
    if (f->biCompression == BI_RGB) return f->biBitCount == 24 || f->biBitCount == 32;
    return true;
}

bool CStdConvert::SourceAudioUsable() const
{
    const WAVEFORMATEX* f = m_sourceAudioFormat;
    if (!f || !CAudioResampler::TakesRate(f->nSamplesPerSec)) return false;
    if (f->wFormatTag != WAVE_FORMAT_PCM) return true;
    return (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
           (f->nChannels == 1 || f->nChannels == 2);
}

int CStdConvert::GetFileInfo(FileInfoRecord* record, int input)
{
    if (!record) return CNV_ERR_INTERNAL;
    if (!input) return DescribeOutput(record);
    *record = FileInfoRecord{};
    int result = 0;
    bool audioUnusable = false;
    if (m_hasAudio) {
        if (GetAudioFormatNameByTag(m_sourceAudioFormat->wFormatTag, record->audioCodecName,
                                    &record->audioFormat) != 0) {
            record->audioFormat = FORMAT_UNSUPPORTED;
            m_hasAudio = false;
            audioUnusable = true;
        }
    }
    bool videoFailed = false;
    if (m_hasVideo) {
        if (GetVideoCodecNameByFourCC(m_sourceVideoFormat->biCompression, record->videoCodecName,
                                      &record->videoFormat) != 0 ||
            !SourceVideoUsable()) {
            record->videoFormat = FORMAT_UNSUPPORTED;
            m_hasVideo = false;
            videoFailed = true;
            result = audioUnusable || !m_hasAudio ? 5 : 4;
        }
    } else if (audioUnusable) {
        result = 5;
    }
    if (!videoFailed && m_hasVideo && audioUnusable) result = 3;
    if (m_reader) {
        record->fileSize = m_reader->mwkGetFileSize();
        if (record->fileSize == 0 && m_isAvi == false) record->fileSize = 0;
        record->duration = m_reader->mwkGetDuration();
    }
    if (m_hasVideo || videoFailed) {
        record->videoWidth = Magnitude(m_sourceVideoFormat->biWidth);
        record->videoHeight = Magnitude(m_sourceVideoFormat->biHeight);
        if (m_hasVideo) record->frameRate = m_sourceFrameRate;
    }
    if (m_sourceAudioFormat && (m_hasAudio || audioUnusable)) {
        record->audioSampleRate = m_sourceAudioFormat->nSamplesPerSec;
        record->audioChannels = m_sourceAudioFormat->nChannels;
    }
    // PCM the resampler cannot take (other than 8 or 16 bits, or than 1 or 2 channels) is
    // unusable: it is not converted.
    if (m_hasAudio && !SourceAudioUsable()) {
        m_hasAudio = false;
        if (m_hasVideo)
            result = 3;
        else if (videoFailed)
            result = 5;
        else
            result = m_sourceFileType == FT_WAV || m_sourceFileType == FT_WMA ? 2 : 5;
    }
    return result;
}

int CStdConvert::Convert(int)
{
    if (!m_reader || !m_setup) return CNV_ERR_INTERNAL;
    m_reader->mwkRewind();
    const uint16_t audioTag = m_hasAudio ? AudioFormatTag() : 0;
    int r = 0;
    if (m_hasVideo && m_setup->videoPasses == 0) {
        if (audioTag) StartAudioAhead(audioTag);
        r = ConvertVideo();
    }
    if (r != 0 || !audioTag) {
        StopAudioAhead();
        return r;
    }
    return ConvertAudio(audioTag);
}

bool CStdConvert::PrepareAudioAhead()
{
    // The video step reads the clip's reader on two threads; the audio has a reader of its own,
    // where the video step's seek would leave the audio.
    if (!m_isAvi) return false;
    std::unique_ptr<mwkAviRdWr> avi(new (std::nothrow) mwkAviRdWr);
    if (!avi) return false;
    const uint32_t r = avi->mwkOpenFile(m_path.c_str(), MEDIAFILE_MODE_READ);
    if (r != MEDIAFILE_OK && r != MEDIAFILE_WARN_VIDEO && r != MEDIAFILE_WARN_AUDIO) return false;
    avi->mwkSeek(m_setup->startTime);
    m_aheadReader = std::move(avi);
    return true;
}

void CStdConvert::ReleaseAudioAhead()
{
    if (m_aheadReader) m_aheadReader->mwkCloseFile();
    m_aheadReader.reset();
}

int CStdConvert::ConvertVideo()
{
    VideoWork w;
    int r = InitVideoProcess(w);
    if (r == 0) r = DecodeAndEncodeVideo(w);
    return r;
}

int CStdConvert::InitVideoProcess(VideoWork& w)
{
    auto* avi = static_cast<mwkAviRdWr*>(m_reader.get());
    const BITMAPINFOHEADER* src = m_sourceVideoFormat;
    uint8_t gap = 0;
    const uint32_t readSize = avi->mwkGetFrameSize(&gap);
    if (readSize == 0) return CNV_ERR_INTERNAL;
    try {
        w.readBuffer.assign(readSize, 0);
    } catch (const std::bad_alloc&) {
        return CNV_ERR_OUT_OF_MEMORY;
    }
    const int32_t width = src->biWidth;
    int32_t height = src->biHeight;
    if (src->biCompression == BI_RGB) {
        w.srcBits = src->biBitCount;
        w.srcStride = (uint32_t(width) * w.srcBits + 31) / 32 * 4;
        if (w.srcBits == 24) {
            // Straight over the read buffer, padded rows in their stored order.
            w.source.reset(new (std::nothrow) CPictureBuffer(
                width, height, w.readBuffer.data(), uint8_t(w.srcStride - uint32_t(width) * 3),
                CPictureBuffer::RGB24));
        } else {
            w.source.reset(new (std::nothrow)
                               CPictureBuffer(width, height, nullptr, 0, CPictureBuffer::RGB24));
        }
    } else {
        w.decoder.reset(new (std::nothrow) CVideoCodec(m_tempFiles));
        if (!w.decoder) return CNV_ERR_OUT_OF_MEMORY;
        if (!w.decoder->DecodeOpen(src) || !w.decoder->DecodeBegin()) return CNV_ERR_INTERNAL;
        const BITMAPINFOHEADER* out = w.decoder->GetDecodeFormat();
        if (!out || out->biBitCount != 24 || out->biWidth != width) return CNV_ERR_INTERNAL;
        uint8_t rowGap = 0;
        const uint32_t frameSize = w.decoder->GetDecodeFrameSize(&rowGap);
        height = out->biHeight;
        w.source.reset(new (std::nothrow)
                           CPictureBuffer(width, height, nullptr, rowGap, CPictureBuffer::RGB24));
        if (w.source && w.source->Pixels() && w.source->ByteSize() > frameSize)
            return CNV_ERR_INTERNAL;
    }
    if (!w.source || !w.source->Pixels()) return CNV_ERR_OUT_OF_MEMORY;

    w.preprocessor.reset(new (std::nothrow) CVideoPreprocessor);
    if (!w.preprocessor) return CNV_ERR_OUT_OF_MEMORY;
    if (const int rc = w.preprocessor->Init(width, height, int32_t(m_setup->targetWidth),
                                            int32_t(m_setup->targetHeight), m_professional))
        return rc;
    CVideoPreprocessor::ClearPairs(&m_qvmOptions.extraFlag, &m_qvmOptions.extraA,
                                   &m_qvmOptions.extraB);
    int32_t outW = 0, outH = 0;
    w.preprocessor->GetOutputSize(&outW, &outH);
    if (outW <= 0 || outH == 0) return CNV_ERR_INTERNAL;
    m_outputVideoFormat = BITMAPINFOHEADER{};
    m_outputVideoFormat.biSize = sizeof(BITMAPINFOHEADER);
    m_outputVideoFormat.biWidth = outW;
    m_outputVideoFormat.biHeight = outH;
    m_outputVideoFormat.biPlanes = 1;
    m_outputVideoFormat.biBitCount = 24;
    m_outputVideoFormat.biCompression = kFourCC_QVG1;
    m_outputVideoFormat.biSizeImage = Magnitude(outW) * Magnitude(outH) * 3;

    w.encoder.reset(new (std::nothrow) CVideoCodec(m_tempFiles));
    if (!w.encoder) return CNV_ERR_OUT_OF_MEMORY;
    avi->mwkSeek(m_setup->startTime);
    char* timesName = m_tempFiles ? m_tempFiles->GetTmpFileName("tmp") : nullptr;
    std::FILE* times = timesName ? std::fopen(timesName, "w+b") : nullptr;
    bool opened = false;
    if (times && avi->WriteFrameTimes(times) == MEDIAFILE_OK && std::fflush(times) == 0)
        opened = w.encoder->EncodeOpen(&m_outputVideoFormat, m_sourceFrameRate, 0, m_setup->video,
                                       times);
    if (times) std::fclose(times);
    if (timesName) {
        DeleteFile(timesName);
        m_tempFiles->ReturnTmpFileName(timesName);
    }
    if (!opened) return CNV_ERR_INTERNAL;

    uint32_t layers = 0;
    double intraRate = 0;
    w.encoder->GetTemporalLayerRates(nullptr, &layers, &intraRate);
    m_layerRates.assign(layers, 0.0);
    w.encoder->GetTemporalLayerRates(m_layerRates.data(), &layers, &intraRate);
    m_qvmOptions.layerRates = m_layerRates.data();
    m_qvmOptions.layerCount = layers;
    m_qvmOptions.intraRate = intraRate;
    m_outputClock = w.encoder->GetTimeStampClock();
    try {
        w.coded.assign(std::max(w.encoder->GetCodedBufferSize(), m_outputVideoFormat.biSizeImage),
                       0);
    } catch (const std::bad_alloc&) {
        return CNV_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// One pass over the source video: the reader decodes on its own thread, a few frames ahead, the
// workers prepare the frames of the plan as their pictures come, and this thread codes them.
int CStdConvert::DecodeAndEncodeVideo(VideoWork& w)
{
    auto* avi = static_cast<mwkAviRdWr*>(m_reader.get());
    const uint32_t length = avi->mwkGetVideoLength();
    m_audioCut = false;
    ClearVideoQueue();
    m_signal.StartStep(length, CONVERSION_STEP_ENCODE_VIDEO);
    CStdConvertReader::Source source;
    source.avi = avi;
    source.decoder = w.decoder.get();
    source.picture = w.source.get();
    source.readBuffer = &w.readBuffer;
    source.bits = w.srcBits;
    source.stride = w.srcStride;
    source.signal = &m_signal;
    source.format = m_sourceVideoFormat;
    source.tempFiles = m_tempFiles;
    source.preprocessor = w.preprocessor.get();
    CStdConvertReader reader(source);
    std::vector<uint32_t> plan;
    int r = w.encoder->GetPlannedFrames(&plan) ? reader.Start(std::move(plan), length)
                                               : CNV_ERR_INTERNAL;
    if (r == 0) r = CodeVideoFrames(w, reader);
    reader.Stop();
    m_signal.EndStep();
    if (m_signal.IsCancelled() || r != 0) ClearVideoQueue();
    if (r != 0) return r;
    if (m_signal.IsCancelled()) return 0; // the audio road reports the cancel
    // A clip of one frame or less codes nothing usable.
    if ((!reader.AnyFrame() || reader.LastFrame() == 0) && !m_audioCut) return CNV_ERR_INTERNAL;
    return 0;
}

// Codes the planned frames as the reader hands them over, prepared on the workers ahead, and
// reports the progress of every frame read in its place among them, until the reader's end (then
// its result), a failure, the output limit or a cancel.
int CStdConvert::CodeVideoFrames(VideoWork& w, CStdConvertReader& reader)
{
    uint32_t tick = 0;
    w.encoder->GetNextFrameTimes(nullptr, &tick);
    int result = 0;
    CPrepareAhead ahead([&](CPictureBuffer& prepared, uint32_t frame,
                            int64_t) { return EncodeVideoFrame(w, prepared, frame, tick, result); },
                        [this](uint64_t frame) {
                            m_signal.Progress(frame);
                            return !m_signal.IsCancelled();
                        },
                        [&reader](CPictureBuffer* picture) { reader.GiveBack(picture); });
    // Where the reader's decoders prepare the pictures, the few others are prepared here.
    if (const int r = ahead.Start(*w.preprocessor, nullptr,
                                  reader.PreparesApart() ? CPrepareAhead::Workers::None
                                                         : CPrepareAhead::Workers::Always))
        return r;
    CStdConvertReader::Event event;
    while (reader.Next(&event)) {
        const bool on = event.kind == CStdConvertReader::Event::Progress ? ahead.Mark(event.frame)
                        : event.prepared
                            ? ahead.PutPrepared(event.picture, *event.prepared, event.frame, 0)
                            : ahead.Put(event.picture, event.frame, 0);
        if (!on) break;
    }
    ahead.Finish();
    ahead.Stop();
    if (ahead.Ended()) return ahead.Failed() ? CNV_ERR_INTERNAL : result;
    reader.Stop();
    return reader.Result();
}

// Codes a planned frame's prepared picture; false ends the coding, at a failure (its code in
// result) or at the output limit.
bool CStdConvert::EncodeVideoFrame(VideoWork& w, CPictureBuffer& prepared, uint32_t frame,
                                   uint32_t& tick, int& result)
{
    uint32_t coded = 0, intra = 0;
    if (!w.encoder->EncodeFrame(&prepared, w.coded.data(), tick, &coded, &intra)) {
        result = CNV_ERR_INTERNAL;
        return false;
    }
    if (IsOutputLimitReached(coded)) {
        m_audioEndTime = m_reader->FrameToTime(frame);
        m_audioCut = true;
        return false;
    }
    if ((result = AddVideoFrame(w.coded.data(), coded, tick, intra)) != 0) return false;
    w.encoder->GetNextFrameTimes(nullptr, &tick);
    return true;
}

int CStdConvert::AudioDecodeAndConvertToMono(AudioRun& run)
{
    const WAVEFORMATEX* src = m_sourceAudioFormat;
    mwkFileRdWr* reader = run.ahead ? m_aheadReader.get() : m_reader.get();
    CAudioResampler* resampler = run.resampler.get();
    CUISignal& signal = run.signal;
    if (!src || !reader || !resampler) return CNV_ERR_INTERNAL;
    const bool pcm = src->wFormatTag == WAVE_FORMAT_PCM;
    CAudioDecoder decoder;
    const WAVEFORMATEX* pcmFormat = src;
    uint32_t readBytes = 0, decodedBytes = 0;
    uint64_t length = 0;
    std::vector<uint8_t> readBuffer, decodeBuffer;
    if (pcm) {
        // A second of samples at a time, as the format really is: a damaged header's byte rate
        // would make the buffers as large as it claims.
        const uint32_t frame = (uint32_t(src->wBitsPerSample) * src->nChannels + 7) / 8;
        readBytes = std::max<uint32_t>(src->nSamplesPerSec * frame, src->nBlockAlign);
        if (!m_isAvi) static_cast<mwkWavRdWr*>(reader)->mwkSeek(m_setup->startTime);
        length = reader->mwkGetAudioLength();
    } else {
        if (!decoder.AudioDecodeOpen(src->wFormatTag, false) || !decoder.AudioDecodeBegin(src))
            return CNV_ERR_INTERNAL;
        pcmFormat = decoder.AudioDecodeGetFormat();
        if (!pcmFormat || !decoder.AudioDecodeGetBufferSizes(readBytes, decodedBytes) ||
            readBytes == 0 || decodedBytes == 0)
            return CNV_ERR_INTERNAL;
        length = decoder.AudioDecodeGetSampleCount(reader->mwkGetAudioLength());
    }
    try {
        readBuffer.assign(readBytes, 0);
        if (!pcm) decodeBuffer.assign(decodedBytes, 0);
    } catch (const std::bad_alloc&) {
        return CNV_ERR_OUT_OF_MEMORY;
    }
    if (!pcm) {
        uint8_t* dst = decodeBuffer.data();
        if (!decoder.AudioDecodePrepareBuffers(readBuffer.data(), readBytes, &dst, decodedBytes, 1))
            return CNV_ERR_INTERNAL;
    }
    const uint32_t bits = pcmFormat->wBitsPerSample, channels = pcmFormat->nChannels;
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return CNV_ERR_INTERNAL;
    if (!resampler->Init(int(bits), int(channels), pcmFormat->nSamplesPerSec))
        return CNV_ERR_INTERNAL;
    // The resampler's blocks hold what one read gives after decoding.
    const uint32_t blockBytes = pcm ? readBytes : decodedBytes;
    const uint32_t frameBytes = (bits * channels + 4) / 8;
    const uint32_t blockSamples =
        uint32_t((uint64_t(blockBytes) * 8 + bits * channels / 2) / (bits * channels));
    if (!resampler->AllocBuffers(blockSamples + 1)) return CNV_ERR_OUT_OF_MEMORY;
    // Where the video step cut the clip; a run beside that step is left unused after a cut.
    const bool cut = !run.ahead && m_audioCut;
    uint64_t limit = UINT64_MAX;
    if (cut) limit = reader->mwkAudioTimeToSample(m_audioEndTime);
    if (!pcm && cut) limit = decoder.AudioDecodeGetSampleCount(uint32_t(limit));

    signal.StartStep(length, CONVERSION_STEP_PREPROCESS_AUDIO);
    int r = 0;
    uint64_t added = 0;
    while (added < length && !signal.IsCancelled()) {
        uint32_t got = 0;
        if (reader->mwkReadAudio(readBuffer.data(), readBytes, &got) != MEDIAFILE_OK) {
            r = CNV_ERR_INTERNAL;
            break;
        }
        if (got == 0) break;
        const uint8_t* data = readBuffer.data();
        uint32_t bytes = got;
        if (!pcm) {
            uint32_t out = decodedBytes;
            if (!decoder.AudioDecodeBuffer(got, out, 0)) {
                r = CNV_ERR_INTERNAL;
                break;
            }
            data = decodeBuffer.data();
            bytes = out;
        }
        uint64_t samples = bytes / frameBytes;
        bool lastBlock = false;
        if (added + samples >= limit) {
            samples = limit > added ? limit - added : 0;
            lastBlock = true;
        }
        if (samples > 0 && !resampler->AddSamples(data, uint32_t(samples))) {
            r = CNV_ERR_INTERNAL;
            break;
        }
        added += samples;
        signal.Progress(added < length ? added : length - 1);
        if (lastBlock) break;
    }
    resampler->FreeBuffers();
    signal.EndStep();
    if (!pcm) {
        decoder.AudioDecodeEnd();
        decoder.AudioDecodeClose();
    }
    if (r != 0) return r;
    if (signal.IsCancelled()) {
        resampler->Close();
        reader->mwkRewind();
        return CNV_CANCELLED;
    }
    return 0;
}
