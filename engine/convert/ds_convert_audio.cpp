// The DirectShow converter's audio step: the clip's PCM, one second at a time, into the
// resampler, kept on the clip's clock: silence before audio that starts late and in the holes of
// the stream, the tail cut where the video stopped.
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

// The audio step's working state.
struct AudioRun {
    WAVEFORMATEX format{};
    uint32_t blockBytes = 0;
    uint32_t blockSamples = 0;
    uint32_t frameBytes = 0;
    std::vector<uint8_t> buffer;
    CAudioResampler* resampler = nullptr;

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
};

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

int CDSConvert::AudioDecodeAndConvertToMono()
{
    if (!m_setup || !m_resampler) return CNV_ERR_INTERNAL;
    if (const int r = OpenMultiMediaStream(false, true)) return r;
    uint32_t flags = 0;
    m_stream->GetInformation(&flags, nullptr);
    if (m_setup->startTime == 0)
        m_stream->Seek(0);
    else if (flags & MMSSF_SUPPORTSEEK)
        m_stream->Seek(std::max<REFERENCE_TIME>(
            REFERENCE_TIME(m_setup->startTime) * kUnitsPerMs - kLeadIn, 0));

    AudioRun run;
    run.resampler = m_resampler.get();
    IAudioData* data = nullptr;
    IStreamSample* sample = nullptr;
    auto finish = [&](int code) {
        m_resampler->FreeBuffers();
        if (m_stream) m_stream->SetState(STREAMSTATE_STOP);
        SafeRelease(sample);
        SafeRelease(data);
        ReleaseAll();
        return code;
    };
    if (FAILED(m_audioStream->GetFormat(&run.format))) return finish(CNV_ERR_INTERNAL);
    if (const int r = MakeAudioData(m_audioStream, &run.format, &data)) return finish(r);
    const WAVEFORMATEX& f = run.format;
    run.blockBytes = MulDivRound(f.nAvgBytesPerSec, 1000, 1000);
    run.blockSamples = MulDivRound(run.blockBytes, 8, uint32_t(f.nChannels) * f.wBitsPerSample);
    run.frameBytes = MulDivRound(f.wBitsPerSample, f.nChannels, 8);
    if (run.blockBytes == 0 || run.frameBytes == 0) return finish(CNV_ERR_INTERNAL);
    run.blockBytes -= run.blockBytes % run.frameBytes;
    try {
        run.buffer.assign(run.blockBytes, 0);
    } catch (const std::bad_alloc&) {
        return finish(CNV_ERR_OUT_OF_MEMORY);
    }
    if (!m_resampler->Init(f.wBitsPerSample, f.nChannels, f.nSamplesPerSec) ||
        FAILED(data->SetBuffer(run.blockBytes, run.buffer.data(), 0)) ||
        FAILED(m_audioStream->CreateSample(data, 0, &sample)))
        return finish(CNV_ERR_INTERNAL);

    StartStep(m_duration, CONVERSION_STEP_PREPROCESS_AUDIO);
    m_stream->SetState(STREAMSTATE_RUN);
    if (!m_resampler->AllocBuffers(run.blockSamples)) {
        m_signal.EndStep();
        return finish(CNV_ERR_OUT_OF_MEMORY);
    }

    uint32_t position = 0; // ms on the clip's clock
    uint32_t consumed = 0; // bytes taken from the stream
    bool first = true;
    int r = 0;
    HRESULT hr = UpdateSample(sample);
    while (hr == S_OK && !m_signal.IsCancelled()) {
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
                if (!run.AddSilence(uint64_t(f.nAvgBytesPerSec) * ms / 1000 / run.frameBytes *
                                    run.frameBytes)) {
                    r = CNV_ERR_INTERNAL;
                    break;
                }
            }
        }
        if (end - start >= kHoleSpan) {
            bool finished = false;
            r = FillHole(run.buffer.data(), run.blockBytes, consumed, position, f, finished);
            if (r != 0 || finished) break;
            hr = UpdateSample(sample);
            continue;
        }
        uint32_t length = 0;
        uint8_t* bytes = nullptr;
        data->GetInfo(nullptr, &bytes, &length);
        uint64_t frames = length / run.frameBytes;
        if (m_cut && end > m_cutTime) {
            const uint64_t drop =
                std::min<uint64_t>(frames, uint64_t((end - std::max(m_cutTime, start)) *
                                                    f.nSamplesPerSec / kUnitsPerSecond));
            if (!run.Add(bytes, (frames - drop) * run.frameBytes)) r = CNV_ERR_INTERNAL;
            Progress(position + 1000);
            break;
        }
        consumed += length;
        uint64_t skip = 0;
        if (m_hasVideo && m_setup->startTime != 0 && start < m_videoStart)
            skip = std::min<uint64_t>(
                frames, uint64_t((m_videoStart - start) * f.nSamplesPerSec / kUnitsPerSecond));
        if (!run.Add(bytes + skip * run.frameBytes, (frames - skip) * run.frameBytes)) {
            r = CNV_ERR_INTERNAL;
            break;
        }
        position += 1000;
        Progress(position);
        hr = UpdateSample(sample);
    }
    const bool cancelled = m_signal.IsCancelled() || hr == S_FALSE;
    if (r == 0 && !cancelled && FAILED(hr)) r = CNV_ERR_INTERNAL;
    m_signal.EndStep();
    finish(0);
    if (r != 0) return r;
    if (cancelled) {
        m_resampler->Close();
        return CNV_CANCELLED;
    }
    return 0;
}

