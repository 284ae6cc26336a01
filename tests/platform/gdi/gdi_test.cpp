// The GDI stand-in against ffmpeg: the frames of uncompressed AVIs that ffmpeg wrote, blitted
// into a test window, must show what ffmpeg decodes them to.
#include "platform/avifile/avifile.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/win/mm_timer.h"
#include "platform/win/test_window.h"
#include "platform/win/window_surface.h"
#include "tests/support/dib_frames.h"
#include "tests/support/ffmpeg_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using mwktest::readFile;
using mwktest::runFfmpeg;
using mwktest::shellQuote;

namespace
{

// Frame 0 of an AVI's video stream as the AVIFile stand-in reads it, with the stream's format.
struct DibFrame {
    std::vector<uint8_t> format; // BITMAPINFO: header and colour table
    std::vector<uint8_t> bits;
    // The cast points into format's own storage, so the pointer is good until format is resized or
    // the DibFrame goes, and format must hold at least a whole header before header() is used.
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(format.data()); }
    const BITMAPINFOHEADER& header() const { return info()->bmiHeader; }
};

// The checks here are EXPECT, since gtest's ASSERT macros need a function returning void. After a
// failed open the later calls therefore still run.
DibFrame ReadFrame0(const std::string& path)
{
    DibFrame f;
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIFileOpen(&file, path.c_str(), OF_READ), AVIERR_OK);
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
    int32_t size = 0;
    // Sizes are asked for first: a null buffer makes this call report the format's length, and the
    // second call fills the vector sized by it. The frame's bytes are read in the same two steps
    // below.
    AVIStreamReadFormat(stream, 0, nullptr, &size);
    f.format.resize(size_t(size));
    AVIStreamReadFormat(stream, 0, f.format.data(), &size);
    int32_t bytes = 0;
    AVIStreamRead(stream, 0, 1, nullptr, 0, &bytes, nullptr);
    f.bits.resize(size_t(bytes));
    EXPECT_EQ(AVIStreamRead(stream, 0, 1, f.bits.data(), bytes, &bytes, nullptr), AVIERR_OK);
    // Released in the reverse order of opening. The returned frame does not depend on the stream,
    // as both vectors hold their own bytes.
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    AVIFileExit();
    return f;
}

class GdiTest : public mwktest::FfmpegFixture
{
protected:
    // Runs after each test while window is still alive. The display depth is shared by the whole
    // process, so it is put back to 32 for the next test. The count then fails any test that
    // leaves a DC or palette behind.
    void TearDown() override
    {
        mwkgdi::SetDisplayDepth(32);
        EXPECT_EQ(mwkgdi::LiveGdiObjectCount(), baseline);
    }

    // The size is appended to lavfi as its first option, so lavfi must be a bare source name such
    // as testsrc, without options. The text in extra stands just before the output path, where
    // ffmpeg takes it as output options.
    std::string MakeAvi(const std::string& name, const std::string& pixFmt, int w, int h,
                        const std::string& lavfi = "testsrc", const std::string& extra = "")
    {
        const std::string path = dir.file(name);
        runFfmpeg("-f lavfi -i " + lavfi + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
                  ":rate=10 -frames:v 1 -c:v rawvideo -pix_fmt " + pixFmt + " " + extra + " " +
                  shellQuote(path));
        return path;
    }

    mwkwin::TestWindow window;
    // Members are initialised in the order they are declared, so this count is taken once window
    // exists. Moved above window, it would miss any objects that creating the window makes.
    const int baseline = mwkgdi::LiveGdiObjectCount();
};

struct FormatCase {
    // The name goes to ffmpeg as it is, while bits is the biBitCount that the resulting AVI must
    // declare.
    const char* pixFmt;
    int bits;
    int width;
};

