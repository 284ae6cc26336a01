/*
 * Turns the first video track and the first sound track of a QuickTime movie into input for the
 * video encoder and the audio resampler. Opening the movie chooses the tracks and fills the source
 * formats; Convert then fixes the range to convert in movie time units. VideoInitProcess lists the
 * time stamps of the samples worth coding and opens the encoder with that list, and
 * VideoDecodeAndEncode walks the same samples again, coding the ones the encoder asks for. Sound
 * is exported in one piece, from the open movie or from a second one opened by PrepareAudioAhead.
 */
#include "engine/convert/qt_convert.h"

#include "engine/api/mwk_types.h"
#include "engine/codecs/video_codec.h"
#include "engine/proc/audio_resampler.h"
#include "engine/proc/picture_buffer.h"
#include "engine/proc/video_preprocessor.h"
#include "engine/util/temp_file_manager.h"
#include "platform/win/file_ops.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

// The source audio as QuickTime exports it.
constexpr uint32_t kExportRate = 8000;
// Mono at two bytes a sample: 8000 * 2 = 16000 bytes a second. It is both the size of an audio
// chunk and the divisor that turns bytes into progress.
constexpr uint32_t kExportBytesPerSecond = kExportRate * 2;

// Samples shorter than this are not coded, so the coded rate stays at or below 31.25/s.
constexpr int64_t kShortestCodedMs = 32;

// Copies a name into a record field, cut to fit and terminated.
template <size_t N> void CopyName(char (&field)[N], const char* name)
{
    const size_t n = strnlen(name, N - 1);
    std::memcpy(field, name, n);
    field[n] = 0;
}

WAVEFORMATEX PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Bits are rounded up to whole bytes: 12-bit stereo takes 2 * ((12 + 7) / 8) = 4 bytes a
    // block.
    f.nBlockAlign = uint16_t(channels * ((bits + 7) / 8));
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

} // namespace

CQTConvert::CQTConvert(CTempFileManager* tempFiles, uintptr_t module)
    : CConverterBase(tempFiles, module), m_probe(module)
{
}

CQTConvert::~CQTConvert()
{
    CloseInputFile();
}

// Cross-multiplied in 64 bits, so nothing is lost to a division. At a time scale of 600 the limit
// is 32 * 600 = 19200: a duration of 19 gives 19000 and is left out, 20 gives 20000 and is coded.
bool CQTConvert::IsCodedSample(TimeValue duration) const
{
    return m_timeScale > 0 && int64_t(duration) * 1000 >= kShortestCodedMs * m_timeScale;
}

// Converts movie time units to milliseconds, rounding down: 1001 units at a scale of 600 give
// 1668. Zero, negative times and a missing time scale give 0, and a result too large for 32 bits
// is held at UINT32_MAX.
uint32_t CQTConvert::ToMs(int64_t time) const
{
    if (m_timeScale <= 0 || time <= 0) return 0;
    return uint32_t(std::min<int64_t>(time * 1000 / m_timeScale, UINT32_MAX));
}

// Until m_open is set, a failure has to undo by hand what was opened so far; after that
// CloseInputFile does it, movie included. Opening over a file that is still open closes that one
// first.
int CQTConvert::OpenInputFile(const char* path, uint8_t* fileType)
{
    if (m_open) CloseInputFile();
    m_sourceFileType = fileType ? *fileType : 0;
    if (!path || std::strlen(path) >= sizeof m_path) return CNV_ERR_CORRUPTED_FILE;
    std::strcpy(m_path, path);
    if (m_probe.Open() != 0) return CNV_ERR_CORRUPTED_FILE;
    FSSpec spec;
    int16_t ref = 0;
    if (NativePathNameToFSSpec(m_path, &spec, 0) != noErr ||
        OpenMovieFile(&spec, &ref, fsRdPerm) != noErr) {
        m_probe.Close();
        return CNV_ERR_CORRUPTED_FILE;
    }
    NewMovieFromFile(&m_movie, ref, nullptr, nullptr, newMovieActive, nullptr);
    // The file reference serves just to load the movie; QuickTime finds the media through the
    // movie's own data references afterwards.
    CloseMovieFile(ref);
    if (!m_movie) {
        m_probe.Close();
        return CNV_ERR_CORRUPTED_FILE;
    }
    m_open = true;
    if (m_probe.CheckMovie(m_movie) == 1) {
        CloseInputFile();
        return CNV_ERR_NOT_ALLOWED;
    }
    m_fileSize = GetFileSizeByName(m_path);
    const int r = GetVideoAudioStructures();
    // The two warnings leave the file open and ready to convert, so a caller must not take every
    // nonzero result for a failure.
    if (r != 0 && r != CNV_WARN_MULTIPLE_AUDIO && r != CNV_WARN_MULTIPLE_VIDEO) CloseInputFile();
    return r;
}