// The sample at hand spans a hole: the stream is read again one sample frame at a time from the
// bytes already taken, up to the jump in time that marks the hole; the audio before it fills a
// block, silence covers the hole, and the audio after it starts the next block.
int CDSConvert::FillHole(uint8_t* buffer, uint32_t blockBytes, uint32_t& consumed,
                         uint32_t& position, const WAVEFORMATEX& format, bool& finished)
{
    const uint32_t frameBytes = MulDivRound(format.wBitsPerSample, format.nChannels, 8);
    const uint8_t quiet = format.wBitsPerSample == 8 ? 0x80 : 0;
    auto add = [this, frameBytes](const uint8_t* p, uint64_t bytes) {
        const uint64_t frames = bytes / frameBytes;
        return frames == 0 || m_resampler->AddSamples(p, uint32_t(frames)) != 0;
    };
    m_stream->SetState(STREAMSTATE_STOP);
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
        FAILED(m_audioStream->CreateSample(one, 0, &single)))
        return done(CNV_ERR_INTERNAL);
    m_stream->Seek(0);
    m_stream->SetState(STREAMSTATE_RUN);

    HRESULT hr = S_OK;
    for (uint64_t skipped = 0; skipped < consumed; skipped += frameBytes) {
        hr = UpdateSample(single);
        if (hr != S_OK) break;
    }
    REFERENCE_TIME t1 = 0, t2 = -1, previous = 0, readStart = 0, readEnd = 0;
    uint32_t gathered = 0;
    if (hr == S_OK) hr = UpdateSample(single);
    if (hr == S_OK) {
        single->GetSampleTimes(&readStart, &readEnd, nullptr);
        std::memcpy(buffer, frame.data(), frameBytes);
        gathered = frameBytes;
        t1 = previous = readStart;
        // Gathering stops at a full buffer: then no hole was found in it.
        while (gathered + frameBytes <= blockBytes) {
            hr = UpdateSample(single);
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
        Progress(position);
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
        hr = UpdateSample(single);
        if (hr != S_OK) break;
        std::memcpy(buffer + filled, frame.data(), frameBytes);
        filled += frameBytes;
    }
    if (FAILED(hr)) return done(CNV_ERR_INTERNAL);
    if (!add(buffer, filled)) return done(CNV_ERR_INTERNAL);
    consumed += filled;
    Progress(position);
    finished = hr != S_OK;
    return done(0);
}
