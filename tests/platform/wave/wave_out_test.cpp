/*
 * Plays short byte ramps through the waveOut calls and checks header flags, message order, timing
 * and position. Most tests run on a null device that plays in real time and records what it was
 * given as sessions, which the tests read back through hooks; one test uses ALSA's null PCM
 * instead. The environment variable MWK_AUDIO_DEVICE picks the device at open time. Finished
 * headers are announced by messages to the test's own thread, where Inbox collects them. A header
 * has to come back before it can be unprepared, and the device closes only when nothing is queued.
 */
#include "platform/wave/wave_out.h"

#include "platform/wave/wave_test_hooks.h"
#include "platform/win/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

constexpr DWORD kWatchdogMs = 10000;

// The calling thread's queue, read with a deadline so that a lost message fails the test.
class Inbox
{
public:
    Inbox()
    {
        MSG m;
        // In Win32 a thread gets its message queue with its first message call. Peeking here makes
        // the queue exist before a device posts to this thread.
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
    }
    DWORD thread() const { return GetCurrentThreadId(); }

    bool Next(UINT message, MSG& out, DWORD timeoutMs = kWatchdogMs)
    {
        const DWORD start = timeGetTime();
        for (;;) {
            MSG m;
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
                if (m.message == message) {
                    out = m;
                    return true;
                }
                others.push_back(m);
            }
            // The queue is emptied before the deadline is checked, so a timeout of 0 still makes
            // one full pass. The unsigned difference stays right when the clock wraps: from
            // 0xFFFFFFF0 to 0x10 is 32 ms.
            if (timeGetTime() - start >= timeoutMs) return false;
            Sleep(1);
        }
    }
    // Messages already posted, without waiting.
    std::vector<MSG> Drain()
    {
        std::vector<MSG> all;
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) all.push_back(m);
        return all;
    }
    std::vector<MSG> others;
};

// Owns the sample bytes and the WAVEHDR that points into them. The device keeps the address of h
// and sends it back as lParam, so a Header must stay in place and outlive its time in the queue.
struct Header {
    explicit Header(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        h.lpData = reinterpret_cast<char*>(data.data());
        h.dwBufferLength = DWORD(data.size());
        // Starts as DONE so that a test can see prepare keep the flag and write clear it.
        h.dwFlags = WHDR_DONE;
    }
    std::vector<uint8_t> data;
    WAVEHDR h{};
};