// Chooses the tracks and describes the source. Durations come in the movie's time scale, which is
// why m_timeScale is read before the loop. When there are further tracks of both kinds, the
// warning for the one met last is returned, as r is overwritten.
int CQTConvert::GetVideoAudioStructures()
{
    m_videoTrack = m_soundTrack = nullptr;
    m_videoDuration = m_soundDuration = 0;
    m_hasVideo = m_hasAudio = false;
    m_timeScale = GetMovieTimeScale(m_movie);
    m_videoCodecName[0] = m_soundFormatName[0] = 0;
    int r = 0;
    Handle description = NewHandle(0);
    if (!description) return CNV_ERR_OUT_OF_MEMORY;
    const int32_t count = GetMovieTrackCount(m_movie);
    for (int32_t i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(m_movie, i);
        Media media = GetTrackMedia(track);
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        const TimeValue duration = GetTrackDuration(track);
        // The first track of its kind becomes the one converted; a further one is disabled with
        // the warning. Tracks of no duration are passed over without a warning.
        auto take = [&](Track& chosen, TimeValue& chosenDuration, bool& has, int warning) {
            if (chosen) {
                SetTrackEnabled(track, 0);
                r = warning;
                return false;
            }
            chosen = track;
            chosenDuration = duration;
            has = true;
            // The choice goes by order alone, so a track that the file has disabled is turned on
            // here.
            SetTrackEnabled(track, 1);
            GetMediaSampleDescription(media, 1, description);
            return true;
        };
        if (type == VideoMediaType && duration != 0) {
            if (!take(m_videoTrack, m_videoDuration, m_hasVideo, CNV_WARN_MULTIPLE_VIDEO)) continue;
            // A description too short to hold the structure leaves the codec name empty, as set
            // above.
            if (GetHandleSize(description) >= int32_t(sizeof(ImageDescription))) {
                ImageDescription image;
                std::memcpy(&image, *description, sizeof image);
                m_probe.GetVideoCodecName(image.cType, m_videoCodecName, sizeof m_videoCodecName);
            }
            FindAvgTimePerVideoFrame();
        } else if (type == SoundMediaType && duration != 0) {
            if (!take(m_soundTrack, m_soundDuration, m_hasAudio, CNV_WARN_MULTIPLE_AUDIO)) continue;
            SoundDescription sound{};
            if (GetHandleSize(description) >= int32_t(sizeof(SoundDescription)))
                std::memcpy(&sound, *description, sizeof sound);
            m_probe.GetSoundFormatName(sound.dataFormat, m_soundFormatName,
                                       sizeof m_soundFormatName);
            // QuickTime keeps the rate as 16.16 fixed point, so the shift leaves whole hertz:
            // 44100 << 16 becomes 44100. Negative counts become 0 before they turn unsigned. This
            // format is what GetFileInfo reports; the conversion itself works with m_audioSource.
            m_soundFormat =
                PcmFormat(uint16_t(std::max<int16_t>(sound.numChannels, 0)), sound.sampleRate >> 16,
                          uint16_t(std::max<int16_t>(sound.sampleSize, 0)));
        } else {
            // Text, timecode and other tracks are disabled too, so that QuickTime does not draw
            // them over the video when the movie is stepped.
            SetTrackEnabled(track, 0);
        }
    }
    DisposeHandle(description);
    m_end = std::max(m_videoDuration, m_soundDuration);
    GetMovieBox(m_movie, &m_movieBox);
    const int32_t width = int32_t(m_movieBox.right) - m_movieBox.left;
    const int32_t height = int32_t(m_movieBox.bottom) - m_movieBox.top;
    m_videoSource = BITMAPINFOHEADER{};
    m_videoSource.biSize = sizeof(BITMAPINFOHEADER);
    m_videoSource.biWidth = width;
    m_videoSource.biHeight = height;
    m_videoSource.biPlanes = 1;
    m_videoSource.biBitCount = 24;
    m_videoSource.biCompression = BI_RGB;
    // Counts three bytes a pixel without row padding; an inverted box counts as zero instead of
    // wrapping to a huge unsigned size.
    m_videoSource.biSizeImage = uint32_t(std::max(width, 0)) * uint32_t(std::max(height, 0)) * 3;
    m_audioSource = PcmFormat(1, kExportRate, 16);
    // These point at members and are null for a missing kind of track; CloseInputFile clears them
    // again.
    m_sourceVideoFormat = m_hasVideo ? &m_videoSource : nullptr;
    m_sourceAudioFormat = m_hasAudio ? &m_audioSource : nullptr;
    return r;
}