TEST_F(GdiTest, UnstretchedBlitsOfFfmpegAvisEqualFfmpegsDecode)
{
    // The widths exercise the padding of rows to 4 bytes: 35 pixels of 3 bytes are 105 bytes,
    // stored as 108; 37 of one byte are stored as 40; 33 of two bytes are 66, stored as 68. The
    // 32-bit case and the last one (96 bytes) need no padding.
    const FormatCase cases[] = {{"bgr24", 24, 35},
                                {"bgra", 32, 33},
                                {"pal8", 8, 37},
                                {"rgb555le", 16, 33},
                                {"bgr24", 24, 32}};
    for (const FormatCase& c : cases) {
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(std::string(c.pixFmt) + " width " + std::to_string(c.width) +
                         (flipped ? " bottom-up" : " top-down"));
            const int h = 21;
            const std::string path =
                MakeAvi(std::string(c.pixFmt) + (flipped ? "f" : "") + ".avi", c.pixFmt, c.width, h,
                        "testsrc", flipped ? "-flipped_raw_rgb 1" : "");
            DibFrame f = ReadFrame0(path);
            ASSERT_EQ(f.header().biBitCount, c.bits);
            ASSERT_EQ(f.header().biHeight < 0, !flipped); // as measured: top-down unless flipped
            window.SetWindowRect({0, 0, c.width, h});
            HDC dc = GetDC(window.hwnd());
            ASSERT_NE(dc, nullptr);
            // This form also takes the buffer's size, ahead of the format. The result is the
            // number of scan lines, hence h.
            EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, DWORD(c.width), DWORD(h), 0, 0, 0, DWORD(h),
                                        f.bits.data(), f.bits.size(), f.info(), DIB_RGB_COLORS),
                      h);
            // The window was sized to the frame, so the two vectors have equal lengths and every
            // pixel is compared, including the last columns beside the row padding.
            EXPECT_EQ(window.Surface().pixels, mwktest::ffmpegFrameRgb32(path, "", dir));
            ReleaseDC(window.hwnd(), dc);
        }
    }
}

// A grid of flat cells: nearest-neighbour stretching is compared at the cells' centres only,
// where rounding at the edges cannot matter.
TEST_F(GdiTest, StretchedBlitsMatchFfmpegsNeighbourScalerAtCellCentres)
{
    const int w = 176, h = 144;
    // 11 x 9 cells of 16 x 16 pixels, each its own colour.
    const std::string path = dir.file("grid.avi");
    // The commas inside mod() are escaped because a bare comma would end the filter. Cell (1, 2),
    // for example, gets red (37 + 182) mod 256 = 219, green 53 and blue 142 + 40 = 182.
    runFfmpeg("-f lavfi -i color=black:size=176x144:rate=10 -frames:v 1 -vf "
              "geq=r='mod(trunc(X/16)*37+trunc(Y/16)*91\\,256)':g='mod(trunc(X/16)*53\\,256)':"
              "b='mod(trunc(Y/16)*71+40\\,256)',format=bgr24 -c:v rawvideo -pix_fmt bgr24 "
              "-flipped_raw_rgb 1 " +
              shellQuote(path));
    DibFrame f = ReadFrame0(path);
    ASSERT_GT(f.header().biHeight, 0);
    // The sizes shrink both ways, double both ways, and shrink the width while growing the height.
    for (auto [dw, dh] : {std::pair{154, 110}, std::pair{352, 288}, std::pair{97, 211}}) {
        SCOPED_TRACE(std::to_string(dw) + "x" + std::to_string(dh));
        window.SetWindowRect({0, 0, dw, dh});
        HDC dc = GetDC(window.hwnd());
        EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), COLORONCOLOR);
        // The result counts source scan lines, not drawn ones: 144 even when the destination is
        // 288 rows high.
        EXPECT_EQ(StretchDIBits(dc, 0, 0, dw, dh, 0, 0, w, h, f.bits.data(), f.bits.size(),
                                f.info(), DIB_RGB_COLORS, SRCCOPY),
                  h);
        ReleaseDC(window.hwnd(), dc);
        const mwkwin::SurfaceImage got = window.Surface();
        const std::vector<uint32_t> want = mwktest::ffmpegFrameRgb32(
            path, "scale=" + std::to_string(dw) + ":" + std::to_string(dh) + ":flags=neighbor",
            dir);
        // Must stop the test on failure, since the loop below indexes want by destination
        // position.
        ASSERT_EQ(want.size(), size_t(dw) * dh);
        for (int cy = 0; cy < h / 16; ++cy)
            for (int cx = 0; cx < w / 16; ++cx) {
                // Maps the centre of a source cell to the destination, rounding down. For cell (1,
                // 0) at 97 x 211, x = 24 * 97 / 176 = 13 and y = 8 * 211 / 144 = 11. That cell
                // covers columns 8.8 to 17.6, so the sample is well away from its edges.
                const int x = (cx * 16 + 8) * dw / w, y = (cy * 16 + 8) * dh / h;
                ASSERT_EQ(got.At(x, y), want[size_t(y) * dw + x]) << "cell " << cx << "," << cy;
            }
    }
}

