/*
 * Opens a QuickTime movie into the owner window's port and plays it with three threads at work.
 * The window thread's transport calls set the flags, signal events and set the controller's rate;
 * the monitor thread answers the events, feeds QuickTime between them and ends through Finish,
 * which rewinds and reports; the timer thread posts positions. A movie must be open before Play,
 * and Play makes a new monitor for each run. CloseFile ends the timer and the monitor before it
 * disposes of what they use.
 */
#include "engine/play/qt_player.h"

#include "engine/api/mwk_types.h"
#include "engine/util/file_info_record.h"
#include "platform/win/kernel.h"
#include "platform/win/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{

constexpr UINT kTimerResolutionMs = 50;
constexpr UINT kPositionPeriodMs = 500;
// The longest wait for an event, and so also the pause between two MoviesTask calls while the
// movie plays.
constexpr DWORD kMonitorPollMs = 100;
// Bounds one MoviesTask call; a stop request that arrives during it is seen only when it returns.
constexpr int32_t kTaskMs = 1000;
constexpr DWORD kStopWarnMs = 1000;
constexpr int kQuickTimeFailed = 1;
constexpr int kNoMovie = 2;
// Volumes are 8.8 fixed point: 0x100 is full, 0x80 is 0.5.
constexpr int16_t kHalfVolume = 0x80;
constexpr int32_t kControllerCreation = mcNotVisible | mcScaleMovieToFit | mcTopLeftMovie;
constexpr int32_t kControllerFlags = mcFlagsUseWindowPalette | mcFlagSuppressMovieFrame |
                                     mcFlagSuppressStepButtons | mcFlagSuppressSpeakerButton;
constexpr int16_t kFallbackGrowWidth = 640, kFallbackGrowHeight = 480;

void CloseEvent(HANDLE& event)
{
    if (event) CloseHandle(event);
    event = nullptr;
}

// At most size - 1 characters and a terminator.
void CopyName(char* to, size_t size, const char* from)
{
    // size must be at least 1, or size - 1 wraps round. With size 128, a name of 200 characters
    // keeps its first 127.
    const size_t n = std::min(std::strlen(from), size - 1);
    std::memcpy(to, from, n);
    to[n] = 0;
}

// QuickTime's Rect holds 16-bit coordinates. A cast alone would turn 40000 into -25536; here it
// becomes 32767.
int16_t Clamp16(int v)
{
    return int16_t(std::clamp(v, -32768, 32767));
}

// The track's first sample time, 0 when QuickTime answers a negative one.
TimeValue FirstSampleTime(Track track)
{
    TimeValue time = 0, duration = 0;
    // Searches forward from time 0; nextTimeEdgeOK lets a sample that begins exactly there count.
    // The answer is in the movie's time scale, as SetMovieTimeValue expects.
    GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, fixed1, &time,
                                &duration);
    return std::max<TimeValue>(time, 0);
}

// The first sample description of the track's media, in a handle the caller disposes of; null
// when it cannot be read.
Handle SampleDescriptionOf(Track track)
{
    Handle h = NewHandle(4);
    if (!h) return nullptr;
    GetMediaSampleDescription(GetTrackMedia(track), 1, h);
    // GetMediaSampleDescription resizes the handle to fit. After a failure it still has its 4
    // bytes, which is how the failure is noticed.
    if (GetHandleSize(h) < int32_t(sizeof(SampleDescription))) {
        DisposeHandle(h);
        return nullptr;
    }
    return h;
}

} // namespace

CQTPlayer::CQTPlayer(uintptr_t module) : CMediaTimer(kTimerResolutionMs), m_qtProbe(module)
{
    m_probe = &m_qtProbe;
}

CQTPlayer::~CQTPlayer()
{
    CloseFile();
    // The timer base's destructor would stop the timer as well, but only after this class's
    // members, which OnTimer reads, are destroyed.
    StopTimer();
}

void CQTPlayer::PostToOwner(UINT message, WPARAM wParam)
{
    // Posting does not wait for the owner's thread, which may itself be blocked in Stop until the
    // monitor ends.
    if (m_owner) PostMessage(m_owner, message, wParam, 0);
}

