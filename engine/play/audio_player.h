// Plays the audio stream of a WAV, AVI or QVM reader through the wave output device, and is the
// clock the video player runs by.
// - Three wave buffers are kept in flight: 300 ms each for PCM, the decoder's size for coded
//   audio (decoded through CAudioDecoder, the engine's own decoders allowed). The audio thread
//   fills them (before the device opens, and again each time the device returns one) and reports
//   the position to the owner window; one tiny last buffer marks the end.
// - Calls come from the owner's window thread, GetPosition also from the video player's display
//   thread and Stop also from the own player's end waiter: they are serialised with each other
//   and with the audio thread.
// - Result codes: 0 success, 1 a device error while closing it, 6 out of memory, 7 an unusable
//   format, a decoder that cannot be opened, no thread or no device, 13 the device cannot be
//   opened, PLAYER_AUDIO_ENDED from GetPosition once the last buffer has played.
#pragma once

#include "engine/play/wave_buffer.h"
#include "engine/util/thread_start.h"
#include "platform/wave/wave_out.h"
#include "platform/win/win32.h"

#include <cstdint>
#include <memory>
#include <mutex>

class CAudioDecoder;
class mwkFileRdWr;

constexpr int PLAYER_AUDIO_ENDED = 1079;
constexpr int PLAYER_ERR_DEVICE_CLOSE = 1;  // CloseDevice: a step failed; the device is given up
constexpr int PLAYER_ERR_AUDIO_DEVICE = 13; // the device cannot be opened

class CAudioPlayer
{
public:
    // The reader stays the caller's and must outlive the player.
    explicit CAudioPlayer(mwkFileRdWr* reader);
    virtual ~CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    // owner 0: no position messages. endEvent is set when the last buffer has played.
    int Open(HWND owner, HANDLE endEvent);
    // Ends the audio thread (closing the device first if it is open) and frees the buffers and
    // the decoder.
    void Close();

    int OpenDevice();
    int CloseDevice();

    int Start();
    int Pause();
    // Closes the device, rewinds and fills the buffers again for the next Start.
    int Stop();
    // Closes the device and rewinds, without filling.
    int Reset();

    // Writes *ms in every case: the position, 0 after the end, else the last good position.
    int GetPosition(int* ms);
    // Where the audio ended (the position when its last buffer returned): the video clock goes
    // on from there once GetPosition reports the end.
    int GetEndPosition();

private:
    struct Fill {
        uint32_t length;
        bool last;
    };

    void AudioThreadFunc(uintptr_t);
    void OnStartBuffering();
    void OnStartPlaying();
    void OnBufferDone(WPARAM device, WAVEHDR* header);
    Fill FillBuffer(CWaveBuffer& buffer);
    int CloseDeviceLocked();
    int ResetLocked();
    int GetPositionLocked(int* ms);
    void FreeBuffers();

    std::mutex m_lock;
    BOOL m_ended = FALSE;
    int m_endPosition = 0;
    mwkFileRdWr* m_reader;
    HWND m_owner = 0;
    std::unique_ptr<CWaveBufferRing> m_ring;
    const WAVEFORMATEX* m_outputFormat = nullptr;
    HWAVEOUT m_device = nullptr;
    uint32_t m_bufferBytes = 0;
    HANDLE m_startEvent = nullptr;
    BOOL m_stopped = FALSE;
    BOOL m_moreData = FALSE;
    ThreadStartInfo m_thread;
    BOOL m_compressed = FALSE;
    std::unique_ptr<CAudioDecoder> m_audioDecoder;
    std::unique_ptr<uint8_t[]> m_input;
    uint32_t m_inputBytes = 0;
    BOOL m_paused = FALSE;
    HANDLE m_endEvent = nullptr;
    uint8_t m_filled = 0;   // buffers the last prefill filled
    int m_lastPosition = 0; // the last position the device gave
};