// A 4 x 2 bottom-up 32-bit bitmap whose pixel value is its position.
struct SmallDib {
    // The positive height of 2 makes the bitmap bottom-up, and the image size is 4 * 2 * 4 = 32
    // bytes.
    BITMAPINFOHEADER header{40, 4, 2, 1, 32, BI_RGB, 32, 0, 0, 0, 0};
    uint32_t bits[8];
    // Here y counts from the top of the picture: the top row is 0x101 to 0x104 and sits in bits[4]
    // to bits[7], the bottom row is 0x201 to 0x204 in bits[0] to bits[3]. The expected values in
    // the tests below are read off this layout.
    SmallDib()
    {
        // Memory row 0 is the bottom row.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) bits[(1 - y) * 4 + x] = uint32_t(0x100 * (y + 1) + x + 1);
    }
    // At 32 bits with BI_RGB no colour table is needed, so the header alone serves as the
    // BITMAPINFO.
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&header); }
};

TEST_F(GdiTest, BlitsAreClippedToTheSurfaceAndLeaveTheRestAlone)
{
    // The blits below share this one 3 x 3 surface, so each check also relies on what the earlier
    // blits left in place.
    window.SetWindowRect({0, 0, 3, 3});
    HDC dc = GetDC(window.hwnd());
    SmallDib d;
    // Half outside on the left and at the bottom.
    EXPECT_EQ(SetDIBitsToDevice(dc, -2, 2, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS), 2);
    mwkwin::SurfaceImage s = window.Surface();
    ASSERT_EQ(s.width, 3);
    // With the destination at x = -2, columns 2 and 3 of the top row land on columns 0 and 1. The
    // bottom row would fall on y = 3, below the surface.
    EXPECT_EQ(s.At(0, 2), 0x103u);
    EXPECT_EQ(s.At(1, 2), 0x104u);
    EXPECT_EQ(s.At(2, 2), 0u);
    EXPECT_EQ(s.At(0, 1), 0u);
    // Entirely outside: nothing drawn, still a success.
    EXPECT_EQ(SetDIBitsToDevice(dc, 5, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS), 2);
    // A source rectangle partly outside the bitmap draws only its inside part.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 3, 1, 2, 1, 0, 2, d.bits, d.info(), DIB_RGB_COLORS), 2);
    s = window.Surface();
    // Source y counts from the bottom of the bitmap, so a one-row rectangle at y = 1 is the top
    // row. Of its columns 2 to 4, the bitmap has 2 and 3, and the third destination pixel stays as
    // it was.
    EXPECT_EQ(s.At(0, 0), 0x103u);
    EXPECT_EQ(s.At(1, 0), 0x104u);
    EXPECT_EQ(s.At(2, 0), 0u);
    // Only the scan lines bits holds: scan line 1 (the top row) alone.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 1, 1, d.bits + 4, d.info(), DIB_RGB_COLORS),
              1);
    s = window.Surface();
    EXPECT_EQ(s.At(0, 0), 0x101u);
    EXPECT_EQ(s.At(0, 1), 0u);
    // Stretching clips too.
    EXPECT_EQ(StretchDIBits(dc, 1, 1, 8, 4, 0, 0, 4, 2, d.bits, d.info(), DIB_RGB_COLORS, SRCCOPY),
              2);
    s = window.Surface();
    // Doubled and placed at (1, 1), the top left source pixel covers (1, 1) to (2, 2), which is
    // all that the 3 x 3 surface has room for.
    EXPECT_EQ(s.At(1, 1), 0x101u);
    EXPECT_EQ(s.At(2, 2), 0x101u);
    EXPECT_EQ(s.At(2, 1), 0x101u);
    ReleaseDC(window.hwnd(), dc);
}

