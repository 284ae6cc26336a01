// Multimedia streams over a test's scripted samples, for the times and failures no clip gives.
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/graph_objects.h"
#include "platform/dshow/mmstream_feeds.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace dshow
{
namespace
{

std::mutex g_scriptLock;
std::optional<dshowtest::ScriptedStreams> g_script;
std::atomic<int> g_refuseFormat{0};
std::atomic<bool> g_refuseDirectDraw{false};

class ScriptedVideo final : public VideoFeed
{
public:
    ScriptedVideo(const dshowtest::ScriptedStreams& script)
        : m_samples(script.video), m_width(script.width), m_height(script.height),
          m_listsTimes(script.listsTimes), m_failAt(script.pictureFailAt)
    {
    }
    HRESULT Next(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        if (m_next == m_samples.size()) return S_FALSE;
        if (int(m_next) == m_failAt) return E_FAIL;
        const dshowtest::ScriptedVideoSample& s = m_samples[m_next++];
        for (int32_t y = 0; y < m_height; ++y)
            std::memset(dst + ptrdiff_t(y) * pitch, s.shade, size_t(m_width) * 3);
        *start = s.start;
        *end = s.end;
        return S_OK;
    }
    HRESULT NextTimes(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        if (!m_listsTimes) return E_NOTIMPL;
        if (m_nextTime == m_samples.size()) return S_FALSE;
        *start = m_samples[m_nextTime].start;
        *end = m_samples[m_nextTime++].end;
        return S_OK;
    }

private:
    std::vector<dshowtest::ScriptedVideoSample> m_samples;
    int32_t m_width, m_height;
    bool m_listsTimes;
    int m_failAt;
    size_t m_next = 0, m_nextTime = 0;
};

class ScriptedAudio final : public AudioFeed
{
public:
    explicit ScriptedAudio(std::vector<dshowtest::ScriptedAudioSample> samples)
        : m_samples(std::move(samples))
    {
    }
    HRESULT Next(AudioPiece* piece) override
    {
        while (m_next < m_samples.size()) {
            const dshowtest::ScriptedAudioSample& s = m_samples[m_next++];
            if (s.bytes == 0) continue;
            piece->start = s.start;
            piece->bytes.resize(s.bytes);
            for (size_t i = 0; i + 1 < piece->bytes.size(); i += 2) {
                piece->bytes[i] = 1000 & 0xFF;
                piece->bytes[i + 1] = 1000 >> 8;
            }
            return S_OK;
        }
        return S_FALSE;
    }

private:
    std::vector<dshowtest::ScriptedAudioSample> m_samples;
    size_t m_next = 0;
};

class ScriptedSource final : public StreamSource
{
public:
    explicit ScriptedSource(dshowtest::ScriptedStreams script) : m_script(std::move(script))
    {
        videoFailures = {m_script.videoBusy, m_script.videoFailAt};
        audioFailures = {m_script.audioBusy, m_script.audioFailAt};
    }
    HRESULT Open(const std::string&, IGraphBuilder** graph) override
    {
        *graph = dshowtest::MakeGraph(m_script.graph);
        return *graph ? S_OK : E_OUTOFMEMORY;
    }
    bool HasVideo() const override { return m_script.hasVideo; }
    bool HasAudio() const override { return m_script.hasAudio; }
    void PictureSize(int32_t* width, int32_t* height) const override
    {
        *width = m_script.width;
        *height = m_script.height;
    }
    WAVEFORMATEX AudioFormat() const override
    {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = m_script.channels;
        f.nSamplesPerSec = m_script.rate;
        f.wBitsPerSample = 16;
        f.nBlockAlign = uint16_t(f.nChannels * 2);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        return f;
    }
    bool CanSeek() const override { return m_script.canSeek; }
    std::unique_ptr<VideoFeed> OpenVideo() override
    {
        return std::make_unique<ScriptedVideo>(m_script);
    }
    std::unique_ptr<AudioFeed> OpenAudio() override
    {
        return std::make_unique<ScriptedAudio>(m_script.audio);
    }

private:
    dshowtest::ScriptedStreams m_script;
};

} // namespace

std::unique_ptr<StreamSource> MakeScriptedSource()
{
    const std::lock_guard<std::mutex> lock(g_scriptLock);
    if (!g_script) return nullptr;
    return std::make_unique<ScriptedSource>(*g_script);
}

bool DirectDrawRefused()
{
    return g_refuseDirectDraw.load();
}

bool AudioFormatRefused()
{
    int n = g_refuseFormat.load();
    while (n > 0 && !g_refuseFormat.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

} // namespace dshow

namespace dshowtest
{

void UseScriptedStreams(const ScriptedStreams* script)
{
    const std::lock_guard<std::mutex> lock(dshow::g_scriptLock);
    if (script)
        dshow::g_script = *script;
    else
        dshow::g_script.reset();
    dshow::g_refuseFormat = script ? script->refuseAudioFormat : 0;
    dshow::g_refuseDirectDraw = script && script->refuseDirectDraw;
}

} // namespace dshowtest
