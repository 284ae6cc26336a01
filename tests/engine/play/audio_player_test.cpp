// The audio player against outside decoders (sox, opencore-amr) on the paced null device, its
// buffer sizes, transport and positions, and bad input.

#include "engine/play/audio_player.h"

#include "engine/api/mwk_types.h"
#include "engine/media/mwk_wav_rd_wr.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/test_window.h"
#include "platform/win/win_test_hooks.h"

#include "tests/engine/media/qvm_test_util.h"
#include "tests/support/audio_tools.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
// Bounds the waits for the end event and for the first position message, so a player that never
// reports fails its test instead of hanging the run.
constexpr DWORD kWatchdogMs = 10000;

// A reader over bytes in memory, for formats and failures no file holds.
class MemoryReader : public mwkFileRdWr
{
public:
    MemoryReader(const WAVEFORMATEX& format, Bytes data) : m_format(format), m_data(std::move(data))
    {
        // The base class pointer leads into this object's own member. A copied reader would still
        // point at the original's format, and the reader has to outlive the player that uses it.
        m_wfh = &m_format;
    }
    uint32_t mwkOpenFile(const char*, uint32_t) override { return MEDIAFILE_OK; }
    uint32_t mwkCloseFile() override { return MEDIAFILE_OK; }
    uint32_t mwkReadAudio(void* buffer, uint32_t bytes, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        // Past the end of the data a read still succeeds with 0 bytes; only failAt turns a read
        // into an error. The two ways for a stream to end can thus be tested apart.
        if (m_offset >= failAt) return MEDIAFILE_ERR_READ;
        // A read that crosses failAt is shortened, not refused. With failAt at 6000 and requests
        // of 4800 bytes, the reads give 4800, then 1200, and only the third one fails.
        const size_t n = std::min<size_t>({bytes, m_data.size() - m_offset, failAt - m_offset});
        std::copy_n(m_data.begin() + ptrdiff_t(m_offset), n, static_cast<uint8_t*>(buffer));
        m_offset += n;
        *bytesRead = uint32_t(n);
        return MEDIAFILE_OK;
    }
    // Only the offset goes back; failAt stays in force for the next pass over the data.
    void mwkRewind() override { m_offset = 0; }

    size_t failAt = SIZE_MAX; // reads from this offset on fail with 5

private:
    WAVEFORMATEX m_format;
    Bytes m_data;
    size_t m_offset = 0;
};