// Needs the track, its duration and the time scale in place. For 6000 units at a scale of 600 with
// 250 samples it gives 10000 / 250 = 40 ms, which GetFileInfo reports as 25 pictures a second. The
// rate for the encoder stays 0 until GetVideoFrameTimeStamps has seen the samples.
void CQTConvert::FindAvgTimePerVideoFrame()
{
    m_frameTime = 0;
    m_sourceFrameRate = 0;
    m_videoSampleCount = 0;
    if (!m_videoTrack) return;
    m_videoSampleCount = CountVideoSamples(m_movie, m_videoTrack);
    if (m_videoSampleCount == 0 || m_timeScale <= 0) return;
    m_frameTime = double(m_videoDuration) * 1000.0 / m_timeScale / m_videoSampleCount;
}

void CQTConvert::ReleaseAll()
{
    if (m_movie) DisposeMovie(m_movie);
    // Cleared so that a second close, such as the destructor's, does not dispose of the movie
    // twice.
    m_movie = nullptr;
    m_probe.Close();
}

// Also serves a file that was opened only partly. The conversion's objects go before the movie,
// and the fields return to their empty state so that nothing of this file shows in the next one.
int CQTConvert::CloseInputFile()
{
    ReleaseConvert();
    ReleaseAll();
    m_path[0] = 0;
    m_fileSize = 0;
    m_videoCodecName[0] = m_soundFormatName[0] = 0;
    m_framesListed = 0;
    m_frameTime = 0;
    m_shortestSample = 0;
    m_videoTrack = m_soundTrack = nullptr;
    m_videoDuration = m_soundDuration = 0;
    m_timeScale = 0;
    m_videoSampleCount = 0;
    m_movieBox = Rect{};
    m_soundFormat = WAVEFORMATEX{};
    m_start = m_end = m_span = 0;
    m_sourceVideoFormat = nullptr;
    m_sourceAudioFormat = nullptr;
    m_outputAudioFormat.reset();
    m_sourceFrameRate = 0;
    m_hasVideo = m_hasAudio = false;
    m_open = false;
    return 0;
}

int CQTConvert::ReleaseConvert()
{
    // Any pass but 2 makes VideoDeinitProcess drop the encoder and its buffers; 0 stands for no
    // particular pass.
    VideoDeinitProcess(0);
    return CConverterBase::ReleaseConvert();
}

