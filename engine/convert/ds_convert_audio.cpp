// The DirectShow converter's audio step: the clip's PCM, one second at a time, into the
// resampler, kept on the clip's clock: silence before audio that starts late and in the holes of
// the stream, the tail cut where the video stopped. It reads through a multimedia stream of its
// own and keeps its own step position, so that it may run beside the video step.
#include "engine/api/mwk_types.h"
#include "engine/convert/ds_convert.h"
#include "engine/proc/audio_resampler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace
{

constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// A sample at least this long spans a hole in the stream.
constexpr REFERENCE_TIME kHoleSpan = 12000000;
// The reads before a hole follow one another within this.
constexpr REFERENCE_TIME kHoleStep = 1000000;
// With a start time the audio is read from this much before it.
constexpr REFERENCE_TIME kLeadIn = 2000000;

// An audio data object of the stream's format, retried once with the format asked again.
int MakeAudioData(IAudioMediaStream* stream, WAVEFORMATEX* format, IAudioData** data)
{
    if (FAILED(CreateAudioData(data))) return CNV_ERR_INTERNAL;
    if (SUCCEEDED((*data)->SetFormat(format))) return 0;
    if (SUCCEEDED(stream->GetFormat(format)) && SUCCEEDED((*data)->SetFormat(format))) return 0;
    SafeRelease(*data);
    return CNV_ERR_INTERNAL;
}

} // namespace

// The audio step's working state: its stream, its format and blocks, and its step position.
struct CDSConvert::AudioPass {
    IAMMultiMediaStream* stream = nullptr;
    IAudioMediaStream* audio = nullptr;
    CUISignal* signal = nullptr;
    CAudioResampler* resampler = nullptr;
    WAVEFORMATEX format{};
    uint32_t blockBytes = 0;
    uint32_t blockSamples = 0;
    uint32_t frameBytes = 0;
    std::vector<uint8_t> buffer;
    uint64_t stepLength = 0, lastProgress = 0;

    ~AudioPass()
    {
        SafeRelease(audio);
        SafeRelease(stream);
    }
    uint8_t silence() const { return format.wBitsPerSample == 8 ? 0x80 : 0; }
    // Adds bytes of the buffer (whole sample frames).
    bool Add(const uint8_t* data, uint64_t bytes) const
    {
        const uint64_t frames = bytes / frameBytes;
        return frames == 0 || resampler->AddSamples(data, uint32_t(frames)) != 0;
    }
    // Silence in pieces of at most one block.
    bool AddSilence(uint64_t bytes)
    {
        std::vector<uint8_t> quiet(blockBytes, silence());
        while (bytes > 0) {
            const uint64_t n = std::min<uint64_t>(bytes, blockBytes);
            if (!Add(quiet.data(), n)) return false;
            bytes -= n;
        }
        return true;
    }
    void StartStep(uint64_t length)
    {
        stepLength = length;
        lastProgress = 0;
        signal->StartStep(length, CONVERSION_STEP_PREPROCESS_AUDIO);
    }
    // Positions inside the step, never going back.
    void Progress(uint64_t position)
    {
        if (stepLength != 0) position = std::min(position, stepLength - 1);
        lastProgress = std::max(lastProgress, position);
        signal->Progress(lastProgress);
    }
};

int CDSConvert::OpenAudioStream(AudioPass& pass) const
{
    if (FAILED(CreateMultiMediaStream(&pass.stream)) ||
        FAILED(pass.stream->Initialize(STREAMTYPE_READ, 0, nullptr)) ||
        FAILED(pass.stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, 0, nullptr)) ||
        FAILED(pass.stream->OpenFile(m_path.c_str(), AMMSF_NOCLOCK)))
        return CNV_ERR_INTERNAL;
    pass.audio = GetStreamInterface<IAudioMediaStream>(pass.stream, MSPID_PrimaryAudio,
                                                       IID_IAudioMediaStream);
    return pass.audio ? 0 : CNV_ERR_CORRUPTED_FILE;
}