Bytes Ramp(size_t n)
{
    Bytes b(n);
    // The second term shifts the pattern by one every 251 bytes, so it does not simply repeat
    // every 256: byte 0 is 0, byte 256 is 1 and byte 4800 is 83. A buffer that is skipped,
    // repeated or played out of order therefore shows up in the comparison.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

// Keeps the file open for the length of a scope. Declare it before the player: locals are
// destroyed in reverse order, so the player is gone before the reader closes its file.
struct WavReader {
    mwkWavRdWr wav;
    explicit WavReader(const std::string& path)
    {
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // open is recorded here and the test goes on to the player's Open.
        EXPECT_EQ(wav.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    }
    ~WavReader() { wav.mwkCloseFile(); }
};

class AudioPlayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set again before each test, overwriting the old value, because DeviceOpenRules points
        // the variable at another device for a while.
        setenv("MWK_AUDIO_DEVICE", "null", 1);
        setenv("MWK_NO_DIRECTSHOW", "1", 1);
        setenv("MWK_NO_QUICKTIME", "1", 1);
        mwkwave::ResetNullDevice();
        // An auto-reset event, not signalled at first. A successful wait consumes the signal, so a
        // later wait that times out shows that the end was not signalled a second time.
        m_end = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override
    {
        CloseHandle(m_end);
        mwkwave::ResetNullDevice();
    }

    // sox -n <format> name <effects>: a clip of the tool's own making.
    std::string Sox(const std::string& name, const std::string& format, const std::string& effects)
    {
        const std::string path = dir.file(name);
        // Without the tool the path comes back with no file made behind it, so callers must not
        // take the path as proof of a clip.
        if (!mwktest::requireTool("sox")) return path;
        const auto r = mwktest::runCommand("sox -V1 -n " + format + " " +
                                           mwktest::shellQuote(path) + " " + effects);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    // No output format is given, so sox keeps the encoding, rate and channels of the WAV and only
    // drops the header. What is left is the data that the player should pass to the device
    // unchanged.
    Bytes RawDataOf(const std::string& wav)
    {
        const std::string raw = wav + ".raw";
        const auto r = mwktest::runCommand("sox -V1 " + mwktest::shellQuote(wav) + " -t raw " +
                                           mwktest::shellQuote(raw));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return mwktest::readFile(raw);
    }

    // A failed ASSERT returns from this helper only, not from the test that called it. In
    // PlayToEnd the wait for the end would then run into the watchdog.
    static void Begin(CAudioPlayer& player)
    {
        ASSERT_EQ(player.OpenDevice(), 0);
        ASSERT_EQ(player.Start(), 0);
    }

    // Opens the device, starts, and waits for the end; the null device's record of the play.
    mwkwave::NullDeviceSession PlayToEnd(CAudioPlayer& player)
    {
        // Sessions of earlier plays must be out of the log first, because the check below expects
        // exactly one.
        mwkwave::ClearNullDeviceLog();
        Begin(player);
        EXPECT_EQ(WaitForSingleObject(m_end, kWatchdogMs), WAIT_OBJECT_0) << "no end";
        auto sessions = mwkwave::NullDeviceSessions();
        EXPECT_EQ(sessions.size(), 1u);
        // The size check above does not stop the function, so an empty list needs its own answer:
        // calling back() on it would be undefined.
        return sessions.empty() ? mwkwave::NullDeviceSession{} : sessions.back();
    }

    // The size comparison comes first because std::equal would otherwise read past the end of
    // data. An empty capture counts as a prefix, which a session stopped before it played anything
    // needs.
    static bool IsPrefixOf(const Bytes& played, const Bytes& data)
    {
        return played.size() <= data.size() &&
               std::equal(played.begin(), played.end(), data.begin());
    }

    // What played is the expected stream, then at most the 2 bytes of silence that mark the end.
    static void ExpectPlayed(const Bytes& played, const Bytes& expected)
    {
        // This has to be an ASSERT and come first: std::equal below walks the whole length of
        // expected through played. For 7200 expected bytes, a capture of 7200 to 7202 bytes is
        // accepted.
        ASSERT_GE(played.size(), expected.size());
        ASSERT_LE(played.size(), expected.size() + 2);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()))
            << "the capture differs from the reference";
        for (size_t i = expected.size(); i < played.size(); ++i) EXPECT_EQ(played[i], 0);
    }

    mwktest::TempDir dir;
    mwkwin::TestWindow window;
    // Owned by the fixture and only lent to the players. These are locals of the test bodies, so
    // they are destroyed before TearDown closes the handle.
    HANDLE m_end = nullptr;
};

