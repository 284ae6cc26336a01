// Shared by the video player tests: clips whose frame i has the grey level 16 + 8i, hand-written
// uncompressed AVIs (null frames, oversized frames), and the reading of a window's blit log as
// the frames it showed.
#pragma once

#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/play/video_player_ex.h"
#include "platform/avifile/avifile.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/wave/wave_test_hooks.h"
#include "platform/win/kernel.h"
#include "platform/win/test_window.h"
#include "platform/win/win_test_hooks.h"
#include "tests/support/ffmpeg_fixture.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace playtest
{

constexpr DWORD kWatchdogMs = 10000;

inline int Level(int frame)
{
    return 16 + 8 * frame;
}

// ffmpeg's lavfi source of frames whose every pixel is the level of its frame number.
inline std::string LevelsSource(int width, int height, int fps)
{
    return "-f lavfi -i color=black:size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=" + std::to_string(fps) + " -vf format=gbrp,geq=r='16+8*N':g='16+8*N':b='16+8*N'";
}

// An uncompressed AVI of `frames` level frames; options choose the codec (default bgr24).
inline std::string MakeLevelsAvi(const mwktest::TempDir& dir, const std::string& name, int frames,
                                 int width = 64, int height = 48, int fps = 10,
                                 const std::string& options = "-c:v rawvideo -pix_fmt bgr24")
{
    const std::string path = dir.file(name);
    mwktest::runFfmpeg(LevelsSource(width, height, fps) + " -frames:v " + std::to_string(frames) +
                       " " + options + " " + mwktest::shellQuote(path));
    return path;
}

// A bottom-up AVI at 10 fps written frame by frame: sizes[i] bytes of level i for frame i; a
// size of 0 writes a null frame. Its format is the bare header, also for 8 bits.
inline std::string WriteRawAvi(const mwktest::TempDir& dir, const std::string& name, int width,
                               int height, const std::vector<uint32_t>& sizes, uint16_t bits = 24)
{
    const std::string path = dir.file(name);
    AVIFileInit();
    PAVIFILE f = nullptr;
    PAVISTREAM v = nullptr;
    EXPECT_EQ(AVIFileOpen(&f, path.c_str(), OF_CREATE | OF_WRITE), AVIERR_OK);
    AVISTREAMINFO vi;
    vi.fccType = streamtypeVIDEO;
    vi.dwScale = 1;
    vi.dwRate = 10;
    vi.dwQuality = 0xFFFFFFFF;
    vi.rcFrame = {0, 0, width, height};
    EXPECT_EQ(AVIFileCreateStream(f, &v, &vi), AVIERR_OK);
    const uint32_t stride = (uint32_t(width) * bits / 8 + 3) / 4 * 4;
    BITMAPINFOHEADER bih{40, width, height, 1, bits, BI_RGB, stride * uint32_t(height), 0, 0, 0, 0};
    EXPECT_EQ(AVIStreamSetFormat(v, 0, &bih, 40), AVIERR_OK);
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> frame(sizes[i], uint8_t(Level(int(i))));
        EXPECT_EQ(AVIStreamWrite(v, int32_t(i), 1, frame.data(), int32_t(frame.size()),
                                 AVIIF_KEYFRAME, nullptr, nullptr),
                  AVIERR_OK);
    }
    AVIStreamRelease(v);
    AVIFileRelease(f);
    AVIFileExit();
    return path;
}

// One blit that the log shows: when, and which frame (from the level of its first pixel, to the
// nearest level: coded clips are close, not exact).
struct Shown {
    DWORD time;
    int frame;
    int level;
};

// The grey level of a surface's pixel.
inline int LevelAt(const mwkwin::SurfaceImage& s, int x, int y)
{
    return int((s.At(x, y) >> 8) & 0xFF);
}

// The bytes every session of the null audio device played.
inline size_t NullDevicePlayedBytes()
{
    size_t n = 0;
    for (const auto& s : mwkwave::NullDeviceSessions()) n += s.played.size();
    return n;
}

inline std::vector<Shown> ShownFrames(HWND hwnd)
{
    std::vector<Shown> out;
    for (const mwkgdi::BlitRecord& r : mwkgdi::BlitLog(hwnd)) {
        if (r.pixels.empty()) continue;
        const int level = int((r.pixels[0] >> 8) & 0xFF);
        out.push_back({r.time, (level - 16 + 4) / 8, level});
    }
    return out;
}

// Errors of shown frames against the times they were due (ms, positive: late).
struct Lateness {
    int earliest = 0;
    int median = 0;
    int latest = 0;
};

inline Lateness Measure(std::vector<int> errors)
{
    Lateness l;
    if (errors.empty()) return l;
    std::sort(errors.begin(), errors.end());
    l.earliest = errors.front();
    l.median = errors[errors.size() / 2];
    l.latest = errors.back();
    return l;
}

// Nothing over 5 ms early, the median at most 30 ms late, none over 250 ms.
inline void ExpectInTime(const Lateness& l)
{
    EXPECT_GE(l.earliest, -5);
    EXPECT_LE(l.median, 30);
    EXPECT_LE(l.latest, 250);
}

// A test window, the caller's done event, and a check that the player left no thread, event or
// GDI object behind. Subclasses close their readers in CloseReaders, after the player has gone.
class PlayerFixture : public mwktest::FfmpegFixture
{
protected:
    void SetUp() override
    {
        FfmpegFixture::SetUp();
        done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        events = mwkwin::LiveHandleCount(mwkwin::HandleKind::Event);
        threads = mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread);
        gdiObjects = mwkgdi::LiveGdiObjectCount();
    }

    void TearDown() override
    {
        player.reset();
        CloseReaders();
        mwkgdi::StopBlitLog(window.hwnd());
        mwkgdi::SetDisplayDepth(32);
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Event), events);
        EXPECT_EQ(mwkwin::LiveHandleCount(mwkwin::HandleKind::Thread), threads);
        EXPECT_EQ(mwkgdi::LiveGdiObjectCount(), gdiObjects);
        CloseHandle(done);
    }

    virtual void CloseReaders() = 0;

    mwkwin::TestWindow window;
    std::unique_ptr<CVideoPlayerEx> player;
    HANDLE done = nullptr;
    int events = 0, threads = 0, gdiObjects = 0;
};

} // namespace playtest
