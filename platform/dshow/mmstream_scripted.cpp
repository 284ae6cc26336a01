// Multimedia streams over a test's scripted samples, for the times and failures no clip gives.
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/graph_objects.h"
#include "platform/dshow/mmstream_feeds.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace dshow
{
namespace
{

// Guards g_script, which is copied whole. The two refusal settings are atomics, so they are read
// without this lock.
std::mutex g_scriptLock;
std::optional<dshowtest::ScriptedStreams> g_script;
std::atomic<int> g_refuseFormat{0};
std::atomic<bool> g_refuseDirectDraw{false};

// Fills width × 3 bytes of each row and leaves the padding up to pitch untouched: at width 5 and
// pitch 16, 15 bytes are written. The row offset is widened before the multiplication, so it is
// not limited to 32 bits where pointers are wider.
void Paint(const dshowtest::ScriptedStreams& script, uint8_t shade, uint8_t* dst, int32_t pitch)
{
    for (int32_t y = 0; y < script.height; ++y)
        std::memset(dst + ptrdiff_t(y) * pitch, shade, size_t(script.width) * 3);
}

// The index into the script's video list stands in for coded data; Decode looks up the shade and
// the scripted outcome by it.
struct ScriptedCoded final : CodedPicture {
    explicit ScriptedCoded(size_t i) : index(i) {}
    size_t index;
};

// Shares the feed's script, which is const, so several decoders can read it from their threads
// without a lock.
class ScriptedApartDecoder final : public ApartDecoder
{
public:
    explicit ScriptedApartDecoder(std::shared_ptr<const dshowtest::ScriptedStreams> script)
        : m_script(std::move(script))
    {
    }
    HRESULT Decode(const CodedPicture& coded, uint8_t* dst, int32_t pitch) override
    {
        const size_t i = static_cast<const ScriptedCoded&>(coded).index;
        // decodeMs may be shorter than the video list; pictures beyond it take no extra time. The
        // wait comes before the outcome is chosen, so a failing or lost picture takes its time
        // too, and uneven waits let later pictures finish first.
        if (i < m_script->decodeMs.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(m_script->decodeMs[i]));
        if (int(i) == m_script->pictureFailAt) return E_FAIL;
        if (int(i) == m_script->lostAt) return S_FALSE;
        Paint(*m_script, m_script->video[i].shade, dst, pitch);
        return S_OK;
    }

private:
    std::shared_ptr<const dshowtest::ScriptedStreams> m_script;
};

// Works on its own copy of the script, so a later UseScriptedStreams does not disturb a feed in
// use. Next, NextCoded and ResumeAfter move m_next; NextTimes has m_nextTime to itself.
class ScriptedVideo final : public VideoFeed
{
public:
    explicit ScriptedVideo(const dshowtest::ScriptedStreams& script)
        : m_script(std::make_shared<const dshowtest::ScriptedStreams>(script))
    {
    }
    HRESULT Next(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        // The lost picture gives nothing here either: with lostAt 2, the call after picture 1
        // gives picture 3. Stepping over it before the end check makes a lost last picture end the
        // feed with S_FALSE.
        if (int(m_next) == m_script->lostAt) ++m_next;
        if (m_next == m_script->video.size()) return S_FALSE;
        // m_next stays where it is, so a repeated call fails again.
        if (int(m_next) == m_script->pictureFailAt) return E_FAIL;
        const dshowtest::ScriptedVideoSample& s = m_script->video[m_next++];
        Paint(*m_script, s.shade, dst, pitch);
        *start = s.start;
        *end = s.end;
        return S_OK;
    }
    std::unique_ptr<ApartDecoder> NewApartDecoder() override
    {
        if (!m_script->standAlone) return nullptr;
        return std::make_unique<ScriptedApartDecoder>(m_script);
    }
    HRESULT NextCoded(std::unique_ptr<CodedPicture>* coded) override
    {
        if (!m_script->standAlone) return E_NOTIMPL;
        // Lost and failing pictures are handed out like the others; the apart decoder is what
        // reports them.
        if (m_next == m_script->video.size()) return S_FALSE;
        *coded = std::make_unique<ScriptedCoded>(m_next++);
        return S_OK;
    }
    HRESULT ResumeAfter(const CodedPicture& coded) override
    {
        // Moves the cursor back when it has run ahead: if picture 2 is lost after the coded forms
        // up to 4 were taken, m_next goes from 5 to 3.
        m_next = static_cast<const ScriptedCoded&>(coded).index + 1;
        return S_OK;
    }
    HRESULT NextTimes(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        const std::vector<dshowtest::ScriptedVideoSample>& samples = m_script->video;
        // Lets a script play a clip whose times are known by decoding alone.
        if (!m_script->listsTimes) return E_NOTIMPL;
        if (m_nextTime == samples.size()) return S_FALSE;
        *start = samples[m_nextTime].start;
        *end = samples[m_nextTime++].end;
        return S_OK;
    }

private:
    std::shared_ptr<const dshowtest::ScriptedStreams> m_script;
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
            // A sample without bytes is passed over, since a piece must not be empty.
            if (s.bytes == 0) continue;
            piece->start = s.start;
            piece->bytes.resize(s.bytes);
            // Writes the constant 16-bit value 1000 (0x03E8), low byte first: 0xE8, 0x03. The
            // bound i + 1 keeps an odd length from being overrun.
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
        // The busy and failure counts go into the base class's public fields, where a stream finds
        // them for scripted and real clips alike.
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
        // Each call starts a new feed at the first sample, which is what a seek relies on.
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
    // Held until the script has been copied into the source, so a test cannot replace it halfway.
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
    // Takes one refusal off the count without letting it fall below 0, even when threads race: a
    // failed exchange reloads n and tries again. With a count of 2, two calls answer true and the
    // third false.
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
    // A null script ends the scripting and clears both refusals. Sources made earlier keep the
    // copy they were given.
    const std::lock_guard<std::mutex> lock(dshow::g_scriptLock);
    if (script)
        dshow::g_script = *script;
    else
        dshow::g_script.reset();
    dshow::g_refuseFormat = script ? script->refuseAudioFormat : 0;
    dshow::g_refuseDirectDraw = script && script->refuseDirectDraw;
}

} // namespace dshowtest