TEST_F(AudioPlayerTest, PcmWavPlaysItsDataChunkExactly)
{
    struct {
        const char* name;
        const char* sox;
        // The size of 300 ms at the clip's byte rate: 16000 bytes a second give 4800, 44100 give
        // 13230 and 8000 give 2400.
        uint32_t bufferBytes;
    } const cases[] = {
        {"8 kHz mono", "-r 8000 -b 16 -c 1 -e signed", 4800},
        {"11025 Hz stereo", "-r 11025 -b 16 -c 2 -e signed", 13230},
        {"8-bit", "-r 8000 -b 8 -c 1 -e unsigned", 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = Sox("pcm.wav", c.sox, "synth 1.2 sine 440 sine 620 vol 0.7");
        const Bytes data = RawDataOf(wav);
        WavReader reader(wav);
        CAudioPlayer player(&reader.wav);
        ASSERT_EQ(player.Open(window.hwnd(), m_end), 0);
        const DWORD start = timeGetTime();
        const auto session = PlayToEnd(player);
        const DWORD elapsed = timeGetTime() - start;
        // The clip lasts 1200 ms. The lower bound, with 50 ms of slack, shows that the buffers
        // were played at the pace of the clip and not swallowed at once; the upper one is loose
        // for the sake of busy machines.
        EXPECT_GE(elapsed, 1150u) << "real time";
        EXPECT_LT(elapsed, 3000u);
        ExpectPlayed(session.played, data);
        ASSERT_FALSE(session.writtenLengths.empty());
        EXPECT_EQ(session.writtenLengths[0], c.bufferBytes);

        int ms = -1;
        // Once the stream has ended the call has a result of its own and overwrites the -1 with 0;
        // it does not go on reporting the clip's length.
        EXPECT_EQ(player.GetPosition(&ms), PLAYER_AUDIO_ENDED);
        EXPECT_EQ(ms, 0);
        EXPECT_EQ(WaitForSingleObject(m_end, 0), WAIT_TIMEOUT) << "the end is signalled once";
        // One position per returned buffer, rising to the clip's length.
        ASSERT_TRUE(window.WaitFor(WM_PLAYER_POSITION, kWatchdogMs));
        const auto positions = window.Messages(WM_PLAYER_POSITION);
        for (size_t i = 1; i < positions.size(); ++i)
            EXPECT_GE(positions[i].wParam, positions[i - 1].wParam);
        EXPECT_NEAR(double(positions.back().wParam), 1200.0, 2.0);
        EXPECT_EQ(positions.back().lParam, 0);
        player.Close();
        // The window is shared by all the cases. Positions left over from this clip would precede
        // the low ones of the next clip and break the check that they rise.
        window.Clear();
    }
}

TEST_F(AudioPlayerTest, CodedWavPlaysAsSoxDecodesIt)
{
    struct {
        const char* name;
        const char* format; // sox output options
        uint32_t rate;
        int channels;
    } const cases[] = {
        {"A-law mono", "-e a-law", 8000, 1},
        {"A-law 22050 Hz stereo", "-e a-law", 22050, 2},
        {"IMA ADPCM mono", "-e ima-adpcm", 8000, 1},
        {"IMA ADPCM stereo", "-e ima-adpcm", 11025, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rc =
            " -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels);
        const std::string wav =
            Sox("coded.wav", rc + " " + c.format, "synth 1.1 sine 300 sine 450 vol 0.6");
        std::vector<int16_t> reference;
        ASSERT_TRUE(mwktest::soxDecode(wav, reference));
        WavReader reader(wav);
        CAudioPlayer player(&reader.wav);
        // With 0 for the window there is nowhere to post positions, so the end event is all the
        // test waits for.
        ASSERT_EQ(player.Open(0, m_end), 0);
        const auto session = PlayToEnd(player);
        // These fields come from the format the device was opened with, which shows that the
        // decoder's output is not resampled or mixed down on the way.
        EXPECT_EQ(session.format.nSamplesPerSec, c.rate) << "played at the clip's own rate";
        EXPECT_EQ(session.format.nChannels, c.channels);
        EXPECT_EQ(session.format.wBitsPerSample, 16);
        ExpectPlayed(session.played, mwktest::toBytes(reference));
        player.Close();
    }
}

// AMR from a QVM file: 1 s of 12.2 kbit/s frames, which the player reads 15 at a time, the last
// block short.
TEST_F(AudioPlayerTest, QvmAmrPlaysAsOpencoreDecodesTheFrames)
{
    const std::vector<int16_t> speech = mwktest::makeTestSignal(8000, 8000);
    Bytes storage = {'#', '!', 'A', 'M', 'R', '\n'};
    // The 0 turns off discontinuous transmission, so silence is coded as full frames too. The
    // fixed frame steps below depend on that.
    void* enc = Encoder_Interface_init(0);
    // Only whole frames of 160 samples are encoded; the 50 frames expected below are 8000 samples,
    // or 1 s at 20 ms a frame.
    for (size_t f = 0; f + 160 <= speech.size(); f += 160) {
        uint8_t frame[64];
        const int n = Encoder_Interface_Encode(enc, MR122, &speech[f], frame, 0);
        ASSERT_GT(n, 0);
        storage.insert(storage.end(), frame, frame + n);
    }
    Encoder_Interface_exit(enc);
    const Bytes if2 = mwktest::amrStorageFileToIf2(storage);
    // An IF2 frame at this rate has a 4-bit type and 244 bits of speech, 248 bits in all, hence 31
    // bytes. The storage format spends a whole byte on its header and takes 32.
    ASSERT_EQ(if2.size(), 50u * 31);

    std::vector<int16_t> reference;
    void* dec = Decoder_Interface_init();
    // Starts behind the 6-byte magic and steps by 32 bytes, one header byte and 31 of speech. The
    // reference thus comes from the same frames that go into the QVM file, without the detour
    // through IF2.
    for (size_t at = 6; at < storage.size(); at += 32) {
        int16_t pcm[160];
        Decoder_Interface_Decode(dec, &storage[at], pcm, 0);
        reference.insert(reference.end(), pcm, pcm + 160);
    }
    Decoder_Interface_exit(dec);

    qvmtest::Writer w;
    w.amr(31);
    w.qvm.mwkSetDuration(1000);
    ASSERT_EQ(w.open("amr.qvm"), MEDIAFILE_OK);
    ASSERT_EQ(w.qvm.mwkWriteAudio(if2.data(), uint32_t(if2.size())), MEDIAFILE_OK);
    // The writer closes before the same path is opened for reading, so that the player gets a
    // finished file.
    ASSERT_EQ(w.qvm.mwkCloseFile(), MEDIAFILE_OK);

    mwkQvmRdWr qvm;
    ASSERT_EQ(qvm.mwkOpenFile(w.path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    CAudioPlayer player(&qvm);
    ASSERT_EQ(player.Open(0, m_end), 0);
    const auto session = PlayToEnd(player);
    // 50 frames make three blocks of 15 and one of 5. The whole second has to match, so neither
    // the seams between the blocks nor the short last one may lose or add samples.
    ExpectPlayed(session.played, mwktest::toBytes(reference));
    player.Close();
    // Closed only after the player, which reads through this object for as long as it is open.
    qvm.mwkCloseFile();
}

TEST_F(AudioPlayerTest, BuffersOf300MsAndOneTinyLastBuffer)
{
    const WAVEFORMATEX format = pcm16Format(8000, 1); // 16000 bytes a second
    struct {
        size_t bytes;
        // Each length is what one read delivered, 4800 bytes at most. A short read does not end
        // the stream, only an empty one does, and it is written as 2 bytes: 7200 bytes are read as
        // 4800, 2400 and 0. An empty clip therefore still writes one buffer.
        std::vector<DWORD> lengths;
    } const cases[] = {
        {7200, {4800, 2400, 2}}, // 450 ms: two filled, the third marks the end at prefill
        {4000, {4000, 2}},       // 250 ms
        {9600, {4800, 4800, 2}}, // 600 ms: the end comes with a refill
        {0, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes data = Ramp(c.bytes);
        MemoryReader reader(format, data);
        CAudioPlayer player(&reader);
        ASSERT_EQ(player.Open(0, m_end), 0);
        const auto session = PlayToEnd(player);
        EXPECT_EQ(session.writtenLengths, c.lengths);
        ExpectPlayed(session.played, data);
        player.Close();
    }
}

TEST_F(AudioPlayerTest, StopThenStartPlaysFromTheBeginning)
{
    const Bytes data = Ramp(16000); // 1 s
    MemoryReader reader(pcm16Format(8000, 1), data);
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(window.hwnd(), m_end), 0);
    Begin(player);
    // Long enough to finish the first 300 ms buffer and be inside the second, yet far from the end
    // of the clip.
    Sleep(400);
    ASSERT_EQ(player.Stop(), 0);
    int ms = -1;
    EXPECT_EQ(player.GetPosition(&ms), CNV_ERR_INTERNAL) << "no device after a stop";
    // The call fails but still fills in the position, so callers must go by the result and not by
    // the number.
    EXPECT_GE(ms, 300) << "the last good position";
    const auto first = mwkwave::NullDeviceSessions();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].closed);
    // At 16 bytes a millisecond, 400 ms are about 6400 bytes: more than the first buffer of 4800
    // and less than the whole clip of 16000.
    EXPECT_GT(first[0].played.size(), 4800u);
    EXPECT_LT(first[0].played.size(), 16000u);
    EXPECT_TRUE(IsPrefixOf(first[0].played, data));

    // Stop closed the device, so this opens a new one. The comparison with the whole clip holds
    // only if the reader was rewound; otherwise the play would begin at the data behind the
    // buffers already read.
    const auto second = PlayToEnd(player);
    ExpectPlayed(second.played, data);
    player.Close();
}

TEST_F(AudioPlayerTest, PauseThenStartResumesWithoutRefilling)
{
    const Bytes data = Ramp(12800); // 800 ms
    MemoryReader reader(pcm16Format(8000, 1), data);
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(0, m_end), 0);
    Begin(player);
    // Pauses in the middle of the first buffer, when none has come back yet.
    Sleep(150);
    ASSERT_EQ(player.Pause(), 0);
    int held = -1;
    ASSERT_EQ(player.GetPosition(&held), 0);
    const size_t writtenAtPause = mwkwave::NullDeviceSessions()[0].writtenLengths.size();
    Sleep(300);
    int still = -1;
    ASSERT_EQ(player.GetPosition(&still), 0);
    EXPECT_EQ(still, held) << "the position holds while paused";
    // Without the pause the first buffer would have ended by now, 450 ms after the start, and
    // would have been refilled.
    EXPECT_EQ(mwkwave::NullDeviceSessions()[0].writtenLengths.size(), writtenAtPause);
    const DWORD resumed = timeGetTime();
    ASSERT_EQ(player.Start(), 0);
    ASSERT_EQ(WaitForSingleObject(m_end, kWatchdogMs), WAIT_OBJECT_0);
    // The time played before the pause and the time after it must add up to the 800 ms clip, less
    // 20 ms of slack. Held at 150 ms, the play needs at least 630 ms more; a resume that skipped
    // ahead would end too soon.
    EXPECT_GE(timeGetTime() - resumed + DWORD(held), 780u);
    const auto sessions = mwkwave::NullDeviceSessions();
    // Still one session: Start after Pause goes on with the paused device and does not open
    // another.
    ASSERT_EQ(sessions.size(), 1u);
    // A second WM_START_PLAYING would have written the three queued buffers again.
    EXPECT_EQ(sessions[0].refusedWrites, 0);
    EXPECT_EQ(sessions[0].writtenLengths, (std::vector<DWORD>{4800, 4800, 3200, 2}));
    ExpectPlayed(sessions[0].played, data);
    player.Close();
}

TEST_F(AudioPlayerTest, PositionInEachTypeTheDeviceAnswers)
{
    struct {
        UINT type;
        int result;
    } const cases[] = {{TIME_BYTES, 0}, {TIME_SAMPLES, 0}, {TIME_MS, 0}, {TIME_SMPTE, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        mwkwave::SetNullPositionType(c.type);
        // In this format the three units give clearly different numbers. After 250 ms the device
        // has played 11025 bytes or about 2756 samples, so a value converted with the wrong unit
        // falls outside the range checked below.
        MemoryReader reader(pcm16Format(11025, 2), Ramp(44100 * 2)); // 2 s
        CAudioPlayer player(&reader);
        ASSERT_EQ(player.Open(0, m_end), 0);
        int ms = -1;
        EXPECT_EQ(player.GetPosition(&ms), CNV_ERR_INTERNAL) << "no device yet";
        // Before any device was opened the failing call overwrites the -1 with 0.
        EXPECT_EQ(ms, 0);
        Begin(player);
        const DWORD start = timeGetTime();
        Sleep(250);
        EXPECT_EQ(player.GetPosition(&ms), c.result);
        const int elapsed = int(timeGetTime() - start);
        if (c.result == 0) {
            EXPECT_GE(ms, 200);
            // The elapsed time is taken after the position was read, so it can only be the later
            // of the two. The 2 ms allow for the play having begun just before the start time was
            // noted.
            EXPECT_LE(ms, elapsed + 2);
        } else {
            EXPECT_EQ(ms, 0);
        }
        player.Close();
    }
}

TEST_F(AudioPlayerTest, QuickStopStartCyclesNeverWriteAStaleBuffer)
{
    const Bytes data = Ramp(8000); // 500 ms
    MemoryReader reader(pcm16Format(8000, 1), data);
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(window.hwnd(), m_end), 0);
    for (int i = 0; i < 100; ++i) {
        Begin(player);
        // Most cycles stop right after the start, while the first buffers may still be on their
        // way; every tenth leaves the playing thread a moment to get going.
        if (i % 10 == 0) Sleep(5);
        ASSERT_EQ(player.Stop(), 0);
    }
    // Each session played a beginning of the clip, in order; a stale buffer refilled after a
    // stop would have read on from where the last session left the reader.
    for (const auto& s : mwkwave::NullDeviceSessions()) {
        EXPECT_TRUE(s.closed);
        EXPECT_TRUE(IsPrefixOf(s.played, data));
        // The clip fills three buffers of 4800, 3200 and 2 bytes. No buffer can finish within 5
        // ms, so a fourth write could only be a refill that should not have happened.
        EXPECT_LE(s.writtenLengths.size(), 3u);
        EXPECT_EQ(s.refusedWrites, 0) << "a header written twice";
    }
    // PlayToEnd clears the device's log, so the sessions of the cycles had to be checked before
    // this call.
    const auto last = PlayToEnd(player);
    ExpectPlayed(last.played, data);
    EXPECT_EQ(last.refusedWrites, 0);
    player.Close();
}

// A device that keeps its buffers after a reset: CloseDevice waits about 51 ms for them, gives
// the device up all the same and reports 1. When the buffers come back at last, they belong to a
// session that is over, and the next one plays the clip whole.
TEST_F(AudioPlayerTest, ADeviceThatKeepsItsBuffersIsGivenUp)
{
    const Bytes data = Ramp(12800); // 800 ms
    MemoryReader reader(pcm16Format(8000, 1), data);
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(window.hwnd(), m_end), 0);

    // Set only around the open, so that just this session returns its buffers late and the next
    // one behaves normally.
    mwkwave::SetNullLateReturns(100);
    ASSERT_EQ(player.OpenDevice(), 0);
    mwkwave::SetNullLateReturns(0);
    ASSERT_EQ(player.Start(), 0);
    Sleep(50);
    const DWORD start = timeGetTime();
    EXPECT_EQ(player.CloseDevice(), 1);
    const DWORD waited = timeGetTime() - start;
    EXPECT_GE(waited, 50u);
    // Less than the 100 ms for which the device holds its buffers, so the call must have given up
    // on them and not simply outlasted them.
    EXPECT_LT(waited, 100u);
    int ms = -1;
    EXPECT_EQ(player.GetPosition(&ms), CNV_ERR_INTERNAL) << "the device is given up";
    Sleep(150); // the buffers come back now
    // Counted after the late buffers have come back, so that the sum below covers the new session
    // alone.
    const size_t positions = window.Messages(WM_PLAYER_POSITION).size();

    // Stop succeeds although the device is already gone, and the play after it begins with the
    // first byte of the clip.
    ASSERT_EQ(player.Stop(), 0);
    const auto session = PlayToEnd(player);
    ExpectPlayed(session.played, data);
    EXPECT_EQ(session.refusedWrites, 0);
    EXPECT_EQ(session.writtenLengths, (std::vector<DWORD>{4800, 4800, 3200, 2}));
    EXPECT_EQ(window.Messages(WM_PLAYER_POSITION).size(), positions + 4)
        << "one position per buffer of the new session, none for the late ones";
    player.Close();
}