int CDSConvert::AudioDecodeAndConvertToMono(AudioRun& run)
{
    if (!m_setup || !run.resampler) return CNV_ERR_INTERNAL;
    AudioPass pass;
    pass.signal = &run.signal;
    pass.resampler = run.resampler.get();
    if (const int r = OpenAudioStream(pass)) return r;
    uint32_t flags = 0;
    pass.stream->GetInformation(&flags, nullptr);
    if (m_setup->startTime == 0)
        pass.stream->Seek(0);
    else if (flags & MMSSF_SUPPORTSEEK)
        pass.stream->Seek(std::max<REFERENCE_TIME>(
            REFERENCE_TIME(m_setup->startTime) * kUnitsPerMs - kLeadIn, 0));
    // Where the video step cut the clip; a run beside that step is left unused after a cut.
    const bool cut = !run.ahead && m_cut;
    const CUISignal& signal = *pass.signal;

    IAudioData* data = nullptr;
    IStreamSample* sample = nullptr;
    auto finish = [&](int code) {
        pass.resampler->FreeBuffers();
        pass.stream->SetState(STREAMSTATE_STOP);
        SafeRelease(sample);
        SafeRelease(data);
        return code;
    };
    if (FAILED(pass.audio->GetFormat(&pass.format))) return finish(CNV_ERR_INTERNAL);
    if (const int r = MakeAudioData(pass.audio, &pass.format, &data)) return finish(r);
    const WAVEFORMATEX& f = pass.format;
    pass.blockBytes = MulDivRound(f.nAvgBytesPerSec, 1000, 1000);
    pass.blockSamples = MulDivRound(pass.blockBytes, 8, uint32_t(f.nChannels) * f.wBitsPerSample);
    pass.frameBytes = MulDivRound(f.wBitsPerSample, f.nChannels, 8);
    if (pass.blockBytes == 0 || pass.frameBytes == 0) return finish(CNV_ERR_INTERNAL);
    pass.blockBytes -= pass.blockBytes % pass.frameBytes;
    try {
        pass.buffer.assign(pass.blockBytes, 0);
    } catch (const std::bad_alloc&) {
        return finish(CNV_ERR_OUT_OF_MEMORY);
    }
    if (!pass.resampler->Init(f.wBitsPerSample, f.nChannels, f.nSamplesPerSec) ||
        FAILED(data->SetBuffer(pass.blockBytes, pass.buffer.data(), 0)) ||
        FAILED(pass.audio->CreateSample(data, 0, &sample)))
        return finish(CNV_ERR_INTERNAL);

    pass.StartStep(m_duration);
    pass.stream->SetState(STREAMSTATE_RUN);
    if (!pass.resampler->AllocBuffers(pass.blockSamples)) {
        pass.signal->EndStep();
        return finish(CNV_ERR_OUT_OF_MEMORY);
    }

    uint32_t position = 0; // ms on the clip's clock
    uint32_t consumed = 0; // bytes taken from the stream
    bool first = true;
    int r = 0;
    HRESULT hr = UpdateSample(sample, signal);
    while (hr == S_OK && !signal.IsCancelled()) {
        REFERENCE_TIME start = 0, end = 0;
        sample->GetSampleTimes(&start, &end, nullptr);
        if (first) {
            first = false;
            position = 0;
            if (m_setup->startTime == 0 && start > 0) {
                // Audio that starts late keeps its offset, never past a known clip length.
                uint64_t ms = uint64_t(start / kUnitsPerMs);
                if (m_duration != 0) ms = std::min<uint64_t>(ms, m_duration);
                position = uint32_t(ms);
                if (!pass.AddSilence(uint64_t(f.nAvgBytesPerSec) * ms / 1000 / pass.frameBytes *
                                     pass.frameBytes)) {
                    r = CNV_ERR_INTERNAL;
                    break;
                }
            }
        }
        if (end - start >= kHoleSpan) {
            bool finished = false;
            r = FillHole(pass, consumed, position, finished);
            if (r != 0 || finished) break;
            hr = UpdateSample(sample, signal);
            continue;
        }
        uint32_t length = 0;
        uint8_t* bytes = nullptr;
        data->GetInfo(nullptr, &bytes, &length);
        uint64_t frames = length / pass.frameBytes;
        if (cut && end > m_cutTime) {
            const uint64_t drop =
                std::min<uint64_t>(frames, uint64_t((end - std::max(m_cutTime, start)) *
                                                    f.nSamplesPerSec / kUnitsPerSecond));
            if (!pass.Add(bytes, (frames - drop) * pass.frameBytes)) r = CNV_ERR_INTERNAL;
            pass.Progress(position + 1000);
            break;
        }
        consumed += length;
        uint64_t skip = 0;
        if (m_hasVideo && m_setup->startTime != 0 && start < m_videoStart)
            skip = std::min<uint64_t>(
                frames, uint64_t((m_videoStart - start) * f.nSamplesPerSec / kUnitsPerSecond));
        if (!pass.Add(bytes + skip * pass.frameBytes, (frames - skip) * pass.frameBytes)) {
            r = CNV_ERR_INTERNAL;
            break;
        }
        position += 1000;
        pass.Progress(position);
        hr = UpdateSample(sample, signal);
    }
    const bool cancelled = signal.IsCancelled() || hr == S_FALSE;
    if (r == 0 && !cancelled && FAILED(hr)) r = CNV_ERR_INTERNAL;
    pass.signal->EndStep();
    finish(0);
    if (r != 0) return r;
    if (cancelled) {
        pass.resampler->Close();
        return CNV_CANCELLED;
    }
    return 0;
}