int CQTPlayer::OpenFile(const char* path, int)
{
    CloseFile();
    if (!path || std::strlen(path) > kMaxPath) return kQuickTimeFailed; // never opened cut short
    // From here on, each failing return must close the probe again.
    if (m_qtProbe.Open() != 0) return kQuickTimeFailed;
    std::strcpy(m_path, path);
    FSSpec spec{};
    int16_t refNum = 0;
    OSErr e = NativePathNameToFSSpec(m_path, &spec, 0);
    if (e == noErr) e = OpenMovieFile(&spec, &refNum, fsRdPerm);
    if (e != noErr) {
        m_qtProbe.Close();
        return e == noMovieFoundErr ? kNoMovie : kQuickTimeFailed;
    }
    int16_t resId = 0;
    e = NewMovieFromFile(&m_movie, refNum, &resId, nullptr, newMovieActive, nullptr);
    // The file is needed only to load the movie, so it is closed before the result is checked, on
    // success and failure alike.
    CloseMovieFile(refNum);
    if (e != noErr || !m_movie) {
        m_movie = nullptr;
        m_qtProbe.Close();
        return kQuickTimeFailed;
    }

    // Manual-reset, waited for in this order by the monitor.
    m_pauseEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_resumeEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_endedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Must precede CreateController and the seek below: it sets m_startTime and, for a movie with
    // video, the display rectangle.
    ReadMovieInfo();
    m_fileSize = GetFileSizeByName(m_path);

    if (CreatePortAssociation(m_owner, nullptr, 0) == noErr) m_port = GetNativeWindowPort(m_owner);
    if (m_port) SetMovieGWorld(m_movie, m_port, nullptr); // else it draws nowhere
    CreateController();
    // A negative preferred volume means muted; such a movie opens at half volume instead.
    const int16_t volume = GetMoviePreferredVolume(m_movie);
    if (m_controller)
        MCDoAction(m_controller, mcActionSetVolume, volume < 0 ? kHalfVolume : volume);

    SetMovieTimeValue(m_movie, m_startTime);
    MoviesTask(m_movie, 0);
    // The time was set on the movie directly, so the controller has to be told to catch up.
    if (m_controller) MCMovieChanged(m_controller, m_movie);
    // Set last: Play, Pause, Start and CloseFile do nothing with a movie until this is TRUE.
    m_movieOpen = TRUE;
    return 0;
}

void CQTPlayer::ReadMovieInfo()
{
    Rect box{};
    GetMovieBox(m_movie, &box);
    m_videoWidth = int(box.right) - box.left;
    m_videoHeight = std::abs(int(box.bottom) - box.top);
    m_hasVideo = m_hasAudio = FALSE;
    TimeValue videoStart = 0, soundStart = 0;
    const int32_t count = GetMovieTrackCount(m_movie);
    for (int32_t i = 1; i <= count; ++i) {
        const Track track = GetMovieIndTrack(m_movie, i);
        if (!track) continue;
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        // The first video and the first sound track that have a duration are taken; all others are
        // disabled. An empty track does not use up the place, so a later one of its type can still
        // be chosen.
        const bool video = type == VideoMediaType && !m_videoTrack;
        const bool sound = type == SoundMediaType && !m_soundTrack;
        if ((!video && !sound) || GetTrackDuration(track) == 0) {
            SetTrackEnabled(track, 0);
            continue;
        }
        SetTrackEnabled(track, 1);
        Handle description = SampleDescriptionOf(track);
        if (video) {
            m_videoTrack = track;
            m_hasVideo = TRUE;
            videoStart = FirstSampleTime(track);
            // A track without a readable description still plays; only its name stays empty.
            if (description) {
                const auto* image = reinterpret_cast<const ImageDescription*>(*description);
                m_qtProbe.GetVideoCodecName(image->cType, m_codecName, kNameSize);
            }
        } else {
            m_soundTrack = track;
            m_hasAudio = TRUE;
            soundStart = FirstSampleTime(track);
            if (description && GetHandleSize(description) >= int32_t(sizeof(SoundDescription))) {
                const auto* sd = reinterpret_cast<const SoundDescription*>(*description);
                m_qtProbe.GetSoundFormatName(sd->dataFormat, m_soundFormatName, kNameSize);
                // Only for the file's information: its block and byte rates are left 0.
                m_soundFormat.reset(new (std::nothrow) WAVEFORMATEX{});
                if (m_soundFormat) {
                    m_soundFormat->wFormatTag = 1;
                    m_soundFormat->nChannels = uint16_t(sd->numChannels);
                    // The rate is 16.16 fixed point: 0x56220000 >> 16 is 22050 Hz.
                    m_soundFormat->nSamplesPerSec = sd->sampleRate >> 16;
                    m_soundFormat->wBitsPerSample = uint16_t(sd->sampleSize);
                }
            }
        }
        if (description) DisposeHandle(description);
    }
    // FALSE selects the rule without the small box and the natural size.
    if (m_hasVideo) CalcVideoRect(FALSE);
    m_timeScale = GetMovieTimeScale(m_movie);
    m_preferredRate = GetMoviePreferredRate(m_movie);
    // With both tracks the movie starts at the earlier first sample: video at 120 and sound at 0
    // give 0. With one track, its own first sample decides.
    if (m_videoTrack && m_soundTrack)
        m_startTime = std::min(videoStart, soundStart);
    else
        m_startTime = m_videoTrack ? videoStart : soundStart;

    // Track durations are in the movie's time scale: 4500 units at 600 per second make 7500 ms.
    const TimeValue longest = std::max(m_videoTrack ? GetTrackDuration(m_videoTrack) : 0,
                                       m_soundTrack ? GetTrackDuration(m_soundTrack) : 0);
    // A movie without a time scale has no duration to tell.
    m_duration = m_timeScale > 0 ? double(longest) * 1000.0 / m_timeScale : 0.0;
    PostToOwner(WM_PLAYER_DURATION, WPARAM(m_duration));
}