// A buffer that the device of an earlier session returns only now, while a new session plays: it
// must neither refill (its buffer is queued in the new device) nor be written again.
TEST_F(AudioPlayerTest, ABufferReturnedFromAnEarlierSessionIsDropped)
{
    const Bytes data = Ramp(12800); // 800 ms
    MemoryReader reader(pcm16Format(8000, 1), data);
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(window.hwnd(), m_end), 0);
    Begin(player);
    Sleep(50);
    // Noted while the first session is still playing: its thread, device and header are needed
    // later to build the stale message.
    const auto first = mwkwave::NullDeviceSessions();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_FALSE(first[0].writtenHeaders.empty());
    ASSERT_NE(first[0].callbackThread, 0u);
    ASSERT_EQ(player.Stop(), 0);

    mwkwave::ClearNullDeviceLog();
    Begin(player);
    Sleep(50);
    // Imitates what a wave device does for a thread callback: the message carries the device
    // handle in wParam and the buffer header in lParam. Here the handle is that of the closed
    // device. The post succeeds only because the player's thread outlives Stop.
    ASSERT_TRUE(PostThreadMessage(first[0].callbackThread, MM_WOM_DONE,
                                  reinterpret_cast<WPARAM>(first[0].device),
                                  reinterpret_cast<LPARAM>(first[0].writtenHeaders[0])));
    ASSERT_EQ(WaitForSingleObject(m_end, kWatchdogMs), WAIT_OBJECT_0);
    const auto second = mwkwave::NullDeviceSessions();
    ASSERT_EQ(second.size(), 1u);
    ExpectPlayed(second[0].played, data);
    EXPECT_EQ(second[0].refusedWrites, 0);
    // Had the stale message been taken for a real one, a further buffer would have been read and
    // written early, and the lengths or the refusals would show it.
    EXPECT_EQ(second[0].writtenLengths, (std::vector<DWORD>{4800, 4800, 3200, 2}));
    player.Close();
}