int CQTConvert::GetFileInfo(FileInfoRecord* record, int input)
{
    if (!record) return CNV_ERR_INTERNAL;
    if (!input) return DescribeOutput(record);
    *record = FileInfoRecord{};
    // Taken from the tracks and not from m_end, which a conversion that reached its output limit
    // has moved back.
    record->duration = ToMs(std::max(m_videoDuration, m_soundDuration));
    record->fileSize = m_fileSize;
    if (m_hasVideo) {
        record->videoWidth = uint32_t(std::max(m_videoSource.biWidth, 0));
        record->videoHeight = uint32_t(std::max(m_videoSource.biHeight, 0));
        record->videoFormat = FORMAT_CODEC;
        CopyName(record->videoCodecName, m_videoCodecName);
        record->frameRate = m_frameTime > 0 ? 1000.0 / m_frameTime : 0.0;
    }
    if (m_hasAudio) {
        record->audioChannels = m_soundFormat.nChannels;
        record->audioSampleRate = m_soundFormat.nSamplesPerSec;
        record->audioFormat = FORMAT_CODEC;
        CopyName(record->audioCodecName, m_soundFormatName);
    }
    return 0;
}

int CQTConvert::Convert(int)
{
    if (!m_open || !m_setup) return CNV_ERR_INTERNAL;
    // Milliseconds to movie units, rounded to the nearest: at a scale of 600, 1 ms gives (600 +
    // 500) / 1000 = 1 unit and 1500 ms give 900.
    const int64_t start =
        m_timeScale > 0 ? (int64_t(m_setup->startTime) * m_timeScale + 500) / 1000 : 0;
    // Worked out afresh, since an earlier conversion may have shortened m_end. Once start is known
    // not to exceed it, the start also fits a TimeValue.
    const TimeValue end = std::max(m_videoDuration, m_soundDuration);
    if (start > end) return CNV_ERR_INTERNAL;
    m_start = TimeValue(start);
    m_end = end;
    m_span = m_end - m_start;
    return CConverterBase::Convert(0);
}

uint8_t CQTConvert::GetConversionSteps()
{
    uint8_t steps = CConverterBase::GetConversionSteps();
    if (m_hasVideo) steps |= CONVERSION_STEP_PREPROCESS_VIDEO;
    return steps;
}

// Writes one 32-bit millisecond value for each sample to be coded, counted from m_start: at a
// scale of 600, a sample at 1020 with the start at 900 is written as 200. The step begun here is
// ended by the caller.
int CQTConvert::GetVideoFrameTimeStamps(std::FILE* times)
{
    m_framesListed = 0;
    // The whole track's duration is the starting point for the minimum taken in the walk.
    m_shortestSample = m_videoDuration;
    m_signal.StartStep(ToMs(m_span), CONVERSION_STEP_PREPROCESS_VIDEO);
    if (!m_videoTrack) return CNV_ERR_INTERNAL;
    bool failed = false;
    WalkSamples(m_movie, nullptr, m_end, [&](TimeValue t, TimeValue d) {
        if (m_signal.IsCancelled()) return false;
        if (t < m_start || !IsCodedSample(d)) return true;
        const uint32_t ms = ToMs(int64_t(t) - m_start);
        if (std::fwrite(&ms, sizeof ms, 1, times) != 1) {
            failed = true;
            return false;
        }
        m_shortestSample = std::min(m_shortestSample, d);
        ++m_framesListed;
        m_signal.Progress(ms);
        return true;
    });
    if (m_signal.IsCancelled()) return CNV_CANCELLED;
    // Flushing brings out a write error, such as a full disk, that buffering would otherwise hide
    // until the list is read.
    if (failed || std::fflush(times) != 0) return CNV_ERR_INTERNAL;
    // The rate follows the shortest coded sample, so it is the peak and not the average: 20 units
    // at a scale of 600 give 30 a second.
    m_sourceFrameRate = m_shortestSample > 0 ? double(m_timeScale) / m_shortestSample : 0;
    return 0;
}