void CQTPlayer::CreateController()
{
    // Rect's order is top, left, bottom, right, so y comes before x.
    const Rect window{Clamp16(m_windowY), Clamp16(m_windowX), Clamp16(m_windowY + m_windowHeight),
                      Clamp16(m_windowX + m_windowWidth)};
    SetMovieBox(m_movie, &window);
    m_controllerRect =
        Rect{Clamp16(m_displayY), Clamp16(m_displayX), Clamp16(m_displayY + m_displayHeight),
             Clamp16(m_displayX + m_displayWidth)};
    m_controller = NewMovieController(m_movie, &m_controllerRect, kControllerCreation);
    // The movie stays open without a controller, so each use of m_controller elsewhere tests it
    // for null.
    if (!m_controller) return;
    MCEnableEditing(m_controller, 0);
    int32_t flags = 0;
    MCDoAction(m_controller, mcActionGetFlags, reinterpret_cast<intptr_t>(&flags));
    // The flags are read first and added to, so those the controller already has are kept.
    MCDoAction(m_controller, mcActionSetFlags, flags | kControllerFlags);
    MCDoAction(m_controller, mcActionSetKeysEnabled, 0);
    RECT desktop{};
    Rect grow{0, 0, kFallbackGrowHeight, kFallbackGrowWidth};
    if (GetWindowRect(GetDesktopWindow(), &desktop))
        grow = Rect{0, 0, Clamp16(desktop.bottom - desktop.top),
                    Clamp16(desktop.right - desktop.left)};
    MCDoAction(m_controller, mcActionSetGrowBoxBounds, reinterpret_cast<intptr_t>(&grow));
}

int CQTPlayer::Play(BOOL withAudio)
{
    if (!m_movieOpen) return kQuickTimeFailed;
    // A monitor still running is stopped before its record goes; one that ended is collected.
    if (!m_stopped) Stop();
    // A monitor that reached the end by itself has set m_stopped, so Stop was skipped and its
    // handle is still here. The wait also covers one that is still inside Finish.
    if (m_monitorThread) {
        WaitForSingleObject(m_monitorThread, INFINITE);
        CloseHandle(m_monitorThread);
        m_monitorThread = nullptr;
    }
    // The events are manual-reset: a signal left from the last run would reach the new monitor at
    // once, and an old stop would end it.
    ResetEvent(m_pauseEvent);
    ResetEvent(m_stopEvent);
    ResetEvent(m_resumeEvent);
    m_playing = TRUE;
    m_stopped = FALSE;
    if (m_soundTrack) SetTrackEnabled(m_soundTrack, withAudio ? 1 : 0);

    m_monitor.reset(new (std::nothrow) ThreadStartInfoEx);
    if (m_monitor) {
        m_monitor->Set(this, &CQTPlayer::MonitorThreadFunc, THREAD_PRIORITY_NORMAL, 0);
        m_monitorThread = StartThread(*m_monitor);
    }
    // Without a monitor nothing would feed or finish the movie, so the flags go back to stopped.
    if (!m_monitorThread) {
        m_monitor.reset();
        m_playing = FALSE;
        m_stopped = TRUE;
        return kQuickTimeFailed;
    }
    // The timer runs before the monitor works, so that its finishing always stops it.
    StartTimer();
    if (m_controller) MCDoAction(m_controller, mcActionPlay, m_preferredRate);
    // Until this signal the monitor only waits; it neither tests for the end nor calls MoviesTask.
    SetEvent(m_resumeEvent);
    return 0;
}

