/*
 * Plays one AVI, WAV or QVM file by joining readers, an audio player, a video player and a waiter
 * thread. OpenFile closes the former file, builds the streams with audio before video, because the
 * video player is given the audio player as its clock, and starts the waiter last. Play counts a
 * new playback, clears the two done events and starts audio, then video. The players set the done
 * events at their ends; the waiter collects them and, after a delay, rewinds the audio and posts
 * the end to the owner window. m_playback and m_audioLock keep a late end apart from a newer Play.
 */
#include "engine/play/std_player.h"

#include "engine/api/mwk_types.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "engine/media/mwk_wav_rd_wr.h"
#include "engine/play/audio_player.h"
#include "engine/play/video_player_ex.h"
#include "engine/probe/file_type.h"
#include "engine/util/file_info_record.h"

#include <new>

namespace
{

constexpr DWORD kEndDelayMs = 500; // the end is reported this long after the streams finished

// The player's results, which the player API maps to its own codes.
enum : int {
    kCannotOpen = 1,
    kNoVideoPlayer = 5,
    kNoMemory = 6,
    kNoResources = 7, // an event or the end waiter's thread could not be had
    kNoAudioDevice = 13,
};

uint32_t Magnitude(int32_t v)
{
    // Negating in unsigned arithmetic keeps INT32_MIN defined: it gives 2147483648, where -v would
    // overflow.
    return v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
}

// Which reader a player of this file type uses; null for another type or without memory.
mwkFileRdWr* NewReader(int fileType)
{
    switch (fileType) {
    case FT_AVI:
        return new (std::nothrow) mwkAviRdWr;
    case FT_WAV:
        return new (std::nothrow) mwkWavRdWr;
    case FT_QVM:
        return new (std::nothrow) mwkQvmRdWr;
    default:
        return nullptr;
    }
}

// Closes a reader that is open and deletes it.
struct ReaderDeleter {
    void operator()(mwkFileRdWr* r) const
    {
        // This also runs for a reader whose mwkOpenFile failed, since OpenReader drops it through
        // the same deleter.
        r->mwkCloseFile();
        delete r;
    }
};
using ReaderPtr = std::unique_ptr<mwkFileRdWr, ReaderDeleter>;

// Closes a stream's player, then its reader, and lets both go.
template <class Player>
void CloseStream(std::unique_ptr<Player>& player, std::unique_ptr<mwkFileRdWr>& reader)
{
    // The player holds a plain pointer to the reader, so it has to be gone before the reader is.
    // Null pointers are skipped, which lets a half-opened or already closed stream come through
    // here.
    if (player) {
        player->Close();
        player.reset();
    }
    if (reader) {
        reader->mwkCloseFile();
        reader.reset();
    }
}

} // namespace

CStdPlayer::CStdPlayer(uintptr_t module, BOOL converted)
    : m_converted(converted), m_aviProbe(module)
{
    m_probe = &m_aviProbe;
    // A constructor has no result to return, so a failed CreateEvent is noticed only in OpenFile,
    // which then answers kNoResources.
    m_videoDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_audioDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // This only prepares the thread; StartEndWaiter starts one for each file opened.
    m_endWaiter.Set(this, &CStdPlayer::EndWaitThreadFunc, THREAD_PRIORITY_BELOW_NORMAL, 0);
}

CStdPlayer::~CStdPlayer()
{
    // Ends the waiter thread and the players first, as they use the event handles closed below.
    CloseFile();
    for (HANDLE h : {m_videoDone, m_audioDone, m_quit})
        if (h) CloseHandle(h);
}

mwkFileRdWr* CStdPlayer::OpenReader(const char* path, uint32_t* result) const
{
    *result = kCannotOpen;
    ReaderPtr reader(NewReader(m_fileType));
    // OpenFile lets only the three known types get this far, so null means no memory here.
    if (!reader) {
        *result = kNoMemory;
        return nullptr;
    }
    const uint32_t r = reader->mwkOpenFile(path, MEDIAFILE_MODE_READ);
    if (r != MEDIAFILE_OK) {
        // The WAV reader's own code is the open's result; the others say only "cannot open".
        if (m_fileType == FT_WAV) *result = r;
        return nullptr;
    }
    // A QVM reader opens a file whose header does not parse, only without formats.
    if (m_fileType == FT_QVM &&
        static_cast<mwkQvmRdWr*>(reader.get())->GetHeaderStatus() != MEDIAFILE_OK)
        return nullptr;
    *result = 0;
    // Ownership passes to the caller as a plain pointer. On the early returns above, ReaderPtr
    // closes and deletes the reader.
    return reader.release();
}

