// The video player on the system clock, headless: a test window holds the surface, the GDI
// stand-in's blit log says which frame was shown when.
#include "engine/play/video_player_ex.h"

#include "engine/api/mwk_types.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "platform/win/mm_timer.h"
#include "tests/engine/play/stub_player.h"
#include "tests/engine/play/video_player_test_util.h"
#include "tests/support/dib_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace playtest;

namespace
{

class VideoPlayerTest : public PlayerFixture
{
protected:
    void CloseReaders() override
    {
        if (reader) reader->mwkCloseFile();
    }

    // Opens the AVI in a window of its own size, logging the window's blits with their pixels.
    BOOL Open(const std::string& path, int width = 64, int height = 48)
    {
        auto avi = std::make_unique<mwkAviRdWr>();
        EXPECT_EQ(avi->mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        reader = std::move(avi);
        player = std::make_unique<CVideoPlayerEx>(reader.get(), nullptr);
        window.SetWindowRect({0, 0, width, height});
        mwkgdi::StartBlitLog(window.hwnd(), true);
        return player->Open(window.hwnd(), 0, 0, width, height, FALSE, nullptr, done);
    }

    // Plays to the end; the time Play was called.
    DWORD PlayToEnd()
    {
        const DWORD start = timeGetTime();
        player->Play(FALSE);
        EXPECT_EQ(WaitForSingleObject(done, kWatchdogMs), WAIT_OBJECT_0);
        return start;
    }

    // The lateness of the shown frames against start + their times (frame 0, shown at open and
    // again after the pass, left out).
    Lateness LatenessFrom(const std::vector<Shown>& shown, DWORD start)
    {
        std::vector<int> errors;
        for (const Shown& s : shown)
            if (s.frame > 0)
                errors.push_back(int(s.time - start) - int(reader->FrameToTime(uint32_t(s.frame))));
        return Measure(errors);
    }

    static std::vector<int> Frames(const std::vector<Shown>& shown)
    {
        std::vector<int> out;
        for (const Shown& s : shown) out.push_back(s.frame);
        return out;
    }

    static std::vector<int> Sequence(std::initializer_list<int> frames) { return frames; }
    // from .. to - 1, then the frames of `then`.
    static std::vector<int> Range(int from, int to, std::initializer_list<int> then = {})
    {
        std::vector<int> out;
        for (int i = from; i < to; ++i) out.push_back(i);
        out.insert(out.end(), then);
        return out;
    }

    std::unique_ptr<mwkFileRdWr> reader;
};

TEST_F(VideoPlayerTest, FrameZeroIsOnScreenExactAndUprightAfterOpen)
{
    // Odd widths, both row orders, and every depth drawn.
    const char* formats[] = {"-pix_fmt bgr24 -flipped_raw_rgb 1", "-pix_fmt bgr24", "-pix_fmt pal8",
                             "-pix_fmt bgra", "-pix_fmt rgb555le"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("t.avi");
        mwktest::runFfmpeg("-f lavfi -i testsrc=size=63x47:rate=10 -frames:v 3 -c:v rawvideo " +
                           std::string(format) + " " + mwktest::shellQuote(path));
        ASSERT_TRUE(Open(path, 63, 47));
        const std::vector<uint32_t> want = mwktest::ffmpegFrameRgb32(path, "", dir);
        EXPECT_EQ(window.Surface().pixels, want);
        // A paint that asks for a redraw shows the same and asks for no further paint.
        window.SetPaintCallback([&] { player->ReDraw(); });
        const int changes = window.SurfaceChangedCount();
        EXPECT_EQ(window.Paint().pixels, want);
        EXPECT_EQ(window.SurfaceChangedCount(), changes);
        window.SetPaintCallback(nullptr);
        player.reset();
        reader->mwkCloseFile();
    }
}

TEST_F(VideoPlayerTest, DrawsIntoTheDisplayRectangleStretchedOrNot)
{
    const std::string path = MakeLevelsAvi(dir, "levels.avi", 3);
    auto avi = std::make_unique<mwkAviRdWr>();
    ASSERT_EQ(avi->mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    reader = std::move(avi);
    player = std::make_unique<CVideoPlayerEx>(reader.get(), nullptr);
    window.SetWindowRect({0, 0, 200, 150});
    ASSERT_TRUE(player->Open(window.hwnd(), 10, 20, 128, 96, TRUE, nullptr, done));
    mwkwin::SurfaceImage s = window.Surface();
    const uint32_t level0 = uint32_t(Level(0)) * 0x010101u;
    EXPECT_EQ(s.At(10, 20), level0);
    EXPECT_EQ(s.At(137, 115), level0);
    EXPECT_EQ(s.At(138, 116), 0u);
    EXPECT_EQ(s.At(9, 19), 0u);
    // Unstretched at a new place: the frame's own size.
    player->SetDisplayRect(100, 90, 64, 48, FALSE);
    player->ReDraw();
    s = window.Surface();
    EXPECT_EQ(s.At(163, 137), level0);
    EXPECT_EQ(s.At(164, 138), 0u);
}

TEST_F(VideoPlayerTest, ShowsEachFrameOnceInOrderInTimeBySystemClock)
{
    ASSERT_TRUE(Open(MakeLevelsAvi(dir, "levels.avi", 20)));
    window.Clear();
    const DWORD start = PlayToEnd();
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT); // once per pass
    const std::vector<Shown> shown = ShownFrames(window.hwnd());
    // Frame 0 at open, the pass, frame 0 again after the rewind.
    EXPECT_EQ(Frames(shown), Range(0, 20, {0}));
    for (const Shown& s : shown) EXPECT_EQ(s.level, Level(s.frame));
    ExpectInTime(LatenessFrom(shown, start));
    // Positions run up to the duration, posted last.
    const std::vector<MSG> positions = window.Messages(WM_PLAYER_POSITION);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front().wParam, 0u);
    EXPECT_EQ(positions.back().wParam, 2000u);
    player->Stop();
    EXPECT_EQ(window.Messages(WM_PLAYER_POSITION).back().wParam, 0u);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);