// The file is closed before it is deleted, because Windows does not delete a file that a C stream
// holds open. Works as well when just the name was obtained, and does nothing when called again.
void CQTConvert::CloseFrameTimes()
{
    if (m_times) std::fclose(m_times);
    m_times = nullptr;
    if (m_timesName) {
        DeleteFile(m_timesName);
        m_tempFiles->ReturnTmpFileName(m_timesName);
    }
    m_timesName = nullptr;
}

// The first failure is kept in r and skips the later steps, so that the clean-up at the end still
// runs. The time list is made anew in each pass.
int CQTConvert::VideoInitProcess(int pass)
{
    m_timesName = m_tempFiles ? m_tempFiles->GetTmpFileName("tmp") : nullptr;
    m_times = m_timesName ? std::fopen(m_timesName, "w+b") : nullptr;
    if (!m_times) {
        CloseFrameTimes();
        return CNV_ERR_INTERNAL;
    }
    int r = GetVideoFrameTimeStamps(m_times);
    // Nothing to code: the encoder is not opened over an empty plan.
    if (r == 0 && m_framesListed == 0) r = CNV_ERR_INTERNAL;
    if (r == 0) {
        m_preprocessor.reset(new (std::nothrow) CVideoPreprocessor);
        if (!m_preprocessor) r = CNV_ERR_OUT_OF_MEMORY;
    }
    // The negative height stands for top-down rows and must agree with the source picture that
    // VideoDecodeAndEncode builds.
    if (r == 0)
        r = m_preprocessor->Init(m_videoSource.biWidth, -m_videoSource.biHeight,
                                 int32_t(m_setup->targetWidth), int32_t(m_setup->targetHeight),
                                 m_professional);
    int32_t outW = 0, outH = 0;
    if (r == 0) {
        CVideoPreprocessor::ClearPairs(&m_qvmOptions.extraFlag, &m_qvmOptions.extraA,
                                       &m_qvmOptions.extraB);
        m_preprocessor->GetOutputSize(&outW, &outH);
        // A negative height is a valid top-down result, so only zero is refused; the image size
        // below takes the absolute value.
        if (outW <= 0 || outH == 0) r = CNV_ERR_INTERNAL;
    }
    if (r == 0) {
        m_outputVideoFormat = m_videoSource;
        m_outputVideoFormat.biWidth = outW;
        m_outputVideoFormat.biHeight = outH;
        m_outputVideoFormat.biPlanes = 1;
        m_outputVideoFormat.biBitCount = 24;
        m_outputVideoFormat.biCompression = kFourCC_QVG1;
        m_outputVideoFormat.biSizeImage = uint32_t(outW) * uint32_t(outH < 0 ? -outH : outH) * 3;
        m_outputPicture.reset(new (std::nothrow)
                                  CPictureBuffer(outW, outH, nullptr, 0, CPictureBuffer::YUV420));
        if (!m_outputPicture || !m_outputPicture->Pixels()) r = CNV_ERR_OUT_OF_MEMORY;
    }
    if (r == 0) {
        // Pass 3 goes on with the encoder object that VideoDeinitProcess kept after pass 2, and
        // fails if there is none.
        if (pass != 3) m_encoder.reset(new (std::nothrow) CVideoCodec(m_tempFiles));
        // Writing left the file position at the end of the list, so it is rewound before the
        // encoder gets it.
        if (!m_encoder || std::fseek(m_times, 0, SEEK_SET) != 0 ||
            !m_encoder->EncodeOpen(&m_outputVideoFormat, m_sourceFrameRate, uint32_t(pass),
                                   m_setup->video, m_times))
            r = CNV_ERR_INTERNAL;
    }
    if (r == 0) {
        uint32_t layers = 0;
        double intraRate = 0;
        // Asked without an array first to learn the number of layers, then again to fill an array
        // of that size.
        m_encoder->GetTemporalLayerRates(nullptr, &layers, &intraRate);
        if (pass != 2) {
            m_layerRates.assign(layers, 0.0);
            m_encoder->GetTemporalLayerRates(m_layerRates.data(), &layers, &intraRate);
            // Points into m_layerRates, so that vector must not be resized while the options are
            // in use.
            m_qvmOptions.layerRates = m_layerRates.data();
        }
        m_qvmOptions.layerCount = layers;
        m_qvmOptions.intraRate = intraRate;
        m_outputClock = m_encoder->GetTimeStampClock();
        try {
            // EncodeFrame is given no buffer size, so the buffer has to be as large as the opened
            // encoder says. VideoDecodeAndEncode refuses to run while it is empty.
            m_coded.assign(m_encoder->GetCodedBufferSize(), 0);
        } catch (const std::bad_alloc&) {
            r = CNV_ERR_OUT_OF_MEMORY;
        }
    }
    // In pass 4 the list stays open after this returns, until VideoDeinitProcess closes and
    // deletes it.
    if (pass != 4) CloseFrameTimes();
    if (pass != 3) m_signal.EndStep();
    return r;
}