int CStdPlayer::OpenFile(const char* path, int fileType)
{
    // Whatever the last file was, it goes before the new type is stored.
    CloseFile();
    if (!m_videoDone || !m_audioDone || !m_quit) return kNoResources;
    m_fileType = fileType;
    m_fileSize = GetFileSizeByName(path);
    m_videoFormat = nullptr;
    m_audioFormat = nullptr;
    m_hasVideo = m_hasAudio = FALSE;
    m_duration = 0;
    int r = kCannotOpen;
    if (fileType == FT_AVI || fileType == FT_QVM)
        r = OpenMovie(path);
    else if (fileType == FT_WAV)
        r = OpenWave(path);
    // The waiter starts once the players are in place: it reads the player pointers without a
    // lock, so they must not change until EndEndWaiter has joined it.
    if (r == 0 && !StartEndWaiter()) r = kNoResources;
    // A failed open can leave one stream already built, such as audio when the video has no
    // decoder; this takes it down.
    if (r != 0) CloseFile();
    return r;
}

int CStdPlayer::OpenMovie(const char* path)
{
    if (m_fileType == FT_QVM && !mwkQvmRdWr::IsQvmFile(path)) return kCannotOpen;
    uint32_t r = 0;
    mwkFileRdWr* reader = OpenReader(path, &r);
    if (!reader) return int(r);
    BITMAPINFOHEADER* video = reader->GetVideoFormat();
    WAVEFORMATEX* audio = reader->GetAudioFormat();
    if (!video && !audio) {
        // No member owns the reader yet, so it is closed and deleted by hand.
        ReaderDeleter()(reader);
        return kCannotOpen;
    }
    m_hasVideo = video != nullptr;
    m_hasAudio = audio != nullptr;
    if (m_hasVideo) {
        m_videoFile.reset(reader);
        m_videoFormat = video;
        m_duration = reader->mwkGetDuration();
        m_videoWidth = int(Magnitude(video->biWidth));
        // A top-down picture has a negative height: -240 is kept as 240.
        m_videoHeight = int(Magnitude(video->biHeight));
        CalcVideoRect(m_converted);
        m_frameRate = reader->mwkGetFrameRate();
    }
    if (m_hasAudio) {
        if (!m_hasVideo) {
            // With audio alone, the one reader serves the audio, and m_videoFile stays empty.
            m_playAudioFile.reset(reader);
            m_duration = reader->mwkGetDuration();
        } else {
            // The audio reads through a reader of its own; without one the clip plays silent.
            m_playAudioFile.reset(OpenReader(path, &r));
            if (!m_playAudioFile && r == kNoMemory) return kNoMemory;
        }
        m_audioFormat = m_playAudioFile ? m_playAudioFile->GetAudioFormat() : nullptr;
        // The null test comes first because OpenAudio uses m_playAudioFile unchecked. On failure
        // m_hasAudio is cleared before OpenVideo runs, so the video then posts its own duration
        // and gets no audio player as clock.
        if (!m_audioFormat || !OpenAudio()) {
            CloseAudio();
            m_hasAudio = FALSE;
            m_audioFormat = nullptr;
            if (!m_hasVideo) return kCannotOpen;
        }
    }
    if (m_hasVideo && !OpenVideo()) return kNoVideoPlayer;
    return 0;
}

int CStdPlayer::OpenWave(const char* path)
{
    uint32_t r = 0;
    m_playAudioFile.reset(OpenReader(path, &r));
    if (!m_playAudioFile) return int(r);
    m_audioFormat = m_playAudioFile->GetAudioFormat();
    if (!m_audioFormat) return kCannotOpen;
    m_duration = m_playAudioFile->mwkGetDuration();
    m_hasAudio = TRUE;
    m_hasVideo = FALSE;
    return OpenAudio() ? 0 : kCannotOpen;
}

void CStdPlayer::PostDuration(uint32_t ms) const
{
    if (m_owner) PostMessage(m_owner, WM_PLAYER_DURATION, ms, 0);
}