    // The next pass starts at frame 0 again, without a new open.
    mwkgdi::StartBlitLog(window.hwnd(), true);
    const DWORD again = PlayToEnd();
    EXPECT_EQ(Frames(ShownFrames(window.hwnd())), Range(1, 20, {0}));
    ExpectInTime(LatenessFrom(ShownFrames(window.hwnd()), again));
}

TEST_F(VideoPlayerTest, PauseHoldsTheFrameAndTheNextFollowsAtOnce)
{
    ASSERT_TRUE(Open(MakeLevelsAvi(dir, "levels.avi", 12)));
    mwkgdi::StartBlitLog(window.hwnd(), true);
    player->Play(FALSE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ShownFrames(window.hwnd()).size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    player->Pause();
    const size_t before = ShownFrames(window.hwnd()).size();
    const int held = ShownFrames(window.hwnd()).back().frame;
    Sleep(600);
    EXPECT_EQ(ShownFrames(window.hwnd()).size(), before);
    const DWORD resumed = timeGetTime();
    player->Resume();
    ASSERT_EQ(WaitForSingleObject(done, kWatchdogMs), WAIT_OBJECT_0);
    const std::vector<Shown> shown = ShownFrames(window.hwnd());
    ASSERT_GT(shown.size(), before);
    EXPECT_EQ(shown[before].frame, held + 1);
    EXPECT_LE(int(shown[before].time - resumed), 50);
    EXPECT_EQ(shown.back().frame, 0);
    EXPECT_EQ(shown[shown.size() - 2].frame, 11);
    player->Stop();
}

TEST_F(VideoPlayerTest, ShortClipsEndRightAfterTheirLastFrame)
{
    for (int frames : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        ASSERT_TRUE(Open(MakeLevelsAvi(dir, "short.avi", frames)));
        window.Clear();
        mwkgdi::StartBlitLog(window.hwnd(), true);
        const DWORD start = PlayToEnd();
        const DWORD ended = timeGetTime();
        const std::vector<Shown> shown = ShownFrames(window.hwnd());
        EXPECT_EQ(Frames(shown), Range(1, frames, {0}));
        ExpectInTime(LatenessFrom(shown, start));
        // The last frame's own time is not waited for.
        EXPECT_LE(int(ended - start), (frames - 1) * 100 + 100);
        EXPECT_EQ(window.Messages(WM_PLAYER_POSITION).back().wParam, uint32_t(frames * 100));
        player.reset();
        reader->mwkCloseFile();
    }
}

TEST_F(VideoPlayerTest, PlayAfterAnEndPlaysAgainWithoutAStop)
{
    ASSERT_TRUE(Open(MakeLevelsAvi(dir, "short.avi", 3)));
    PlayToEnd();
    mwkgdi::StartBlitLog(window.hwnd(), true);
    PlayToEnd();
    EXPECT_EQ(Frames(ShownFrames(window.hwnd())), Range(1, 3, {0}));
    // The end of the pass before is not taken for the end of this one.
    player->Play(FALSE);
    Sleep(50);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
    player->Stop();
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
}

TEST_F(VideoPlayerTest, NullAndUnreadableFramesHoldThePictureBefore)
{
    const uint32_t full = 64 * 3 * 48;
    // Frame 2 is empty and frame 4 larger than a frame: neither is shown.
    ASSERT_TRUE(
        Open(WriteRawAvi(dir, "nulls.avi", 64, 48, {full, full, 0, full, 2 * full, full, full})));
    mwkgdi::StartBlitLog(window.hwnd(), true);
    const DWORD start = PlayToEnd();
    const std::vector<Shown> shown = ShownFrames(window.hwnd());
    EXPECT_EQ(Frames(shown), Sequence({1, 3, 5, 6, 0}));
    ExpectInTime(LatenessFrom(shown, start));
}

TEST_F(VideoPlayerTest, APaletteTheFormatLacksIsBlack)
{
    // 8-bit frames whose format brings no colour table at all.
    ASSERT_TRUE(Open(WriteRawAvi(dir, "pal.avi", 64, 48, {64 * 48, 64 * 48}, 8)));
    const mwkwin::SurfaceImage s = window.Surface();
    ASSERT_EQ(s.pixels.size(), 64u * 48);
    EXPECT_EQ(std::count(s.pixels.begin(), s.pixels.end(), 0u), 64 * 48);
}

TEST_F(VideoPlayerTest, StreamsWithoutAFrameToShowDoNotOpen)
{
    mwkAviRdWr unopened;
    EXPECT_FALSE(
        CVideoPlayerEx(&unopened, nullptr).Open(window.hwnd(), 0, 0, 64, 48, FALSE, nullptr, done));
    EXPECT_FALSE(Open(WriteRawAvi(dir, "empty.avi", 64, 48, {0, 0, 0})));
    EXPECT_TRUE(window.Surface().pixels.empty());
}

TEST_F(VideoPlayerTest, AThreadThatCannotStartFailsTheOpen)
{
    const std::string path = MakeLevelsAvi(dir, "levels.avi", 3);
    mwkwin::FailNextThreadCreations(1);
    EXPECT_FALSE(Open(path));
    player.reset();
    reader->mwkCloseFile();
    EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);
    EXPECT_TRUE(Open(path));
}