TEST_F(GdiTest, RefusesWhatItDoesNotDraw)
{
    HDC dc = GetDC(window.hwnd());
    SmallDib good;
    // Each call starts from a fresh bitmap, so one change cannot hide behind another. Both blit
    // functions must refuse it; the stretching one is tried once the first has returned 0.
    auto refusedWith = [&](auto change) {
        SmallDib d;
        change(d);
        return SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS) ==
                   0 &&
               StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, d.bits, d.info(), DIB_RGB_COLORS,
                             SRCCOPY) == 0;
    };
    EXPECT_TRUE(refusedWith([](SmallDib& d) { d.header.biCompression = 3; }));
    EXPECT_TRUE(refusedWith([](SmallDib& d) { d.header.biBitCount = 4; }));
    EXPECT_TRUE(refusedWith([](SmallDib& d) { d.header.biWidth = 0; }));
    EXPECT_TRUE(refusedWith([](SmallDib& d) { d.header.biHeight = 0; }));
    // Shorter than the 40 bytes of a BITMAPINFOHEADER.
    EXPECT_TRUE(refusedWith([](SmallDib& d) { d.header.biSize = 12; }));
    // An 8-bit pixel can index at most 256 colours, so 257 is the first count out of range.
    EXPECT_TRUE(refusedWith([](SmallDib& d) {
        d.header.biBitCount = 8;
        d.header.biClrUsed = 257;
    }));
    // Reads past the buffer: the bounded forms refuse them.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, good.bits, sizeof good.bits - 1,
                                good.info(), DIB_RGB_COLORS),
              0);
    // The bitmap needs all 32 bytes and 31 are offered, the smallest shortfall there is.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, good.bits, sizeof good.bits - 1,
                            good.info(), DIB_RGB_COLORS, SRCCOPY),
              0);
    // Scan lines the bitmap does not have; a source rectangle outside it; mirroring; other ops.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 1, 2, good.bits, good.info(), DIB_RGB_COLORS),
              0);
    // Columns 1 to 4 are asked for and the bitmap ends at 3. SetDIBitsToDevice draws the inside
    // part of such a rectangle, whereas StretchDIBits refuses it whole.
    EXPECT_EQ(
        StretchDIBits(dc, 0, 0, 8, 4, 1, 0, 4, 2, good.bits, good.info(), DIB_RGB_COLORS, SRCCOPY),
        0);
    EXPECT_EQ(
        StretchDIBits(dc, 0, 0, -8, 4, 0, 0, 4, 2, good.bits, good.info(), DIB_RGB_COLORS, SRCCOPY),
        0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 4, 2, good.bits, good.info(), DIB_RGB_COLORS,
                            0x00EE0086),
              0);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, good.bits, good.info(), 1), 0);
    EXPECT_TRUE(window.Surface().pixels.empty()); // nothing was ever drawn
    // A bad or released DC.
    ReleaseDC(window.hwnd(), dc);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, good.bits, good.info(), DIB_RGB_COLORS),
              0);
    // The handle's value is still held here, but after the release each call given it answers 0, a
    // second release included.
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
    EXPECT_EQ(ReleaseDC(window.hwnd(), dc), 0);
}

TEST_F(GdiTest, WindowZeroAndDeadWindowsDrawNothing)
{
    SmallDib d;
    HDC screen = GetDC(0);
    ASSERT_NE(screen, nullptr);
    // Drawing to the DC of window zero reports its two scan lines as usual, though no window shows
    // them.
    EXPECT_EQ(SetDIBitsToDevice(screen, 0, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS),
              2);
    ReleaseDC(0, screen);

    // Declared outside the block so that both handles outlive the window, which is destroyed at
    // the closing brace.
    HDC dc;
    HWND hwnd;
    {
        mwkwin::TestWindow gone;
        hwnd = gone.hwnd();
        dc = GetDC(hwnd);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS),
                  2);
    }
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDC(hwnd), nullptr);
    // The refused release must leave the DC alive, or the next one could not succeed.
    EXPECT_EQ(ReleaseDC(window.hwnd(), dc), 0); // not that window's DC
    // A DC can still be given back after its window has gone, and has to be: it would otherwise
    // remain in the object count that TearDown checks.
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
}

TEST_F(GdiTest, SurfaceChangesAreReportedOnceUntilReadAndNeverFromTheWindowsOwnPaint)
{
    SmallDib d;
    HDC dc = GetDC(window.hwnd());
    auto blit = [&] {
        SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS);
    };
    blit();
    blit();
    EXPECT_EQ(window.SurfaceChangedCount(), 1); // coalesced until someone looks
    // Reading the surface re-arms the report, so the next blit counts again.
    window.Surface();
    blit();
    EXPECT_EQ(window.SurfaceChangedCount(), 2);
    // Re-armed once more before painting. Without this read, an unchanged count after Paint could
    // be mere coalescing and would prove nothing.
    window.Surface();
    // A paint that redraws: the window's own paint asks for no further paint...
    window.SetPaintCallback(blit);
    mwkwin::SurfaceImage painted = window.Paint();
    EXPECT_EQ(window.SurfaceChangedCount(), 2);
    EXPECT_EQ(painted.At(0, 0), 0x101u);
    // ...while another thread drawing meanwhile does.
    window.SetPaintCallback([&] { std::thread(blit).join(); });
    // The callback waits for the thread, so its blit happens during the paint. Drawing must
    // therefore not need a lock that the painting thread holds, or this would hang.
    window.Paint();
    EXPECT_EQ(window.SurfaceChangedCount(), 3);
    // RDW_UPDATENOW from the window's thread paints at once, through the same path.
    window.SetPaintCallback(blit);
    RedrawWindow(window.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(window.SurfaceChangedCount(), 3);
    ReleaseDC(window.hwnd(), dc);
}