bool CStdPlayer::OpenAudio()
{
    m_playAudioFile->mwkRewind();
    m_audioPlayer.reset(new (std::nothrow) CAudioPlayer(m_playAudioFile.get()));
    // The player gets m_audioDone to set at its end, which is how the waiter learns of it.
    if (!m_audioPlayer || m_audioPlayer->Open(m_owner, m_audioDone) != 0) {
        m_audioPlayer.reset();
        return false;
    }
    PostDuration(m_playAudioFile->mwkGetDuration());
    return true;
}

bool CStdPlayer::OpenVideo()
{
    m_videoFile->mwkRewind();
    if (!m_hasAudio) PostDuration(m_videoFile->mwkGetDuration());
    m_videoPlayer.reset(new (std::nothrow) CVideoPlayerEx(m_videoFile.get(), m_audioPlayer.get()));
    if (!m_videoPlayer) return false;
    // Open returns only after the first frame has been decoded and drawn, so the display rectangle
    // must be set by now.
    if (!m_videoPlayer->Open(m_owner, m_displayX, m_displayY, m_displayWidth, m_displayHeight,
                             m_stretch, m_otherPlayer, m_videoDone)) {
        m_videoPlayer.reset();
        return false;
    }
    return true;
}

void CStdPlayer::CloseAudio()
{
    CloseStream(m_audioPlayer, m_playAudioFile);
}

void CStdPlayer::CloseVideo()
{
    CloseStream(m_videoPlayer, m_videoFile);
}

int CStdPlayer::CloseFile()
{
    // The waiter uses both players, so it has to be gone before either is closed.
    EndEndWaiter();
    // The video player reads the audio player's clock, so it goes first.
    CloseVideo();
    CloseAudio();
    m_videoFormat = nullptr;
    m_audioFormat = nullptr;
    return 0;
}

bool CStdPlayer::AudioPlays() const
{
    return m_audioPlayer && (m_fileType == FT_WAV || m_withAudio);
}

int CStdPlayer::Play(BOOL withAudio)
{
    // Held from the new count until the device runs: the waiter either finishes its Stop before
    // this playback opens the device, or sees the new count and leaves the audio alone.
    m_audioLock.Lock();
    m_withAudio = withAudio;
    // A new playback: what the last one left signalled, or an end it has yet to report,
    // belongs to that one.
    ++m_playback;
    ResetEvent(m_videoDone);
    ResetEvent(m_audioDone);
    int r = 0;
    if (AudioPlays()) {
        if (m_audioPlayer->OpenDevice() != 0) {
            r = kNoAudioDevice;
        } else if (m_audioPlayer->Start() != 0) {
            // A device that opened but does not run plays nothing either; the audio is made
            // ready for the next try.
            m_audioPlayer->Stop();
            r = kNoAudioDevice;
        }
    }
    m_audioLock.Unlock();
    // The video follows the audio because its Play reads the clock, which is the audio position
    // when audio plays. If the audio failed, the video does not start either.
    if (r == 0 && m_videoPlayer) m_videoPlayer->Play(withAudio);
    return r;
}

template <class Fn> void CStdPlayer::WithPlayingAudio(Fn fn)
{
    m_audioLock.Lock();
    if (AudioPlays()) fn(*m_audioPlayer);
    m_audioLock.Unlock();
}

void CStdPlayer::Pause()
{
    // The video goes first and notes the time of the pause while the audio clock is still running;
    // Start goes the other way round, so the clock runs again before the video reads it.
    if (m_videoPlayer) m_videoPlayer->Pause();
    WithPlayingAudio([](CAudioPlayer& audio) { audio.Pause(); });
}

void CStdPlayer::Start()
{
    WithPlayingAudio([](CAudioPlayer& audio) { audio.Start(); });
    if (m_videoPlayer) m_videoPlayer->Resume();
}

void CStdPlayer::Stop()
{
    WithPlayingAudio([](CAudioPlayer& audio) { audio.Stop(); });
    // If a pass is on, this waits until the display thread has left it and the buffers are
    // refilled from the first frame. A pass stopped this way does not set m_videoDone.
    if (m_videoPlayer) m_videoPlayer->Stop();
}

void CStdPlayer::PlayEnd()
{
    WithPlayingAudio([](CAudioPlayer& audio) { audio.Reset(); });
    if (m_videoPlayer) m_videoPlayer->PlayEnd();
}

void CStdPlayer::ReDraw()
{
    if (m_videoPlayer) m_videoPlayer->ReDraw();
}

void CStdPlayer::PaletteChange()
{
    if (m_videoPlayer) m_videoPlayer->RealizePalette();
}