// Steps the movie through its samples, letting QuickTime draw each into an offscreen world whose
// pixels are the source picture. The encoder names the number of the next picture it wants; the
// others are drawn and counted but not coded. Pass 2 encodes without queuing any output.
int CQTConvert::VideoDecodeAndEncode(int pass)
{
    if (!m_encoder || !m_preprocessor || !m_outputPicture || m_coded.empty())
        return CNV_ERR_INTERNAL;
    const int32_t width = m_videoSource.biWidth, height = m_videoSource.biHeight;
    GWorldPtr world = nullptr;
    // A Rect is ordered top, left, bottom, right, hence the height before the width.
    const Rect bounds{0, 0, int16_t(height), int16_t(width)};
    if (QTNewGWorld(&world, k24BGRPixelFormat, &bounds, nullptr, nullptr, 0) != noErr || !world)
        return CNV_ERR_INTERNAL;
    PixMapHandle pixels = GetGWorldPixMap(world);
    LockPixels(pixels);
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    SetMovieGWorld(m_movie, world, nullptr);
    // The source picture lies over the world's pixels: top-down rows padded to 4 bytes.
    uint8_t* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
    // Fills a row up to a multiple of 4 bytes: a width of 322 takes 966 bytes and needs 2 more, a
    // width of 320 takes 960 and needs none.
    const uint8_t padding = uint8_t((4 - (uint32_t(width) * 3) % 4) % 4);
    CPictureBuffer source(width, -height, base, padding, CPictureBuffer::RGB24);

    if (pass != 2) ClearVideoQueue();
    m_signal.StartStep(m_framesListed,
                       pass == 2 ? CONVERSION_STEP_DECODE_VIDEO : CONVERSION_STEP_ENCODE_VIDEO);
    uint32_t planned = 0, tick = 0;
    m_encoder->GetNextFrameTimes(&planned, &tick);
    uint32_t counter = 0;
    bool coded = false;
    int r = 0;
    WalkSamples(m_movie, nullptr, m_end, [&](TimeValue t, TimeValue d) {
        if (m_signal.IsCancelled()) return false;
        SetMovieTimeValue(m_movie, t);
        UpdateMovie(m_movie);
        MoviesTask(m_movie, 0);
        // Has to be the same test as in GetVideoFrameTimeStamps: counter numbers the samples that
        // pass it, and planned is a position in that list. If the tests differed, pictures would
        // be coded at the wrong times.
        if (t < m_start || !IsCodedSample(d)) return true;
        if (counter == planned) {
            // Asked afresh: the pixels may have moved, and they take the drawn frame now.
            uint8_t* now = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
            if (now != base && source.Attach(base = now) != 0) {
                r = CNV_ERR_OUT_OF_MEMORY;
                return false;
            }
            uint32_t bytes = 0, intra = 0;
            if (m_preprocessor->Process(source, *m_outputPicture) != 0 ||
                !m_encoder->EncodeFrame(m_outputPicture.get(), m_coded.data(), tick, &bytes,
                                        &intra)) {
                r = CNV_ERR_INTERNAL;
                return false;
            }
            // The picture that reaches the limit is not queued. The end moves back to its start,
            // so an audio run over m_movie that begins later exports sound just up to there.
            if (IsOutputLimitReached(bytes)) {
                m_end = t;
                m_span = m_end - m_start;
                return false;
            }
            // A plan's last record can lie past the last sample: it codes nothing and is queued
            // as a skipped picture, as in the other converters.
            coded = coded || bytes > 0;
            if (pass != 2 && (r = AddVideoFrame(m_coded.data(), bytes, tick, intra)) != 0)
                return false;
            // Fetched after the picture is queued, since tick still belongs to the current one
            // until then. With planned at 0 and then 2, sample 1 passes without being coded.
            m_encoder->GetNextFrameTimes(&planned, &tick);
        }
        // Counts skipped samples too, so progress runs towards m_framesListed, the total given to
        // StartStep.
        ++counter;
        m_signal.Progress(counter);
        return true;
    });
    UnlockPixels(pixels);
    // The port and the movie are turned away from the world before it is disposed of; otherwise
    // QuickTime would be left drawing into freed memory.
    SetGWorld(savedPort, savedDevice);
    SetMovieGWorld(m_movie, savedPort, nullptr);
    DisposeGWorld(world);
    m_signal.EndStep();
    // Cancelling outranks an error met in the walk. A walk without errors that produced no bytes
    // at all still counts as a failure.
    if (m_signal.IsCancelled()) return CNV_CANCELLED;
    if (r != 0) return r;
    return coded ? 0 : CNV_ERR_INTERNAL;
}