TEST_F(AudioPlayerTest, AnInconsistentPcmFormatIsRefused)
{
    // Starts from a valid format each time, so a refusal can only come from the fields the case
    // changes.
    auto with = [](auto change) {
        WAVEFORMATEX f = pcm16Format(8000, 1);
        change(f);
        return f;
    };
    const WAVEFORMATEX refused[] = {
        with([](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0; }),
        with([](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0xFFFFFFFFu; }),
        with([](WAVEFORMATEX& f) {
            // Both rates are zero and so agree with each other; what must be refused is the zero
            // itself, not a mismatch.
            f.nSamplesPerSec = 0;
            f.nAvgBytesPerSec = 0;
        }),
        with([](WAVEFORMATEX& f) { f.nBlockAlign = 3; }),
        with([](WAVEFORMATEX& f) { f.wBitsPerSample = 12; }),
        with([](WAVEFORMATEX& f) {
            // The other fields are adjusted to fit, 9 channels of 2 bytes making 18 and 8000 times
            // 18 making 144000, so only the number of channels is left to object to.
            f.nChannels = 9;
            f.nBlockAlign = 18;
            f.nAvgBytesPerSec = 144000;
        }),
        with([](WAVEFORMATEX& f) {
            // Consistent again at 2 bytes a sample, but 300 ms of 6 bytes a second is 1.8 bytes,
            // cut to 1, which is less than one sample.
            f.nSamplesPerSec = 3;
            f.nAvgBytesPerSec = 6;
        }), // 1-byte buffers
    };
    const int threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    const int opens = mwkwave::WaveOutOpenCount();
    for (const WAVEFORMATEX& f : refused) {
        MemoryReader reader(f, Ramp(100));
        CAudioPlayer player(&reader);
        EXPECT_EQ(player.Open(0, m_end), CNV_ERR_INTERNAL);
        EXPECT_EQ(player.OpenDevice(), 13);
        EXPECT_EQ(player.Start(), CNV_ERR_INTERNAL) << "no thread to wait for";
    }
    // Compared after the loop, when the refused players are destroyed: none of them may leave a
    // thread behind or have tried to open a device.
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);
    EXPECT_EQ(mwkwave::WaveOutOpenCount(), opens);

    WAVEFORMATEX unknown = pcm16Format(8000, 1);
    unknown.wFormatTag = 0x7777; // no decoder
    MemoryReader reader(unknown, Ramp(100));
    CAudioPlayer player(&reader);
    EXPECT_EQ(player.Open(0, m_end), CNV_ERR_INTERNAL);

    // A file its reader could not open has no format to play.
    mwkWavRdWr missing;
    EXPECT_NE(missing.mwkOpenFile(dir.file("none.wav").c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    CAudioPlayer unopened(&missing);
    EXPECT_EQ(unopened.Open(0, m_end), CNV_ERR_INTERNAL);
    // The constructor takes a null reader; it is Open that refuses it.
    CAudioPlayer noReader(nullptr);
    EXPECT_EQ(noReader.Open(0, m_end), CNV_ERR_INTERNAL);
}

TEST_F(AudioPlayerTest, DeviceOpenRules)
{
    MemoryReader reader(pcm16Format(8000, 1), Ramp(1600));
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(0, m_end), 0);
    mwkwave::SetNullDeviceBusy(true);
    EXPECT_EQ(player.OpenDevice(), 13);
    mwkwave::SetNullDeviceBusy(false);
    setenv("MWK_AUDIO_DEVICE", "alsa:mwk_no_such_device", 1);
    // A busy device and one that does not exist give the same result, 13, and the player stays
    // usable after both.
    EXPECT_EQ(player.OpenDevice(), 13);
    EXPECT_TRUE(mwkwave::NullDeviceSessions().empty()) << "nothing reached the null device";
    setenv("MWK_AUDIO_DEVICE", "null", 1);
    EXPECT_EQ(player.Start(), CNV_ERR_INTERNAL) << "no device to start";

    // A second OpenDevice keeps the device that is open rather than leaving it behind.
    const int opens = mwkwave::WaveOutOpenCount();
    ASSERT_EQ(player.OpenDevice(), 0);
    // Begin calls OpenDevice again while the device is open. That call must return 0 as well,
    // without a second open, which the count below checks.
    Begin(player);
    ASSERT_EQ(WaitForSingleObject(m_end, kWatchdogMs), WAIT_OBJECT_0);
    EXPECT_EQ(mwkwave::WaveOutOpenCount(), opens + 1);
    const auto sessions = mwkwave::NullDeviceSessions();
    ASSERT_EQ(sessions.size(), 1u);
    ExpectPlayed(sessions[0].played, Ramp(1600));
}