void CStdPlayer::SetStretch(BOOL on)
{
    CPlayerBase::SetStretch(on);
    if (m_videoPlayer)
        m_videoPlayer->SetDisplayRect(m_displayX, m_displayY, m_displayWidth, m_displayHeight,
                                      m_stretch);
}

int CStdPlayer::GetVideoPaletteEntries(int, int, int*, PALETTEENTRY*)
{
    // The count is left untouched; CVideoPlayerEx starts it at 0 and then falls back to its own
    // colour cube.
    return 0;
}

int CStdPlayer::GetFileInfo(FileInfoRecord* record)
{
    record->duration = m_duration;
    record->fileSize = m_fileSize;
    // CloseFile clears the format pointers but not the flags, so both are tested before the format
    // is read.
    if (m_hasVideo && m_videoFormat) {
        record->videoWidth = uint32_t(m_videoWidth);
        record->videoHeight = uint32_t(m_videoHeight);
        GetVideoCodecNameByFourCC(m_videoFormat->biCompression, record->videoCodecName,
                                  &record->videoFormat);
        record->frameRate = m_frameRate;
    } else {
        record->videoWidth = record->videoHeight = 0;
        record->frameRate = 0;
        record->videoFormat = FORMAT_NONE;
    }
    if (m_hasAudio && m_audioFormat) {
        record->audioChannels = m_audioFormat->nChannels;
        record->audioSampleRate = m_audioFormat->nSamplesPerSec;
        GetAudioFormatNameByTag(m_audioFormat->wFormatTag, record->audioCodecName,
                                &record->audioFormat);
    } else {
        // Only this field is written without audio; channels, sample rate and codec name keep what
        // the caller had in the record.
        record->audioFormat = FORMAT_NONE;
    }
    return 0;
}

bool CStdPlayer::StartEndWaiter()
{
    // m_quit is manual-reset and still set from the last EndEndWaiter; left so, the new thread
    // would leave at once.
    ResetEvent(m_quit);
    ResetEvent(m_videoDone);
    ResetEvent(m_audioDone);
    m_endWindow = m_owner;
    m_endWaiterThread = StartThread(m_endWaiter);
    return m_endWaiterThread != nullptr;
}

void CStdPlayer::EndEndWaiter()
{
    if (!m_endWaiterThread) return;
    SetEvent(m_quit);
    // The caller must not hold m_audioLock, which the thread may need on its way out.
    WaitForSingleObject(m_endWaiterThread, INFINITE);
    CloseHandle(m_endWaiterThread);
    m_endWaiterThread = nullptr;
}

void CStdPlayer::EndWaitThreadFunc(uintptr_t)
{
    // When several events are set, the wait returns the lowest index, so m_quit stands first and
    // wins over a stream's end.
    const HANDLE events[3] = {m_quit, m_videoDone, m_audioDone};
    uint32_t playback = m_playback;
    bool videoDone = false, audioDone = false;
    for (;;) {
        const DWORD w = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) return;
        // Ends collected for an earlier playback do not count towards this one; the event that
        // just woke the thread is added after the flags are cleared.
        if (m_playback != playback) {
            playback = m_playback;
            videoDone = audioDone = false;
        }
        if (w == WAIT_OBJECT_0 + 1) videoDone = true;
        if (w == WAIT_OBJECT_0 + 2) audioDone = true;
        // With both streams the end needs both; audio left out of the playback is not waited for.
        const bool needVideo = m_videoPlayer != nullptr;
        // For a clip playing both streams, a video end at 10.0 s only sets its flag; the audio end
        // at 10.2 s completes the pair, and the message goes out at about 10.7 s.
        const bool needAudio = AudioPlays();
        if (!(needVideo || needAudio) || (needVideo && !videoDone) || (needAudio && !audioDone))
            continue;
        videoDone = audioDone = false;
        // Waiting on m_quit instead of sleeping lets a close cut the delay short.
        if (WaitForSingleObject(m_quit, kEndDelayMs) != WAIT_TIMEOUT) return;
        m_audioLock.Lock();
        // If the ends belonged to playback 3 and Play has made the count 4 during the delay, the
        // audio is not stopped and no message is posted.
        const bool current = m_playback == playback;
        // Rewind and refill for the next playback.
        if (current && AudioPlays()) m_audioPlayer->Stop();
        m_audioLock.Unlock();
        if (current && m_endWindow) PostMessage(m_endWindow, WM_PLAYER_ENDED, 0, 0);
    }
}