// Pause and resume act on a movie that plays: without a monitor nobody would ever finish it.
void CQTPlayer::Pause()
{
    if (!m_movieOpen || m_stopped) return;
    m_playing = FALSE;
    m_stopped = FALSE;
    SetEvent(m_pauseEvent);
    // Rate 0 halts the movie, but the monitor lives on, so Start can resume without a new thread.
    if (m_controller) MCDoAction(m_controller, mcActionPlay, 0);
}

void CQTPlayer::Start()
{
    if (!m_movieOpen || m_stopped) return;
    m_playing = TRUE;
    m_stopped = FALSE;
    SetEvent(m_resumeEvent);
    if (m_controller) MCDoAction(m_controller, mcActionPlay, m_preferredRate);
}

void CQTPlayer::Stop()
{
    // Also returns when the movie ended by itself; the finished thread's handle is then left for
    // Play or CloseFile to collect.
    if (m_stopped) return;
    m_playing = FALSE;
    m_stopped = TRUE;
    // The monitor answers by leaving its loop and running Finish, so the rewind and the final
    // messages are done before Stop returns.
    SetEvent(m_stopEvent);
    // The monitor always ends (a task step is bounded): it is waited for, however long.
    if (m_monitorThread) {
        if (WaitForSingleObject(m_monitorThread, kStopWarnMs) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "mwk: the QuickTime monitor has not ended after %u ms\n",
                         unsigned(kStopWarnMs));
            WaitForSingleObject(m_monitorThread, INFINITE);
        }
        CloseHandle(m_monitorThread);
        m_monitorThread = nullptr;
    }
    // Freed only after the wait, because the thread was started from this record.
    m_monitor.reset();
}

void CQTPlayer::PlayEnd()
{
    if (!m_stopped) Stop();
}

void CQTPlayer::MonitorThreadFunc(uintptr_t)
{
    ResetEvent(m_endedEvent);
    const HANDLE events[3] = {m_pauseEvent, m_stopEvent, m_resumeEvent};
    bool working = false;
    for (;;) {
        // When several events are set, the lowest index wins. A Pause followed at once by Start is
        // handled in that order and leaves working TRUE; a stop goes before a resume.
        const DWORD w = WaitForMultipleObjects(3, events, FALSE, kMonitorPollMs);
        if (w == WAIT_OBJECT_0) {
            ResetEvent(m_pauseEvent);
            PostToOwner(WM_PLAYER_FINISHED, 0);
            working = false;
        } else if (w == WAIT_OBJECT_0 + 1) {
            ResetEvent(m_stopEvent);
            break;
        } else if (w == WAIT_OBJECT_0 + 2) {
            ResetEvent(m_resumeEvent);
            working = true;
        } else if (w == WAIT_TIMEOUT) {
            // A paused movie, or one not yet started, is not fed; the thread just waits again.
            if (!working) continue;
            if (IsMovieDone(m_movie)) break;
            MoviesTask(m_movie, kTaskMs);
        } else {
            break; // the events are gone: nothing more can reach this thread
        }
    }
    // The movie's end, a stop and a failed wait all leave through here.
    Finish();
}