TEST_F(AudioPlayerTest, AThreadThatCannotStartFailsTheOpen)
{
    const int threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    MemoryReader reader(pcm16Format(8000, 1), Ramp(1600));
    {
        CAudioPlayer player(&reader);
        mwkwin::FailNextThreadCreations(1);
        EXPECT_EQ(player.Open(0, m_end), CNV_ERR_INTERNAL);
        EXPECT_EQ(player.Start(), CNV_ERR_INTERNAL);
        // The same object is opened again, so the failed attempt must not leave it half set up.
        EXPECT_EQ(player.Open(0, m_end), 0) << "a later open works";
    }
    // The inner scope has destroyed the player without a call to Close, so the destructor has to
    // end the thread of the second, successful open.
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);
}

TEST_F(AudioPlayerTest, AFailingReadEndsTheStreamOnce)
{
    const Bytes data = Ramp(16000);
    MemoryReader reader(pcm16Format(8000, 1), data);
    reader.failAt = 6000;
    CAudioPlayer player(&reader);
    ASSERT_EQ(player.Open(0, m_end), 0);
    const auto session = PlayToEnd(player);
    // The 1200 bytes read just before the failure still play. The error ends the stream in the
    // same way as the end of the data does, with a single signal.
    ExpectPlayed(session.played, Bytes(data.begin(), data.begin() + 6000));
    EXPECT_EQ(WaitForSingleObject(m_end, 100), WAIT_TIMEOUT);
    player.Close();
}