TEST_F(VideoPlayerTest, ALowDepthDisplayGetsTheColourCube)
{
    mwkgdi::SetDisplayDepth(8);
    ASSERT_TRUE(Open(MakeLevelsAvi(dir, "levels.avi", 2)));
    const std::vector<HDC> dcs = mwkgdi::WindowDcs(window.hwnd());
    ASSERT_EQ(dcs.size(), 1u);
    const std::vector<PALETTEENTRY> pal = mwkgdi::PaletteEntries(mwkgdi::SelectedPalette(dcs[0]));
    ASSERT_EQ(pal.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const PALETTEENTRY want = i < 216 ? PALETTEENTRY{BYTE(51 * (i % 6)), BYTE(51 * (i / 6 % 6)),
                                                         BYTE(51 * (i / 36)), 0}
                                          : PALETTEENTRY{0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&pal[size_t(i)], &want, sizeof want), 0) << "entry " << i;
    }
    EXPECT_GE(mwkgdi::RealizeCount(dcs[0]), 1);
    player->RealizePalette();
    EXPECT_GE(mwkgdi::RealizeCount(dcs[0]), 2);
    player->Close(); // the palette goes with the DC: the fixture checks the count
}

// The other pane's player, as far as the palette goes: it answers with `entries`, or like the
// own and QuickTime players with nothing at all.
class PalettePlayer : public StubPlayer
{
public:
    explicit PalettePlayer(std::vector<PALETTEENTRY> entries) : m_entries(std::move(entries)) {}
    int GetVideoPaletteEntries(int start, int count, int* retrieved, PALETTEENTRY* entries) override
    {
        if (m_entries.empty()) return 0; // writes nothing
        if (!entries) {
            *retrieved = int(m_entries.size());
            return 0;
        }
        const int n = std::min<int>(count, int(m_entries.size()) - start);
        std::copy_n(m_entries.begin() + start, n, entries);
        *retrieved = n;
        return 0;
    }

private:
    std::vector<PALETTEENTRY> m_entries;
};

TEST_F(VideoPlayerTest, ALinkedPlayersPaletteIsTakenWhenItHasOne)
{
    mwkgdi::SetDisplayDepth(8);
    const std::string path = MakeLevelsAvi(dir, "levels.avi", 2);
    std::vector<PALETTEENTRY> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back({BYTE(i), BYTE(2 * i), BYTE(3 * i), 0});
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "with entries" : "without");
        PalettePlayer other(answers ? twelve : std::vector<PALETTEENTRY>{});
        auto avi = std::make_unique<mwkAviRdWr>();
        ASSERT_EQ(avi->mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        reader = std::move(avi);
        player = std::make_unique<CVideoPlayerEx>(reader.get(), nullptr);
        ASSERT_TRUE(player->Open(window.hwnd(), 0, 0, 64, 48, FALSE, &other, done));
        const std::vector<PALETTEENTRY> pal =
            mwkgdi::PaletteEntries(mwkgdi::SelectedPalette(mwkgdi::WindowDcs(window.hwnd()).at(0)));
        if (answers) {
            ASSERT_EQ(pal.size(), 12u);
            EXPECT_EQ(std::memcmp(pal.data(), twelve.data(), 12 * sizeof(PALETTEENTRY)), 0);
        } else {
            ASSERT_EQ(pal.size(), 256u);
            EXPECT_EQ(pal[215].peRed, 255); // the cube
        }
        player.reset();
        reader->mwkCloseFile();
    }
}