void CQTPlayer::Finish()
{
    m_playing = FALSE;
    m_stopped = TRUE;
    if (m_controller) MCDoAction(m_controller, mcActionPlay, 0);
    // Comes before the posts: once the timer is stopped, no late position can follow the final 0.
    StopTimer();
    m_position = 0;
    SetMovieTimeValue(m_movie, m_startTime);
    MoviesTask(m_movie, 0);
    if (m_controller) MCMovieChanged(m_controller, m_movie);
    PostToOwner(WM_PLAYER_POSITION, 0);
    // The owner may call Play as soon as it gets this; Play waits for this thread to end before it
    // makes another.
    PostToOwner(WM_PLAYER_FINISHED, 1);
    SetEvent(m_endedEvent);
}

void CQTPlayer::StartTimer()
{
    // Play starts the timer on the window thread while Finish stops it on the monitor's. OnTimer
    // must not take this lock, since stopping waits for a running OnTimer.
    std::lock_guard lock(m_timerLock);
    // The qualified name is needed: plain Start is this class's resume.
    CMediaTimer::Start(kPositionPeriodMs, false);
}

void CQTPlayer::StopTimer()
{
    std::lock_guard lock(m_timerLock);
    CMediaTimer::Stop();
}

void CQTPlayer::OnTimer()
{
    // The timer keeps firing during a pause, but no position is posted.
    if (!m_playing || !m_controller) return;
    TimeScale scale = 0;
    const TimeValue now = MCGetCurrentTime(m_controller, &scale);
    if (scale <= 0) return;
    // Units of the controller's scale become ms: 300 at scale 600 gives 500.
    m_position = double(now) * 1000.0 / scale;
    PostToOwner(WM_PLAYER_POSITION, WPARAM(m_position));
}

void CQTPlayer::ReDraw()
{
    if (m_controller) MCDraw(m_controller, m_owner);
}

int CQTPlayer::CloseFile()
{
    if (!m_movieOpen) return 0;
    // The timer reads the controller: it ends before anything goes.
    StopTimer();
    if (!m_stopped) Stop();
    // Collects a monitor that ended by itself, which Stop did not wait for.
    if (m_monitorThread) {
        WaitForSingleObject(m_monitorThread, INFINITE);
        CloseHandle(m_monitorThread);
        m_monitorThread = nullptr;
    }
    m_monitor.reset();
    // The monitor waits on these handles, so they are closed only after it has ended.
    CloseEvent(m_pauseEvent);
    CloseEvent(m_stopEvent);
    CloseEvent(m_resumeEvent);
    CloseEvent(m_endedEvent);
    // The controller refers to the movie and goes before it.
    if (m_controller) DisposeMovieController(m_controller);
    if (m_port) DestroyPortAssociation(m_port);
    DisposeMovie(m_movie);
    m_soundFormat.reset();
    // Matches the Open in OpenFile, after the last QuickTime call.
    m_qtProbe.Close();
    m_movie = nullptr;
    m_controller = nullptr;
    m_port = nullptr;
    // ReadMovieInfo takes a track only while these are null, so the next file depends on this
    // reset.
    m_videoTrack = m_soundTrack = nullptr;
    m_controllerRect = Rect{};
    // Otherwise a next movie without a readable description would show the old names.
    m_codecName[0] = m_soundFormatName[0] = 0;
    m_hasVideo = m_hasAudio = FALSE;
    m_movieOpen = FALSE;
    return 0;
}

int CQTPlayer::GetFileInfo(FileInfoRecord* record)
{
    if (!record) return 0;
    record->duration = uint32_t(m_duration);
    record->fileSize = m_fileSize;
    record->videoWidth = uint32_t(m_videoWidth);
    record->videoHeight = uint32_t(m_videoHeight);
    if (m_hasVideo) {
        CopyName(record->videoCodecName, sizeof record->videoCodecName, m_codecName);
        record->videoFormat = FORMAT_CODEC;
        record->frameRate = m_qtProbe.GetFrameRate(m_movie, m_videoTrack);
    } else {
        // Without video, the codec name and frame rate in the record stay as the caller left them.
        record->videoFormat = 0;
    }
    if (m_hasAudio) {
        // Both values are 0 when the sound description could not be read.
        record->audioChannels = m_soundFormat ? m_soundFormat->nChannels : 0;
        record->audioSampleRate = m_soundFormat ? m_soundFormat->nSamplesPerSec : 0;
        CopyName(record->audioCodecName, sizeof record->audioCodecName, m_soundFormatName);
        record->audioFormat = FORMAT_CODEC;
    } else {
        record->audioFormat = 0;
    }
    return 0;
}