// The sample at hand spans a hole: the stream is read again one sample frame at a time from the
// bytes already taken, up to the jump in time that marks the hole; the audio before it fills a
// block, silence covers the hole, and the audio after it starts the next block.
int CDSConvert::FillHole(AudioPass& pass, uint32_t& consumed, uint32_t& position, bool& finished)
{
    const WAVEFORMATEX& format = pass.format;
    uint8_t* buffer = pass.buffer.data();
    const uint32_t blockBytes = pass.blockBytes;
    const uint32_t frameBytes = pass.frameBytes;
    const uint8_t quiet = pass.silence();
    auto add = [&pass](const uint8_t* p, uint64_t bytes) { return pass.Add(p, bytes); };
    const CUISignal& signal = *pass.signal;
    pass.stream->SetState(STREAMSTATE_STOP);
    IAudioData* one = nullptr;
    IStreamSample* single = nullptr;
    std::vector<uint8_t> frame(frameBytes, 0);
    auto done = [&](int code) {
        SafeRelease(single);
        SafeRelease(one);
        return code;
    };
    WAVEFORMATEX f = format;
    if (FAILED(CreateAudioData(&one)) || FAILED(one->SetFormat(&f)) ||
        FAILED(one->SetBuffer(frameBytes, frame.data(), 0)) ||
        FAILED(pass.audio->CreateSample(one, 0, &single)))
        return done(CNV_ERR_INTERNAL);
    pass.stream->Seek(0);
    pass.stream->SetState(STREAMSTATE_RUN);

    HRESULT hr = S_OK;
    for (uint64_t skipped = 0; skipped < consumed; skipped += frameBytes) {
        hr = UpdateSample(single, signal);
        if (hr != S_OK) break;
    }
    REFERENCE_TIME t1 = 0, t2 = -1, previous = 0, readStart = 0, readEnd = 0;
    uint32_t gathered = 0;
    if (hr == S_OK) hr = UpdateSample(single, signal);
    if (hr == S_OK) {
        single->GetSampleTimes(&readStart, &readEnd, nullptr);
        std::memcpy(buffer, frame.data(), frameBytes);
        gathered = frameBytes;
        t1 = previous = readStart;
        // Gathering stops at a full buffer: then no hole was found in it.
        while (gathered + frameBytes <= blockBytes) {
            hr = UpdateSample(single, signal);
            if (hr != S_OK) break;
            single->GetSampleTimes(&readStart, &readEnd, nullptr);
            if (readStart - previous > kHoleStep) {
                t2 = readStart;
                break;
            }
            std::memcpy(buffer + gathered, frame.data(), frameBytes);
            gathered += frameBytes;
            t1 = previous = readStart;
        }
    }
    if (FAILED(hr) || hr == S_FALSE) return done(hr == S_FALSE ? 0 : CNV_ERR_INTERNAL);
    if (t2 < 0) {
        // No hole found (or the stream ended): the block goes as it is.
        if (!add(buffer, gathered)) return done(CNV_ERR_INTERNAL);
        consumed += gathered;
        position += 1000;
        finished = hr == MS_S_ENDOFSTREAM;
        pass.Progress(position);
        return done(0);
    }
    std::memset(buffer + gathered, quiet, blockBytes - gathered);
    if (!add(buffer, blockBytes)) return done(CNV_ERR_INTERNAL);
    position = uint32_t(t1 / 10000) + 1000;
    const uint64_t lessMs = uint64_t(blockBytes - gathered) * 1000 / format.nAvgBytesPerSec;
    const int64_t holeEnd = t2 / 10000 - int64_t(lessMs);
    std::vector<uint8_t> silence(blockBytes, quiet);
    while (int64_t(position) + 1000 < holeEnd && (m_duration == 0 || position < m_duration)) {
        if (!add(silence.data(), blockBytes)) return done(CNV_ERR_INTERNAL);
        position += 1000;
    }
    // The audio after the hole follows the bytes gathered before it.
    std::memset(buffer, quiet, gathered);
    uint32_t filled = gathered;
    std::memcpy(buffer + filled, frame.data(), frameBytes);
    filled += frameBytes;
    while (filled + frameBytes <= blockBytes) {
        hr = UpdateSample(single, signal);
        if (hr != S_OK) break;
        std::memcpy(buffer + filled, frame.data(), frameBytes);
        filled += frameBytes;
    }
    if (FAILED(hr)) return done(CNV_ERR_INTERNAL);
    if (!add(buffer, filled)) return done(CNV_ERR_INTERNAL);
    consumed += filled;
    pass.Progress(position);
    finished = hr != S_OK;
    return done(0);
}