TEST_F(GdiTest, BlitLogRecordsWhatWasDrawn)
{
    window.SetWindowRect({0, 0, 3, 3});
    SmallDib d;
    HDC dc = GetDC(window.hwnd());
    mwkgdi::StartBlitLog(window.hwnd(), true);
    const DWORD before = timeGetTime();
    SetDIBitsToDevice(dc, 1, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS);
    std::vector<mwkgdi::BlitRecord> log = mwkgdi::BlitLog(window.hwnd());
    ASSERT_EQ(log.size(), 1u);
    // The subtraction is unsigned, so it holds across a wrap of the millisecond clock, and a
    // record stamped earlier than before would give a huge value and fail.
    EXPECT_LE(log[0].time - before, 50u);
    // The logged rectangle is the clipped one: four columns from x = 1 would end at 5, but the
    // surface ends at 3.
    EXPECT_EQ(log[0].rect.left, 1);
    EXPECT_EQ(log[0].rect.right, 3);
    EXPECT_EQ(log[0].rect.bottom, 2);
    // The clipped pixels lie top row first with no gaps: two from the top row, then two from the
    // bottom row.
    const std::vector<uint32_t> want{0x101, 0x102, 0x201, 0x202};
    EXPECT_EQ(log[0].pixels, want);
    EXPECT_EQ(log[0].checksum, mwkgdi::Checksum(want.data(), want.size()));
    mwkgdi::StopBlitLog(window.hwnd());
    SetDIBitsToDevice(dc, 1, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS);
    // Stopping also drops the record made earlier, as the log is empty and not merely no longer
    // growing.
    EXPECT_TRUE(mwkgdi::BlitLog(window.hwnd()).empty());
    ReleaseDC(window.hwnd(), dc);
}

