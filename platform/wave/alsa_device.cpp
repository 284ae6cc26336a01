// The product's device: an ALSA PCM (playback, interleaved). The device thread writes whole frames
// (carrying a partial frame to the next header) in non-blocking mode and waits for room with
// snd_pcm_wait in short steps, so that a pause, reset or close never waits for the device. The
// position is the frames written minus the device's delay. Pause uses the hardware's pause where
// it has one; otherwise the stream is dropped and what had not played is written again on restart.
#include "platform/wave/wave_backend.h"
#include "platform/wave/wave_test_hooks.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace
{

constexpr unsigned kLatencyUs = 100000; // what the device holds ahead of the play position
constexpr int kWaitStepMs = 10;

std::atomic<bool> g_pauseByDrop{false};

// ALSA prints its own diagnostics to stderr ("ALSA lib ..."), also for a missing card; the codes
// we return say it all.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaBackend : public mwkwave::detail::WaveBackend
{
public:
    AlsaBackend(snd_pcm_t* pcm, size_t frameBytes, bool canPause)
        : m_pcm(pcm), m_frameBytes(frameBytes), m_canPause(canPause)
    {
    }
    ~AlsaBackend() override { Close(); }

    size_t Play(const uint8_t* data, size_t bytes) override
    {
        std::vector<uint8_t> pending;
        {
            std::lock_guard lock(m_mutex);
            pending.swap(m_replay);
            pending.insert(pending.end(), m_carry.begin(), m_carry.end());
        }
        const size_t before = pending.size();
        pending.insert(pending.end(), data, data + bytes);

        size_t written = 0;
        while (pending.size() - written >= m_frameBytes && !m_interrupted.load()) {
            const snd_pcm_uframes_t frames = (pending.size() - written) / m_frameBytes;
            snd_pcm_sframes_t r;
            {
                std::lock_guard lock(m_mutex);
                if (!m_pcm) break;
                r = snd_pcm_writei(m_pcm, pending.data() + written, frames);
                if (r > 0) {
                    Remember(pending.data() + written, size_t(r) * m_frameBytes);
                    m_framesWritten += uint64_t(r);
                    written += size_t(r) * m_frameBytes;
                } else if (r == -EPIPE || r == -ESTRPIPE) {
                    snd_pcm_recover(m_pcm, int(r), 1);
                } else if (r != -EAGAIN) {
                    written = pending.size() - (pending.size() - written) % m_frameBytes;
                }
            }
            if (r == -EAGAIN) snd_pcm_wait(m_pcm, kWaitStepMs);
        }

        const bool allFramesOut = pending.size() - written < m_frameBytes;
        std::lock_guard lock(m_mutex);
        if (allFramesOut) {
            m_carry.assign(pending.begin() + ptrdiff_t(written), pending.end());
            return bytes;
        }
        // Cut short: what was written of the new bytes counts; the carried bytes that went out
        // are gone from the carry.
        if (written >= before) {
            m_carry.clear();
            return written - before;
        }
        m_replay.assign(pending.begin() + ptrdiff_t(written), pending.begin() + ptrdiff_t(before));
        m_carry.clear();
        return 0;
    }

    void Interrupt() override { m_interrupted = true; }
    void ClearInterrupt() override { m_interrupted = false; }

    void Pause() override
    {
        std::lock_guard lock(m_mutex);
        if (snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING) return;
        if (m_canPause && snd_pcm_pause(m_pcm, 1) == 0) {
            m_hwPaused = true;
            return;
        }
        // No hardware pause: take back what has not played yet and write it again on restart.
        const uint64_t unplayed = std::min<uint64_t>(Delay(), m_framesWritten);
        const size_t keep = std::min(m_history.size(), size_t(unplayed) * m_frameBytes);
        std::vector<uint8_t> replay(m_history.end() - ptrdiff_t(keep), m_history.end());
        replay.insert(replay.end(), m_replay.begin(), m_replay.end());
        m_replay.swap(replay);
        m_framesWritten -= keep / m_frameBytes;
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
    }

    void Restart() override
    {
        std::lock_guard lock(m_mutex);
        if (m_hwPaused) snd_pcm_pause(m_pcm, 0);
        m_hwPaused = false;
    }

    void Discard() override
    {
        std::lock_guard lock(m_mutex);
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
        m_hwPaused = false;
        m_framesWritten = 0;
        m_carry.clear();
        m_replay.clear();
        m_history.clear();
    }

    uint64_t PlayedBytes() override
    {
        std::lock_guard lock(m_mutex);
        return (m_framesWritten - std::min<uint64_t>(Delay(), m_framesWritten)) * m_frameBytes;
    }

    void Close() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_pcm) return;
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

private:
    // Frames written but not yet played; 0 when the device cannot say (an underrun: all played).
    uint64_t Delay()
    {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(m_pcm, &delay) < 0 || delay < 0) return 0;
        return uint64_t(delay);
    }

    // The last bytes written, as many as the device may still hold, for a pause without hardware
    // pause.
    void Remember(const uint8_t* data, size_t bytes)
    {
        if (m_canPause) return;
        m_history.insert(m_history.end(), data, data + bytes);
        const size_t limit = size_t(2) * 1024 * 1024;
        if (m_history.size() > 2 * limit)
            m_history.erase(m_history.begin(), m_history.end() - ptrdiff_t(limit));
    }

    std::mutex m_mutex; // ALSA calls on this PCM, and the fields below
    snd_pcm_t* m_pcm;
    const size_t m_frameBytes;
    const bool m_canPause;
    std::atomic<bool> m_interrupted{false};
    bool m_hwPaused = false;
    uint64_t m_framesWritten = 0;
    std::vector<uint8_t> m_carry;  // a partial frame that waits for the next header's bytes
    std::vector<uint8_t> m_replay; // bytes to write before anything new
    std::vector<uint8_t> m_history;
};

} // namespace

MMRESULT mwkwave::detail::OpenAlsaBackend(const std::string& pcmName, const WAVEFORMATEX& format,
                                          std::unique_ptr<WaveBackend>& out)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });

    snd_pcm_t* pcm = nullptr;
    const int opened =
        snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0)
        return opened == -EBUSY || opened == -EAGAIN ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
    const snd_pcm_format_t sampleFormat =
        format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_set_params(pcm, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                           format.nSamplesPerSec, 1, kLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return WAVERR_BADFORMAT;
    }
    // Start with the first frame, so that a clip shorter than the device's buffer plays too.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0 &&
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) == 0)
        snd_pcm_sw_params(pcm, sw);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    const bool canPause = !g_pauseByDrop && snd_pcm_hw_params_current(pcm, hw) == 0 &&
                          snd_pcm_hw_params_can_pause(hw);
    out = std::make_unique<AlsaBackend>(pcm, format.nBlockAlign, canPause);
    return MMSYSERR_NOERROR;
}

void mwkwave::SetAlsaPauseByDrop(bool drop)
{
    g_pauseByDrop = drop;
}