TEST_F(VideoPlayerTest, DamagedClipsPlayWhatTheyCanAndEnd)
{
    // A coded clip with garbage in the frames 8 to 12, and a raw one cut short.
    const std::string coded = MakeLevelsAvi(dir, "coded.avi", 20, 64, 48, 10, "-c:v mpeg4 -q:v 2");
    std::vector<uint8_t> bytes = mwktest::readFile(coded);
    int chunk = 0;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "00dc", 4) != 0) continue;
        const uint32_t size = uint32_t(bytes[i + 4]) | uint32_t(bytes[i + 5]) << 8 |
                              uint32_t(bytes[i + 6]) << 16 | uint32_t(bytes[i + 7]) << 24;
        if (chunk >= 8 && chunk <= 12)
            for (size_t k = i + 8; k < i + 8 + size && k < bytes.size(); ++k)
                bytes[k] = uint8_t(k * 131 + 7);
        if (++chunk == 20) break;
    }
    ASSERT_EQ(chunk, 20);
    mwktest::writeFile(coded, bytes);
    const std::string raw = MakeLevelsAvi(dir, "raw.avi", 20);
    bytes = mwktest::readFile(raw);
    bytes.resize(bytes.size() / 2);
    mwktest::writeFile(raw, bytes);
    for (const std::string& path : {coded, raw}) {
        SCOPED_TRACE(path);
        auto avi = std::make_unique<mwkAviRdWr>();
        ASSERT_EQ(avi->mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        reader = std::move(avi);
        player = std::make_unique<CVideoPlayerEx>(reader.get(), nullptr);
        ASSERT_TRUE(player->Open(window.hwnd(), 0, 0, 64, 48, FALSE, nullptr, done));
        mwkgdi::StartBlitLog(window.hwnd(), true);
        player->Play(FALSE);
        EXPECT_EQ(WaitForSingleObject(done, kWatchdogMs), WAIT_OBJECT_0);
        // In order, each frame once at the most, and frame 0 back at the end.
        const std::vector<int> shown = Frames(ShownFrames(window.hwnd()));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), 0);
        for (size_t i = 1; i + 1 < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
        player.reset();
        reader->mwkCloseFile();
    }
}

TEST_F(VideoPlayerTest, CloseEndsAPlayingOrPausedPass)
{
    const std::string path = MakeLevelsAvi(dir, "levels.avi", 30);
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "playing");
        ASSERT_TRUE(Open(path));
        player->Play(FALSE);
        Sleep(300);
        if (pause) player->Pause();
        const DWORD t = timeGetTime();
        player->Close();
        EXPECT_LT(int(timeGetTime() - t), 500);
        EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT); // a stopped pass is not an end
        player.reset();
        reader->mwkCloseFile();
    }
}

TEST_F(VideoPlayerTest, StopBeforePlayAndPauseWithoutAPassDoNothing)
{
    ASSERT_TRUE(Open(MakeLevelsAvi(dir, "levels.avi", 3)));
    player->Stop();
    player->Pause();
    player->Resume();
    player->Stop();
    EXPECT_EQ(window.Count(WM_PLAYER_POSITION), 0);
    // A Stop right after Play ends the pass at once.
    player->Play(FALSE);
    player->Stop();
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
}

TEST_F(VideoPlayerTest, Mpeg4WithBFramesShowsEveryFrameOnceInTime)
{
    ASSERT_TRUE(Open(MakeLevelsAvi(dir, "bf.avi", 20, 64, 48, 10, "-c:v mpeg4 -bf 2 -q:v 2")));
    mwkgdi::StartBlitLog(window.hwnd(), true);
    const DWORD start = PlayToEnd();
    const std::vector<Shown> shown = ShownFrames(window.hwnd());
    EXPECT_EQ(Frames(shown), Range(1, 20, {0}));
    for (const Shown& s : shown) EXPECT_NEAR(s.level, Level(s.frame), 2);
    ExpectInTime(LatenessFrom(shown, start));
}

} // namespace