TEST_F(GdiTest, AChildLayerDrawsOverItsOwnerWhileShownAndKeepsItsPicture)
{
    window.SetWindowRect({0, 0, 8, 6});
    const std::shared_ptr<mwkwin::Surface> surface = mwkwin::SurfaceOf(window.hwnd());
    ASSERT_NE(surface, nullptr);
    SmallDib d;
    HDC owner = GetDC(window.hwnd());
    std::shared_ptr<mwkwin::SurfaceLayer> layer = surface->AddLayer();
    // Left, top, right and bottom: an area of 4 x 2, just the size of the bitmap drawn into it.
    layer->SetRect({2, 1, 6, 3});
    HDC dc = GetLayerDC(layer);
    ASSERT_NE(dc, nullptr);
    mwkgdi::StartBlitLog(window.hwnd(), true);
    // Drawn in the layer's own coordinates, logged in the owner's.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 2, 0, 0, 0, 2, d.bits, d.info(), DIB_RGB_COLORS), 2);
    const std::vector<mwkgdi::BlitRecord> log = mwkgdi::BlitLog(window.hwnd());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rect.left, 2);
    EXPECT_EQ(log[0].rect.top, 1);
    EXPECT_EQ(log[0].rect.right, 6);
    EXPECT_EQ(log[0].rect.bottom, 3);
    EXPECT_EQ(log[0].pixels.front(), 0x101u);
    // Hidden at first: the owner's picture shows; shown, the layer lies over it.
    EXPECT_EQ(window.Surface().At(2, 1), 0u);
    // The surface was read just above, so a report is due again and showing the layer must add
    // exactly one.
    const int changes = window.SurfaceChangedCount();
    layer->SetVisible(true);
    EXPECT_EQ(window.SurfaceChangedCount(), changes + 1);
    mwkwin::SurfaceImage s = window.Surface();
    EXPECT_EQ(s.At(2, 1), 0x101u);
    // Owner position (5, 2) less the layer's origin (2, 1) is (3, 1), the bitmap's bottom right
    // pixel.
    EXPECT_EQ(s.At(5, 2), 0x204u);
    EXPECT_EQ(s.At(1, 1), 0u);
    // The owner drawing beneath does not reach through the layer, and the layer keeps its
    // picture while hidden.
    EXPECT_EQ(
        StretchDIBits(owner, 0, 0, 8, 6, 0, 0, 1, 1, d.bits, d.info(), DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(window.Surface().At(3, 1), 0x102u);
    layer->SetVisible(false);
    // The owner was filled from the one source pixel at (0, 0), which is the bottom left one,
    // 0x201, because source y counts from the bottom.
    EXPECT_EQ(window.Surface().At(3, 1), 0x201u);
    layer->SetVisible(true);
    EXPECT_EQ(window.Surface().At(3, 1), 0x102u);
    // A new size clears the picture; the layer goes with its last reference.
    layer->SetRect({0, 0, 2, 2});
    EXPECT_EQ(window.Surface().At(3, 1), 0x201u);
    // The layer's DC is given back under the owner's window handle.
    ReleaseDC(window.hwnd(), dc);
    layer.reset();
    // This pixel lay inside the layer's last rectangle, so the owner's colour here shows that the
    // layer is gone.
    EXPECT_EQ(window.Surface().At(0, 0), 0x201u);
    mwkgdi::StopBlitLog(window.hwnd());
    ReleaseDC(window.hwnd(), owner);
}

TEST_F(GdiTest, DepthPalettesAndObjectCount)
{
    HDC dc = GetDC(window.hwnd());
    EXPECT_EQ(mwkgdi::LiveGdiObjectCount(), baseline + 1);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    // The DC obtained before the change reports the new depth too, so the depth is looked up at
    // each query and not fixed by GetDC.
    mwkgdi::SetDisplayDepth(8);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);

    // LOGPALETTE declares room for one entry; more follows it directly in memory, which makes
    // three entries in a row as palNumEntries says.
    struct {
        LOGPALETTE head;
        PALETTEENTRY more[2];
    } lp{{0x300, 3, {{1, 2, 3, 0}}}, {{4, 5, 6, 0}, {7, 8, 9, 0}}};
    HPALETTE pal = CreatePalette(&lp.head);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(mwkgdi::LiveGdiObjectCount(), baseline + 2);
    ASSERT_EQ(mwkgdi::PaletteEntries(pal).size(), 3u);
    // The third entry comes from more, so this proves that the entries beyond the declared one
    // were copied in.
    EXPECT_EQ(mwkgdi::PaletteEntries(pal)[2].peBlue, 9);
    // Nothing is selected yet, so no entries are realised, and the count of 1 checked below shows
    // that this call is not included.
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_EQ(SelectPalette(dc, pal, FALSE), nullptr);
    EXPECT_EQ(RealizePalette(dc), 3u);
    EXPECT_EQ(mwkgdi::RealizeCount(dc), 1);
    EXPECT_EQ(DeleteObject(pal), FALSE);                                           // still selected
    EXPECT_EQ(SelectPalette(dc, HPALETTE(uintptr_t(0x7FFFFFFF)), FALSE), nullptr); // a bad one
    // The failed selection must not have disturbed the current one.
    EXPECT_EQ(mwkgdi::SelectedPalette(dc), pal);
    // Selecting null hands back pal and frees it from the DC, which is what lets the next delete
    // succeed.
    EXPECT_EQ(SelectPalette(dc, nullptr, FALSE), pal); // the default back
    EXPECT_EQ(DeleteObject(pal), TRUE);
    EXPECT_EQ(DeleteObject(pal), FALSE);
    // Releasing a DC lets go of its palette too.
    HPALETTE second = CreatePalette(&lp.head);
    SelectPalette(dc, second, FALSE);
    ReleaseDC(window.hwnd(), dc);
    // Succeeds without deselecting first, unlike the attempt on pal above, because its DC has been
    // released.
    EXPECT_EQ(DeleteObject(second), TRUE);

    lp.head.palVersion = 0x200;
    EXPECT_EQ(CreatePalette(&lp.head), nullptr);
    // The version is made valid again so that the zero entry count is the sole reason for the next
    // refusal.
    lp.head.palVersion = 0x300;
    lp.head.palNumEntries = 0;
    EXPECT_EQ(CreatePalette(&lp.head), nullptr);
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
}

} // namespace