// Counts upward and wraps after 255. Ramps with different first values differ at the same offset,
// so swapped, lost or repeated bytes show up in a comparison.
std::vector<uint8_t> Ramp(size_t bytes, uint8_t first)
{
    std::vector<uint8_t> v(bytes);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Runs each test on the null device with a fresh state. Tests set hooks such as late returns or
// the position type without undoing them, so the reset on both sides is what separates one test
// from the next.
class WaveOutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        mwkwave::ResetNullDevice();
    }
    void TearDown() override
    {
        mwkwave::ResetNullDevice();
        // A test may have switched to an ALSA device or to an invalid name.
        setenv("MWK_AUDIO_DEVICE", "null", 1);
    }

    HWAVEOUT Open(const WAVEFORMATEX& format)
    {
        HWAVEOUT device = nullptr;
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, inbox.thread(), 0, CALLBACK_THREAD),
                  MMSYSERR_NOERROR);
        MSG m;
        // Taking the open message here keeps it out of what a later Drain returns.
        EXPECT_TRUE(inbox.Next(MM_WOM_OPEN, m));
        return device;
    }
    // A failed ASSERT leaves only this function; the calling test goes on.
    void Queue(HWAVEOUT device, Header& header)
    {
        ASSERT_EQ(waveOutPrepareHeader(device, &header.h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header.h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The headers must already be back from the device, since unpreparing a queued one gives
    // WAVERR_STILLPLAYING. The close message is left in the inbox for the test, or for the next
    // Next to pass over.
    void CloseAll(HWAVEOUT device, std::vector<Header*> headers)
    {
        for (Header* h : headers)
            EXPECT_EQ(waveOutUnprepareHeader(device, &h->h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
    void AlsaNullRound();
    // Fits only a device that answers in bytes; after SetNullPositionType with another type the
    // check on wType fails.
    DWORD PositionBytes(HWAVEOUT device)
    {
        MMTIME t{TIME_BYTES, {}};
        EXPECT_EQ(waveOutGetPosition(device, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.wType, TIME_BYTES);
        return t.u.cb;
    }

    Inbox inbox;
};

TEST_F(WaveOutTest, HeaderFlagRules)
{
    HWAVEOUT device = Open(pcm16Format(8000, 1));
    Header a(Ramp(1600, 0));
    EXPECT_EQ(waveOutWrite(device, &a.h, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(device, &a.h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(a.h.dwFlags, WHDR_DONE | WHDR_PREPARED) << "prepare keeps DONE";
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR); // so the header stays queued
    ASSERT_EQ(waveOutWrite(device, &a.h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Flags are read through WaveHeaderFlags while the device may change them. Direct reads of
    // dwFlags are kept to moments when the header is not queued.
    EXPECT_EQ(WaveHeaderFlags(&a.h), WHDR_PREPARED | WHDR_INQUEUE) << "a write clears DONE";
    EXPECT_EQ(waveOutWrite(device, &a.h, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // The two refusals are the write before prepare and the second write of a header already in
    // the queue.
    EXPECT_EQ(mwkwave::NullDeviceSessions()[0].refusedWrites, 2);
    EXPECT_EQ(waveOutUnprepareHeader(device, &a.h, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // A refused close leaves the device usable: the restart below still plays the header.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutPrepareHeader(device, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(device, &a.h, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    MMTIME t{};
    EXPECT_EQ(waveOutGetPosition(device, &t, sizeof t - 1), MMSYSERR_INVALPARAM);

    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    MSG m;
    ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&a.h));
    EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(device));
    EXPECT_EQ(WaveHeaderFlags(&a.h), WHDR_PREPARED | WHDR_DONE);
    ASSERT_EQ(waveOutUnprepareHeader(device, &a.h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(a.h.dwFlags, WHDR_DONE);

    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(inbox.Next(MM_WOM_CLOSE, m));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE) << "closed twice";
    EXPECT_EQ(waveOutPause(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(reinterpret_cast<HWAVEOUT>(uintptr_t(0x7777))), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, OpenRefusesWhatItCannotPlay)
{
    // Starts from a valid format, 8000 Hz mono 16-bit with 2 bytes a frame and 16000 bytes a
    // second, and lets each case spoil it.
    auto with = [](auto change) {
        WAVEFORMATEX f = pcm16Format(8000, 1);
        change(f);
        return f;
    };
    const WAVEFORMATEX refused[] = {
        with([](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_ALAW; }),
        with([](WAVEFORMATEX& f) { f.wBitsPerSample = 24; }),
        with([](WAVEFORMATEX& f) { f.nChannels = 0; }),
        with([](WAVEFORMATEX& f) { f.nChannels = 9; }),
        with([](WAVEFORMATEX& f) {
            f.nSamplesPerSec = 0;
            // Zeroed together with the rate so that the two fields agree and the zero rate itself
            // is what gets refused.
            f.nAvgBytesPerSec = 0;
        }),
        with([](WAVEFORMATEX& f) { f.nBlockAlign = 4; }),
        with([](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }),
    };
    for (const WAVEFORMATEX& f : refused) {
        // Starts non-null to show that a failed open clears the caller's handle.
        HWAVEOUT device = reinterpret_cast<HWAVEOUT>(uintptr_t(1));
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, inbox.thread(), 0, CALLBACK_THREAD),
                  WAVERR_BADFORMAT);
        EXPECT_EQ(device, nullptr);
    }
    HWAVEOUT device = nullptr;
    const WAVEFORMATEX f = pcm16Format(8000, 1);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, 0x00030000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&device, 3, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // None of the refused opens got as far as starting a session.
    EXPECT_TRUE(mwkwave::NullDeviceSessions().empty());

    mwkwave::SetNullDeviceBusy(true);
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    mwkwave::SetNullDeviceBusy(false);

    for (const char* choice : {"alsa:mwk_no_such_pcm", "nonsense", "alsa:"}) {
        SCOPED_TRACE(choice);
        setenv("MWK_AUDIO_DEVICE", choice, 1);
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    }
    EXPECT_TRUE(mwkwave::NullDeviceSessions().empty()) << "no fallback to the null device";
}

TEST_F(WaveOutTest, PlaysHeadersInWriteOrderInRealTime)
{
    // 11025 Hz 16-bit stereo: 300 ms is 13230 bytes, not a whole number of frames... of 4 bytes
    // it is (3307.5 frames), and the 2-byte end header is half a frame.
    const WAVEFORMATEX format = pcm16Format(11025, 2);
    HWAVEOUT device = Open(format);
    Header a(Ramp(13230, 0)), b(Ramp(13230, 7)), end(std::vector<uint8_t>{0xAB, 0xCD});
    const DWORD start = timeGetTime();
    Queue(device, a);
    Queue(device, b);
    Queue(device, end);
    for (Header* h : {&a, &b, &end}) {
        MSG m;
        ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
        EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&h->h)) << "returned in write order";
    }
    const DWORD elapsed = timeGetTime() - start;
    // Two headers of 13230 bytes at 44100 bytes a second last 600 ms; one millisecond is allowed
    // for clock rounding. The upper bound leaves room for a loaded machine.
    EXPECT_GE(elapsed, 599u);
    EXPECT_LT(elapsed, 1500u);
    // 26462 bytes: the half frame at the end counts in the position too.
    EXPECT_EQ(PositionBytes(device), 2u * 13230 + 2);

    const auto sessions = mwkwave::NullDeviceSessions();
    ASSERT_EQ(sessions.size(), 1u);
    std::vector<uint8_t> expected = a.data;
    expected.insert(expected.end(), b.data.begin(), b.data.end());
    expected.insert(expected.end(), end.data.begin(), end.data.end());
    EXPECT_EQ(sessions[0].played, expected);
    ASSERT_EQ(sessions[0].headers.size(), 3u);
    EXPECT_EQ(sessions[0].headers[1].offset, 13230u);
    EXPECT_EQ(sessions[0].headers[2].offset, 26460u);
    // The second header's first byte is due 300 ms after the first one's, so a gap or an overlap
    // between headers shows here.
    const DWORD gap = sessions[0].headers[1].firstByteTime - sessions[0].headers[0].firstByteTime;
    EXPECT_GE(gap, 299u);
    EXPECT_LE(gap, 400u);
    EXPECT_EQ(sessions[0].writtenLengths, (std::vector<DWORD>{13230, 13230, 2}));
    CloseAll(device, {&a, &b, &end});
    EXPECT_TRUE(mwkwave::NullDeviceSessions()[0].closed);
}

TEST_F(WaveOutTest, PauseHoldsQueuedDataAndFreezesThePosition)
{
    HWAVEOUT device = Open(pcm16Format(8000, 1)); // 16000 bytes a second
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    Header a(Ramp(8000, 0)); // 500 ms
    Queue(device, a);
    Sleep(150);
    EXPECT_EQ(PositionBytes(device), 0u) << "written while paused: not played";
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    Sleep(200);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    const DWORD held = PositionBytes(device);
    // About 200 ms of play is 3200 bytes. The bounds are 100 ms and 375 ms of sound, wide enough
    // for uneven sleeps and still short of the 8000 bytes at which the header would be done.
    EXPECT_GT(held, 1600u);
    EXPECT_LT(held, 6000u);
    Sleep(150);
    EXPECT_EQ(PositionBytes(device), held);
    EXPECT_EQ(WaveHeaderFlags(&a.h) & WHDR_DONE, 0u);
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    MSG m;
    ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
    EXPECT_EQ(PositionBytes(device), 8000u);
    Sleep(50);
    EXPECT_EQ(PositionBytes(device), 8000u) << "starved: the position never passes the data";
    EXPECT_EQ(mwkwave::NullDeviceSessions()[0].played, a.data) << "nothing lost or doubled";
    CloseAll(device, {&a});
}

TEST_F(WaveOutTest, ResetReturnsEveryQueuedHeaderBeforeItReturns)
{
    HWAVEOUT device = Open(pcm16Format(8000, 1));
    // One second of sound each. After the 100 ms sleep the first header is partly played and the
    // other two are untouched, yet all three must come back.
    Header a(Ramp(16000, 0)), b(Ramp(16000, 1)), c(Ramp(16000, 2));
    Queue(device, a);
    Queue(device, b);
    Queue(device, c);
    Sleep(100);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    for (Header* h : {&a, &b, &c}) EXPECT_EQ(WaveHeaderFlags(&h->h), WHDR_DONE | WHDR_PREPARED);
    // Drain does not wait, so the messages have to be in the queue by the time waveOutReset
    // returns.
    std::vector<MSG> posted = inbox.Drain();
    std::vector<LPARAM> done;
    for (const MSG& m : posted)
        if (m.message == MM_WOM_DONE) done.push_back(m.lParam);
    EXPECT_EQ(done,
              (std::vector<LPARAM>{reinterpret_cast<LPARAM>(&a.h), reinterpret_cast<LPARAM>(&b.h),
                                   reinterpret_cast<LPARAM>(&c.h)}));
    EXPECT_EQ(PositionBytes(device), 0u);
    // The session's record survives the reset, although the position goes back to 0. It holds part
    // of the first header only.
    const size_t played = mwkwave::NullDeviceSessions()[0].played.size();
    EXPECT_GT(played, 0u);
    EXPECT_LT(played, 16000u);

    // The device plays on after a reset.
    Header d(Ramp(160, 9));
    Queue(device, d);
    MSG m;
    ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&d.h));
    // 160 and not more: the position counts from the reset.
    EXPECT_EQ(PositionBytes(device), 160u);
    CloseAll(device, {&a, &b, &c, &d});
}

TEST_F(WaveOutTest, LateReturnsAfterAReset)
{
    // Makes the null device hand headers back 30 ms after a reset instead of during it. Until then
    // the header counts as queued and the close is refused.
    mwkwave::SetNullLateReturns(30);
    HWAVEOUT device = Open(pcm16Format(8000, 1));
    Header a(Ramp(16000, 0));
    Queue(device, a);
    const DWORD start = timeGetTime();
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveHeaderFlags(&a.h) & WHDR_DONE, 0u) << "not yet returned";
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    MSG m;
    ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
    EXPECT_GE(timeGetTime() - start, 29u);
    EXPECT_EQ(WaveHeaderFlags(&a.h), WHDR_DONE | WHDR_PREPARED);
    CloseAll(device, {&a});
}

TEST_F(WaveOutTest, PositionIsAnsweredInTheDevicesType)
{
    struct {
        UINT type;
        // 1600 bytes are 800 samples of 2 bytes, or 100 ms at 16000 bytes a second.
        DWORD value; // after 1600 bytes of 8000 Hz 16-bit mono
    } const cases[] = {{TIME_BYTES, 1600}, {TIME_SAMPLES, 800}, {TIME_MS, 100}, {TIME_SMPTE, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        mwkwave::SetNullPositionType(c.type);
        HWAVEOUT device = Open(pcm16Format(8000, 1));
        Header a(Ramp(1600, 0));
        Queue(device, a);
        MSG m;
        ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
        // Asks for milliseconds in each round. The device may answer in another type, so a caller
        // has to look at wType before it reads the union.
        MMTIME t{TIME_MS, {}};
        ASSERT_EQ(waveOutGetPosition(device, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.wType, c.type);
        // Bytes, samples and milliseconds share the same storage in the MMTIME union, so reading
        // ms serves all three; only SMPTE has fields of its own.
        const DWORD value = c.type == TIME_SMPTE ? t.u.smpte.frame : t.u.ms;
        EXPECT_EQ(value, c.value);
        CloseAll(device, {&a});
    }
}

// Both threads race to close the same handle, and just one may succeed. Twenty rounds give the
// race more chances to show. CALLBACK_NULL keeps messages out of the inbox.
TEST_F(WaveOutTest, TwoThreadsClosingOneDevice)
{
    for (int round = 0; round < 20; ++round) {
        HWAVEOUT device = nullptr;
        const WAVEFORMATEX f = pcm16Format(8000, 1);
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        std::atomic<int> ok{0}, invalid{0};
        auto close = [&] { (waveOutClose(device) == MMSYSERR_NOERROR ? ok : invalid)++; };
        std::thread t1(close), t2(close);
        t1.join();
        t2.join();
        EXPECT_EQ(ok.load(), 1);
        EXPECT_EQ(invalid.load(), 1);
    }
}

// ALSA's own "null" PCM needs no sound card; it takes data at once and has no clock. It can
// pause; the second round pauses as hardware without a pause does.
TEST_F(WaveOutTest, AlsaNullPcmReturnsEveryHeaderInOrder)
{
    for (bool pauseByDrop : {false, true}) {
        SCOPED_TRACE(pauseByDrop);
        mwkwave::SetAlsaPauseByDrop(pauseByDrop);
        AlsaNullRound();
    }
}

void WaveOutTest::AlsaNullRound()
{
    setenv("MWK_AUDIO_DEVICE", "alsa:null", 1);
    HWAVEOUT device = Open(pcm16Format(11025, 2));
    // Lengths that split frames: the partial frames are carried to the next header.
    Header a(Ramp(13230, 0)), b(Ramp(4097, 3)), c(Ramp(3, 5)), end(std::vector<uint8_t>(2, 0));
    // Pausing first gets all four headers queued before any data moves, since this PCM takes data
    // at once.
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    for (Header* h : {&a, &b, &c, &end}) Queue(device, *h);
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    for (Header* h : {&a, &b, &c, &end}) {
        MSG m;
        ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
        EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&h->h));
        EXPECT_EQ(WaveHeaderFlags(&h->h), WHDR_DONE | WHDR_PREPARED);
    }
    // Only an upper bound, because a PCM without a clock gives no exact play position to expect.
    EXPECT_LE(PositionBytes(device), 13230u + 4097 + 3 + 2);

    // Pause and restart on a running stream, then more data.
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    // 4410 bytes are 1102 and a half frames. The header must come back even though no later header
    // has completed its last frame.
    Header paused(Ramp(4410, 2));
    Queue(device, paused);
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    MSG m;
    ASSERT_TRUE(inbox.Next(MM_WOM_DONE, m));
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&paused.h));

    Header more(Ramp(8000, 1));
    Queue(device, more);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // Whether the data was already taken or was cut off by the reset, the header must be back when
    // the call returns.
    EXPECT_EQ(WaveHeaderFlags(&more.h), WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(PositionBytes(device), 0u);
    CloseAll(device, {&a, &b, &c, &end, &paused, &more});
    EXPECT_TRUE(inbox.Next(MM_WOM_CLOSE, m));
    EXPECT_TRUE(mwkwave::NullDeviceSessions().empty()) << "the paced null device was not used";
}

} // namespace