TEST_F(AudioPlayerTest, TruncatedAndGarbageFilesPlayWhatDecodesAndEnd)
{
    // A PCM WAV cut in the middle of its data (and of a frame): what is there plays.
    const std::string wav = Sox("cut.wav", "-r 11025 -b 16 -c 2 -e signed", "synth 0.6 sine 500");
    Bytes bytes = mwktest::readFile(wav);
    const Bytes data = RawDataOf(wav);
    // An odd number of bytes, so the cut falls inside a frame of 4: of the 26460 bytes of data
    // 21459 remain, which is 5364 frames and 3 bytes. The size in the header still promises the
    // full length.
    bytes.resize(bytes.size() - 5001);
    const std::string cut = dir.file("cut2.wav");
    ASSERT_TRUE(mwktest::writeFile(cut, bytes));
    {
        WavReader reader(cut);
        CAudioPlayer player(&reader.wav);
        ASSERT_EQ(player.Open(0, m_end), 0);
        const auto session = PlayToEnd(player);
        // The 3 bytes of the broken frame are expected as well; the player does not round down to
        // whole frames.
        ExpectPlayed(session.played, Bytes(data.begin(), data.end() - 5001));
        EXPECT_EQ(WaitForSingleObject(m_end, 100), WAIT_TIMEOUT);
    }
    // IMA ADPCM blocks of noise, the last 8 of 20 with headers no decoder takes: the buffers of
    // good blocks play as sox decodes them, the bad ones play as nothing, and the stream ends
    // once.
    Bytes noise(256 * 20);
    // A fixed formula and not a random source, so that each run decodes the same blocks.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
    for (size_t b = 0; b < 20; ++b) {
        // Byte 2 of a mono IMA block header is the index into the step table, which has 89
        // entries. The remainder keeps it in range, so block 13 gets 91 % 89 = 2.
        noise[b * 256 + 2] = uint8_t(b * 7 % 89);
        // Byte 3 is reserved and must be 0. The 1 in blocks 12 to 19 is what makes their headers
        // invalid, while their other bytes are like those of the good ones.
        noise[b * 256 + 3] = b < 12 ? 0 : 1;
    }
    const std::string good = dir.file("good.wav");
    // Holds only the 12 good blocks, so the reference ends exactly where the playable part of the
    // noisy file does.
    ASSERT_TRUE(mwktest::writeFile(
        good, mwktest::imaAdpcmWav(Bytes(noise.begin(), noise.begin() + 12 * 256), 256)));
    std::vector<int16_t> reference;
    ASSERT_TRUE(mwktest::soxDecode(good, reference));
    const std::string ima = dir.file("noise.wav");
    ASSERT_TRUE(mwktest::writeFile(ima, mwktest::imaAdpcmWav(noise, 256)));
    {
        WavReader reader(ima);
        CAudioPlayer player(&reader.wav);
        ASSERT_EQ(player.Open(0, m_end), 0);
        const auto session = PlayToEnd(player);
        ExpectPlayed(session.played, mwktest::toBytes(reference));
        EXPECT_EQ(WaitForSingleObject(m_end, 100), WAIT_TIMEOUT);
    }
}

TEST_F(AudioPlayerTest, CloseWhilePlayingOrPausedReturnsAndLeavesNothingRunning)
{
    const int threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
    for (bool pause : {false, true}) {
        // 2 s of sound, so a Close that returns within 500 ms cannot have waited for the clip to
        // finish.
        MemoryReader reader(pcm16Format(8000, 1), Ramp(32000));
        CAudioPlayer player(&reader);
        ASSERT_EQ(player.Open(window.hwnd(), m_end), 0);
        Begin(player);
        Sleep(100);
        if (pause) {
            // A paused device returns no buffers by playing them, so Close must not depend on the
            // play moving on.
            ASSERT_EQ(player.Pause(), 0);
        }
        const DWORD start = timeGetTime();
        player.Close();
        EXPECT_LT(timeGetTime() - start, 500u);
        EXPECT_TRUE(mwkwave::NullDeviceSessions().back().closed) << "the device was closed";
    }
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);
}

} // namespace