// After pass 2 the encoder is closed but kept, because VideoInitProcess takes it up again in pass
// 3. After any other pass everything made for coding is released.
int CQTConvert::VideoDeinitProcess(int pass)
{
    if (m_encoder) m_encoder->EncodeClose();
    if (pass != 2) {
        m_encoder.reset();
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity.
        std::vector<uint8_t>().swap(m_coded);
        m_outputPicture.reset();
        if (m_preprocessor) m_preprocessor->Close();
        m_preprocessor.reset();
    }
    CloseFrameTimes();
    return 0;
}

// Opens the same file as a second movie, so that sound can be exported without touching the one
// whose time the video coding moves. Track handles belong to their movie, so the sound track is
// found again by its 1-based index; with no sound track the index stays 0 and this returns false.
bool CQTConvert::PrepareAudioAhead()
{
    int32_t index = 0;
    for (int32_t i = 1; i <= GetMovieTrackCount(m_movie) && index == 0; ++i)
        if (GetMovieIndTrack(m_movie, i) == m_soundTrack) index = i;
    FSSpec spec;
    int16_t ref = 0;
    if (index == 0 || NativePathNameToFSSpec(m_path, &spec, 0) != noErr ||
        OpenMovieFile(&spec, &ref, fsRdPerm) != noErr)
        return false;
    NewMovieFromFile(&m_aheadMovie, ref, nullptr, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    m_aheadTrack = m_aheadMovie ? GetMovieIndTrack(m_aheadMovie, index) : nullptr;
    // A copy of its own, because VideoDecodeAndEncode may shorten m_span when the output limit is
    // reached.
    m_aheadSpan = m_span;
    if (m_aheadTrack) return true;
    ReleaseAudioAhead();
    return false;
}

void CQTConvert::ReleaseAudioAhead()
{
    if (m_aheadMovie) DisposeMovie(m_aheadMovie);
    m_aheadMovie = nullptr;
    // The track belongs to the movie and went with it, so the handle is just cleared.
    m_aheadTrack = nullptr;
}

// Has QuickTime export the whole span as 8 kHz 16-bit mono into one memory handle, about 960000
// bytes a minute, then feeds it to the resampler in chunks of one second. With run.ahead set it
// reads the second movie and the span saved with it.
int CQTConvert::AudioDecodeAndConvertToMono(AudioRun& run)
{
    CAudioResampler* resampler = run.resampler.get();
    CUISignal& signal = run.signal;
    Movie movie = run.ahead ? m_aheadMovie : m_movie;
    Track track = run.ahead ? m_aheadTrack : m_soundTrack;
    const TimeValue span = run.ahead ? m_aheadSpan : m_span;
    if (!track || !resampler) return CNV_ERR_INTERNAL;
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(kExportBytesPerSecond, 0);
    } catch (const std::bad_alloc&) {
        return CNV_ERR_OUT_OF_MEMORY;
    }
    if (!resampler->Init(16, 1, kExportRate)) return CNV_ERR_INTERNAL;
    // A full chunk of 16000 bytes holds 8000 samples, the most that one AddSamples call below is
    // given.
    if (!resampler->AllocBuffers(kExportRate)) return CNV_ERR_OUT_OF_MEMORY;
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, SoundExportSubType);
    Handle description = NewHandleClear(int32_t(sizeof(SoundDescription)));
    int r = 0;
    if (exporter && description) {
        SoundDescription sound{};
        sound.descSize = int32_t(sizeof sound);
        sound.dataFormat = k16BitBigEndianFormat;
        sound.numChannels = 1;
        sound.sampleSize = 16;
        sound.sampleRate = kExportRate << 16;
        std::memcpy(*description, &sound, sizeof sound);
        if (MovieExportSetSampleDescription(exporter, description, SoundMediaType) != noErr)
            r = CNV_ERR_INTERNAL;
    } else {
        r = CNV_ERR_INTERNAL;
    }
    DisposeHandle(description);
    signal.StartStep(ToMs(span), CONVERSION_STEP_PREPROCESS_AUDIO);
    Handle sound = r == 0 ? NewHandle(0) : nullptr;
    // An export shorter than the header is refused here, which keeps the subtraction of the header
    // size below from going negative.
    if (r == 0 && (!sound ||
                   PutMovieIntoTypedHandle(movie, track, SoundExportSubType, sound, m_start, span,
                                           0, exporter) != noErr ||
                   GetHandleSize(sound) < kSoundHeaderBytes))
        r = CNV_ERR_INTERNAL;
    if (r == 0) {
        // A handle's memory may be moved by the memory manager, and data points into it throughout
        // the loop.
        HLock(sound);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(*sound) + kSoundHeaderBytes;
        // Whole samples only: an odd last byte is dropped.
        const size_t bytes = size_t(GetHandleSize(sound) - kSoundHeaderBytes) & ~size_t(1);
        for (size_t done = 0; done < bytes && !signal.IsCancelled();) {
            const size_t n = std::min(bytes - done, buffer.size());
            std::fill(buffer.begin(), buffer.end(), 0);
            // The export is big-endian and the resampler is fed little-endian: bytes 12 34 become
            // 34 12. The chunk length n is even, as both the total and the buffer size are, so i +
            // 1 stays within the chunk.
            for (size_t i = 0; i < n; i += 2) {
                buffer[i] = data[done + i + 1];
                buffer[i + 1] = data[done + i];
            }
            if (!resampler->AddSamples(buffer.data(), uint32_t(n / 2))) {
                r = CNV_ERR_INTERNAL;
                break;
            }
            done += n;
            // Bytes become milliseconds, the unit StartStep was given: 16000 bytes are 1000 ms.
            signal.Progress(uint64_t(done) * 1000 / kExportBytesPerSecond);
        }
        HUnlock(sound);
    }
    DisposeHandle(sound);
    if (exporter) CloseComponent(exporter);
    resampler->FreeBuffers();
    signal.EndStep();
    // Here an error comes before a cancel, the reverse of VideoDecodeAndEncode. The resampler's
    // buffers are already freed in either case; a cancel closes the resampler as well.
    if (r != 0) return r;
    if (signal.IsCancelled()) {
        resampler->Close();
        return CNV_CANCELLED;
    }
    return 0;
}
