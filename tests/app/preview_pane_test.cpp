// The preview panes on the scripted players: their texts, the transport and how the two panes
// share Play, the audio device's boxes, clicks in the video area, and frames the player draws
// from its own thread shown upright, with no paint asking for another.
#include "app/bridge/display_info.h"
#include "app/info_play_form.h"
#include "engine/api/mwk_types.h"
#include "platform/gdi/gdi.h"
#include "tests/app/support/app_test.h"
#include "tests/app/support/scripted_engine.h"

#include <QAction>
#include <QGroupBox>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using apptest::CScriptedEngine;

// Drives two CInfoPlayForm panes on a scripted engine that logs each player call as text and
// answers with results set beforehand. A test acts on a pane, then compares the engine's log, the
// pane's labels and buttons, and the recorded message boxes. The panes are linked both ways, so a
// play in one takes Play away from the other until it stops. Player messages and some frames come
// from other threads, so those tests wait for the outcome before they check it. The size and time
// formatters behind the labels are tested on their own first.
TEST(PaneTexts, SizesAndTimes)
{
    // The unit is chosen before rounding: 1048575 bytes is still below a megabyte, so it rounds to
    // "1024 KB" and not to "1.00 MB". KB round to whole numbers, 1536 / 1024 = 1.5 giving 2. Zero
    // gives an empty text.
    const struct {
        uint32_t bytes;
        const char* text;
    } sizes[] = {{0, ""},
                 {1, "1 bytes"},
                 {1000, "1000 bytes"},
                 {1023, "1023 bytes"},
                 {1024, "1 KB"},
                 {1536, "2 KB"},
                 {1048575, "1024 KB"},
                 {1048576, "1.00 MB"},
                 {1572864, "1.50 MB"}};
    for (const auto& c : sizes) EXPECT_EQ(FormatFileSize(c.bytes), c.text) << c.bytes;

    // Both formatters drop the part of a second, so 59999 ms is 59 seconds. Only the clock wraps:
    // 257 minutes show as 257 - 256 = 1, while the play time keeps 257.
    const struct {
        uint32_t ms;
        const char* playTime;
        const char* clock;
    } times[] = {
        {999, "999 msec", "00:00"},
        {1000, "1 sec", "00:01"},
        {59999, "59 sec", "00:59"},
        {65000, "1:05 min", "01:05"},
        {600000, "10:00 min", "10:00"},
        {615000, "10:15 min", "10:15"},
        {256 * 60000, "256:00 min", "00:00"}, // the clock's minutes wrap at 256
        {257 * 60000 + 7000, "257:07 min", "01:07"},
    };
    for (const auto& c : times) {
        EXPECT_EQ(FormatPlayTime(c.ms), c.playTime) << c.ms;
        EXPECT_EQ(FormatClock(c.ms), c.clock) << c.ms;
    }
}

// Fixture with a source pane and a converted pane side by side in one shown host window. The
// engine is declared before the host, so it is destroyed after it, and the panes are deleted by
// hand before either.
class PreviewPane : public apptest::AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        host.resize(640, 400);
        host.show();
        source = new CInfoPlayForm(engine, 1, &host);
        converted = new CInfoPlayForm(engine, 1, &host);
        ASSERT_EQ(source->Create(3, 0, 210, 343, true, &host), 1);
        ASSERT_EQ(converted->Create(420, 0, 627, 343, false, &host), 1);
        // Each pane needs the other's pointer, so the link is made only once both exist.
        source->SetOtherPane(converted);
        converted->SetOtherPane(source);
        // Clicks, grabs and repaints in the tests need a window that is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void TearDown() override
    {
        // Deleting a pane takes it out of its parent's children, so the host's destructor cannot
        // delete it again. The engine, which the panes refer to, is still alive here.
        delete source;
        delete converted;
        engine.Join();
        AppTest::TearDown();
    }
    // Opens a clip of the given length in a pane and enables its play, as the document does.
    void Load(CInfoPlayForm* pane, unsigned long player, bool video, uint32_t duration = 65000)
    {
        // The player's record is filled before OpenFile, because the pane takes its texts from it
        // when the clip opens.
        engine.players[player].video = video;
        engine.players[player].info.duration = duration;
        engine.players[player].info.fileSize = 1536;
        engine.players[player].info.videoFormat = video ? 9 : 0;
        engine.players[player].info.audioFormat = 10;
        // A failed ASSERT leaves only this helper, not the test that called it; Play then stays
        // off and the test's own checks run on.
        ASSERT_EQ(pane->OpenFile("/clips/clip.qvm", FILE_TYPE_QVM), 0);
        pane->EnablePlay(true);
    }
    std::vector<QString> BoxTexts() const
    {
        // Keeps the boxes in the order they were shown and leaves out the sound recorded before
        // each.
        std::vector<QString> texts;
        for (const auto& c : services.calls)
            if (!c.sound) texts.push_back(c.text);
        return texts;
    }

    CScriptedEngine engine;
    QWidget host;
    CInfoPlayForm* source = nullptr;
    CInfoPlayForm* converted = nullptr;
};

TEST_F(PreviewPane, CreationOpensItsPlayerOnItsOwnWindow)
{
    EXPECT_EQ(source->PlayerHandle(), CScriptedEngine::kSourcePlayer);
    EXPECT_EQ(converted->PlayerHandle(), CScriptedEngine::kConvertedPlayer);
    EXPECT_TRUE(engine.Called("PlyOpen 0"));
    EXPECT_TRUE(engine.Called("PlyOpen 1"));
    EXPECT_TRUE(engine.Called("PlySetVideoWindowProp 100 same"));
    EXPECT_TRUE(engine.Called("PlySetProfessionalPlayer 101 0"));
    // Only the converted pane links the other's player.
    EXPECT_EQ(engine.CallsStartingWith("PlySetOtherPlayer"),
              std::vector<std::string>{"PlySetOtherPlayer 101 100"});
    EXPECT_EQ(engine.players[100].owner, source->hwnd());

    // The video area: the picture's size, centred in the preview box, 25 px below its top.
    EXPECT_EQ(source->Picture().Size(), QSize(176, 145));
    const QRect box = source->GetDlgItem(CInfoPlayForm::IDC_PREVIEW_BOX)->geometry();
    const QRect area = source->VideoArea();
    EXPECT_EQ(area.size(), QSize(176, 145));
    // The + 1 makes the integer division round the left margin up: a box 201 wide gives (201 - 176
    // + 1) / 2 = 13, not 12.
    EXPECT_EQ(area.left(), box.left() + (box.width() - 176 + 1) / 2);
    EXPECT_EQ(area.top(), box.top() + 25);
    const RECT& given = engine.players[100].area;
    // The right and bottom of a RECT lie just past the area, so plain differences give the width
    // and height that QRect takes.
    EXPECT_EQ(QRect(given.left, given.top, given.right - given.left, given.bottom - given.top),
              area);

    EXPECT_EQ(static_cast<QGroupBox*>(source->GetDlgItem(CInfoPlayForm::IDC_TITLE_BOX))->title(),
              "Original file");
    EXPECT_EQ(static_cast<QGroupBox*>(converted->GetDlgItem(CInfoPlayForm::IDC_TITLE_BOX))->title(),
              "Converted file");
    EXPECT_EQ(source->Text(1023), "Video format :");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/00:00");
    EXPECT_FALSE(source->PlayAction()->isEnabled());
}

TEST_F(PreviewPane, PicturesFollowTheDisplayDepth)
{
    // The depth has to be set before the pane is created. At 8 bits the picture is 146 high
    // instead of 145, and the video area follows it.
    DisplayInfo::Set(8, 96, 96);
    CInfoPlayForm low(engine, 1);
    low.Create(420, 0, 627, 343, false, &host);
    EXPECT_EQ(low.Picture().Size(), QSize(176, 146));
    EXPECT_EQ(low.VideoArea().size(), QSize(176, 146));
}

TEST_F(PreviewPane, OpenShowsTheRecordAndCloseClearsIt)
{
    engine.players[100].info.audioFormat = 1;
    // 18 bytes are the 17 characters and the terminator. The tags must come out as typed, since
    // the label may not read them as markup.
    std::memcpy(engine.players[100].info.audioCodecName, "<b>PCM</b> 16 bit", 18);
    // A video name that fills its field with no terminator is read to the field's end.
    std::memset(engine.players[100].info.videoCodecName, 'x',
                sizeof engine.players[100].info.videoCodecName);
    engine.players[100].info.videoFormat = 1;
    engine.players[100].info.fileSize = 1048576;
    engine.players[100].info.duration = 65000;
    ASSERT_EQ(source->OpenFile("/clips/a.avi", FILE_TYPE_AVI), 0);
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_AUDIO_FORMAT), "<b>PCM</b> 16 bit");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_VIDEO_FORMAT), QString(128, 'x'));
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_SIZE), "1.00 MB");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_PLAY_TIME), "1:05 min");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/01:05");
    EXPECT_TRUE(engine.Called("SetASFDuration 65000"));
    EXPECT_FALSE(source->ShowsPicture());

    // Format codes name themselves; 0 is "none".
    engine.players[100].info.audioFormat = 0;
    engine.players[100].info.videoFormat = 9;
    engine.players[100].info.duration = 999;
    source->OpenFile("/clips/a.avi", FILE_TYPE_AVI);
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_AUDIO_FORMAT), "No Audio");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_VIDEO_FORMAT), "H.263");
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_PLAY_TIME), "999 msec");

    source->CloseFile();
    EXPECT_TRUE(engine.Called("PlyCloseFile 100"));
    for (int id : {CInfoPlayForm::IDC_AUDIO_FORMAT, CInfoPlayForm::IDC_VIDEO_FORMAT,
                   CInfoPlayForm::IDC_SIZE, CInfoPlayForm::IDC_PLAY_TIME})
        EXPECT_EQ(source->Text(id), "") << id;
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/00:00");
    EXPECT_TRUE(source->ShowsPicture());
    EXPECT_FALSE(source->FileLoaded());
    // With no clip loaded the area is back to the size of the still picture.
    EXPECT_EQ(source->VideoArea(), QRect(source->VideoOrigin(), QSize(176, 145)));
}

TEST_F(PreviewPane, AFailedOpenLoadsNothingAndKeepsPlayOff)
{
    engine.players[100].openResult = CNV_ERR_CORRUPTED_FILE;
    EXPECT_EQ(source->OpenFile("/clips/bad.avi", FILE_TYPE_AVI), CNV_ERR_CORRUPTED_FILE);
    EXPECT_FALSE(source->FileLoaded());
    // Asking for Play has no effect while no clip is loaded.
    source->EnablePlay(true);
    EXPECT_FALSE(source->IsPlayEnabled());
    EXPECT_FALSE(source->PlayAction()->isEnabled());
    EXPECT_TRUE(source->ShowsPicture());

    // 20: the clip opened; the device is reported when it plays.
    engine.players[100].openResult = CNV_ERR_AUDIO_DEVICE;
    EXPECT_EQ(source->OpenFile("/clips/a.avi", FILE_TYPE_AVI), CNV_ERR_AUDIO_DEVICE);
    EXPECT_TRUE(source->FileLoaded());
}

TEST_F(PreviewPane, TransportAndTheOtherPanesPlay)
{
    Load(source, 100, true);
    Load(converted, 101, true);
    // One action on the source pane and the state expected after it; otherPlay is Play in the
    // converted pane.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* call; // the player call it makes, or ""
        bool play, pause, pauseChecked, stop, otherPlay;
    };
    // The steps build on each other, so their order matters: Play after a pause calls PlyStart,
    // not PlyPlay, because the clip is already under way. The other pane stays without Play
    // through every pause and gets it back only at the stop.
    const Step steps[] = {
        {"start", [] {}, "", true, false, false, false, true},
        {"play", [&] { source->PlayAction()->trigger(); }, "PlyPlay 100 1", false, true, false,
         true, false},
        {"pause", [&] { source->PauseAction()->trigger(); }, "PlyPause 100", true, true, true, true,
         false},
        {"resume", [&] { source->PlayAction()->trigger(); }, "PlyStart 100", false, true, false,
         true, false},
        {"pause again", [&] { source->PauseAction()->trigger(); }, "PlyPause 100", true, true, true,
         true, false},
        {"resume by pause", [&] { source->PauseAction()->trigger(); }, "PlyStart 100", false, true,
         false, true, false},
        {"stop", [&] { source->StopAction()->trigger(); }, "PlyStop 100", true, false, false, false,
         true},
    };
    for (const Step& s : steps) {
        // The index where the action's first call will land. Only that call is compared; others
        // may follow it.
        const size_t before = engine.calls.size();
        s.act();
        if (*s.call) {
            ASSERT_GT(engine.calls.size(), before) << s.what;
            EXPECT_EQ(engine.calls[before], s.call) << s.what;
        }
        EXPECT_EQ(source->PlayAction()->isEnabled(), s.play) << s.what;
        EXPECT_EQ(source->PauseAction()->isEnabled(), s.pause) << s.what;
        EXPECT_EQ(source->PauseAction()->isChecked(), s.pauseChecked) << s.what;
        EXPECT_EQ(source->StopAction()->isEnabled(), s.stop) << s.what;
        EXPECT_EQ(converted->PlayAction()->isEnabled(), s.otherPlay) << s.what;
    }
    // The stop also puts the position back to zero and keeps the duration.
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/01:05");
}

TEST_F(PreviewPane, PlayerMessagesFromAThreadMoveTheClockAndEndThePlay)
{
    Load(source, 100, true);
    Load(converted, 101, true);
    source->OnPlay();
    EXPECT_FALSE(converted->IsPlayEnabled());
    // The message reaches the pane through the event loop, so the label changes some time after
    // Post returns.
    engine.Post(100, WM_PLAYER_POSITION, 5000);
    ASSERT_TRUE(
        apptest::WaitUntil([&] { return source->Text(CInfoPlayForm::IDC_TIME) == "00:05/01:05"; }));
    engine.Post(100, WM_PLAYER_DURATION, 70000);
    ASSERT_TRUE(apptest::WaitUntil(
        [&] { return source->Text(CInfoPlayForm::IDC_PLAY_TIME) == "1:10 min"; }));

    // The end: the pane keeps playing for the pause, then shows the clip stopped.
    engine.Post(100, WM_PLAYER_ENDED);
    ASSERT_TRUE(apptest::WaitUntil([&] { return !source->Playing(); }));
    EXPECT_TRUE(source->Stopped());
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/01:10");
    EXPECT_TRUE(converted->IsPlayEnabled());

    // A position after the stop moves nothing; FINISHED with 0 ends nothing.
    engine.Post(100, WM_PLAYER_POSITION, 9000);
    // Possible again because the end of the source's play gave this pane its Play back.
    converted->OnPlay();
    engine.Post(101, WM_PLAYER_FINISHED, 0);
    engine.Post(101, WM_PLAYER_GRAPH_EVENT);
    // The two messages posted before this one should leave no trace, so there is nothing of theirs
    // to wait for. The graph event does leave a call in the log, and waiting for it gives them
    // time to arrive.
    ASSERT_TRUE(apptest::WaitUntil([&] { return engine.Called("PlyGetPlayerEvent 101"); }));
    EXPECT_EQ(source->Text(CInfoPlayForm::IDC_TIME), "00:00/01:10");
    EXPECT_TRUE(converted->Playing());
    engine.Post(101, WM_PLAYER_FINISHED, 1);
    ASSERT_TRUE(apptest::WaitUntil([&] { return converted->Stopped(); }));
}

TEST_F(PreviewPane, ABusyAudioDeviceTwice)
{
    const QString first =
        "Cannot open audio device! Please shut down any programs that are outputting audio.";
    // With video: the play goes on without audio.
    Load(source, 100, true);
    Load(converted, 101, true);
    // One result is used per PlyPlay. The first 20 brings the first box and a second try with
    // audio, the second 20 brings the other box and a try with the audio argument 0. No result is
    // left for that third call, and it succeeds.
    engine.players[100].playResults = {20, 20};
    source->OnPlay();
    EXPECT_EQ(BoxTexts(),
              (std::vector<QString>{first, "Cannot open audio device! The playback will continue "
                                           "without audio."}));
    EXPECT_EQ(engine.CallsStartingWith("PlyPlay"),
              (std::vector<std::string>{"PlyPlay 100 1", "PlyPlay 100 1", "PlyPlay 100 0"}));
    EXPECT_TRUE(source->Playing());
    EXPECT_FALSE(converted->IsPlayEnabled());
    for (const auto& c : services.calls)
        if (!c.sound) {
            EXPECT_EQ(c.iconId, 146u);
        }

    // Without video: the play is abandoned and the other pane gets its Play back.
    source->OnStop();
    // Both logs are emptied, so that the boxes and calls checked next belong to this play alone.
    services.calls.clear();
    engine.calls.clear();
    Load(converted, 101, false);
    engine.players[101].playResults = {20, 20};
    converted->OnPlay();
    EXPECT_EQ(BoxTexts(), (std::vector<QString>{
                              first, "Cannot open audio device! The playback is not possible."}));
    // Two tries and no third: with no picture to show, a play without audio is not attempted.
    EXPECT_EQ(engine.CallsStartingWith("PlyPlay").size(), 2u);
    EXPECT_FALSE(converted->Playing());
    EXPECT_TRUE(converted->Stopped());
    EXPECT_TRUE(source->IsPlayEnabled());

    // Busy once: one box, then it plays with audio.
    services.calls.clear();
    engine.calls.clear();
    engine.players[101].playResults = {20, 0};
    converted->OnPlay();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{first});
    EXPECT_TRUE(converted->Playing());
}

TEST_F(PreviewPane, AnotherPlayFailureIsReportedOnceAndChangesNothing)
{
    Load(source, 100, true);
    Load(converted, 101, true);
    // Unlike a busy device, this error brings no second try, and the other pane keeps its Play.
    engine.players[100].playResults = {CNV_ERR_INTERNAL};
    source->OnPlay();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Internal error"});
    EXPECT_EQ(engine.CallsStartingWith("PlyPlay").size(), 1u);
    EXPECT_FALSE(source->Playing());
    EXPECT_TRUE(source->Stopped());
    EXPECT_TRUE(converted->IsPlayEnabled());

    // The play without audio failing too is reported, not shown as playing.
    services.calls.clear();
    engine.players[100].playResults = {20, 20, CNV_ERR_INTERNAL};
    source->OnPlay();
    // The device boxes come first, so the failure of the third call is the last text.
    EXPECT_EQ(BoxTexts().back(), "Internal error");
    EXPECT_FALSE(source->Playing());
}

TEST_F(PreviewPane, ClicksInTheVideoAreaPauseAndResume)
{
    Load(source, 100, true);
    const QPoint inside = source->VideoArea().center();
    // Three pixels past the corner, but the click is still sent to the pane, which has to tell the
    // two places apart itself.
    const QPoint outside = source->VideoArea().bottomRight() + QPoint(3, 3);
    QTest::mouseClick(source, Qt::LeftButton, {}, outside);
    EXPECT_FALSE(source->Playing()) << "a click outside the area does nothing";
    QTest::mouseClick(source, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(source->Playing());
    EXPECT_FALSE(source->Paused());
    QTest::mouseClick(source, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(source->Paused());
    QTest::mouseClick(source, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(source->Paused());
    // The prefix matches both PlyPlay and PlyPause, one call each, and the resume adds one
    // PlyStart. The outside click therefore reached the player with nothing.
    EXPECT_EQ(engine.CallsStartingWith("PlyP").size() + engine.Count("PlyStart 100"), 3u);

    // Without play enabled the area takes no click.
    source->OnStop();
    source->EnablePlay(false);
    QTest::mouseClick(source, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(source->Playing());
}

namespace
{

// Draws a w x h bottom-up 24-bit frame whose top half is red and bottom half blue, at (x, y) of
// the window, as the video player does.
void BlitFrame(HWND hwnd, int x, int y, int w, int h)
{
    // Rows of a DIB are padded to four bytes: 5 pixels take 15 bytes and a stride of 16.
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bits(size_t(stride) * h);
    for (int row = 0; row < h; ++row) {
        const bool top = row >= h / 2; // bottom-up: the last rows are the top
        for (int col = 0; col < w; ++col) {
            uint8_t* p = &bits[size_t(row) * stride + col * 3];
            p[0] = top ? 0 : 255; // blue
            p[1] = 0;
            p[2] = top ? 255 : 0; // red
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A positive height declares the rows bottom-up, which matches how the loop filled them.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    HDC dc = GetDC(hwnd);
    SetDIBitsToDevice(dc, x, y, DWORD(w), DWORD(h), 0, 0, 0, UINT(h), bits.data(), bits.size(),
                      &info, DIB_RGB_COLORS);
    ReleaseDC(hwnd, dc);
}

// A grab may hold fewer bits per channel than the frame had.
bool Near(QRgb c, int r, int g, int b, int tolerance = 8)
{
    return std::abs(qRed(c) - r) <= tolerance && std::abs(qGreen(c) - g) <= tolerance &&
           std::abs(qBlue(c) - b) <= tolerance;
}

} // namespace

TEST_F(PreviewPane, FramesFromAThreadShowUprightAndARedrawAsksForNoPaint)
{
    Load(source, 100, true);
    const QRect area = source->VideoArea();
    const HWND hwnd = source->hwnd();
    // The join ends the drawing before the test goes on, and keeps the locals captured by
    // reference alive for the thread.
    std::thread([&] { BlitFrame(hwnd, area.x(), area.y(), area.width(), area.height()); }).join();
    // The blit is finished, but its paint still has to pass through the event loop, so the pane is
    // grabbed until the red shows. The sample lies 5 rows from the top, well away from the border
    // between the colours.
    ASSERT_TRUE(apptest::WaitUntil([&] {
        const QImage shot = source->grab(area).toImage();
        return Near(shot.pixel(area.width() / 2, 5), 255, 0, 0);
    }));
    const QImage shot = source->grab(area).toImage();
    apptest::KeepScreenshot(shot, "pane_thread_blit.png");
    EXPECT_TRUE(Near(shot.pixel(area.width() / 2, 5), 255, 0, 0)) << "top is red";
    EXPECT_TRUE(Near(shot.pixel(area.width() / 2, area.height() - 5), 0, 0, 255))
        << "bottom is blue";

    // A redraw inside the pane's paint blits on the GUI thread: no further paint is asked for.
    QTest::qWait(100); // the paints the thread's blit asked for are done
    std::atomic<int> paints{0};
    // Draws from within the pane's own paint. If such a blit asked for a paint, each paint would
    // cause the next and the count would keep rising.
    engine.onReDraw = [&](unsigned long) {
        ++paints;
        BlitFrame(hwnd, area.x(), area.y(), area.width(), area.height());
    };
    // repaint() paints before it returns, so the count can be read at once.
    source->repaint();
    const int afterOne = paints.load();
    EXPECT_GE(afterOne, 1);
    QTest::qWait(200);
    EXPECT_EQ(paints.load(), afterOne) << "the redraw's blit asked for another paint";

    // Blits from another thread, many at once, coalesce into few paints.
    engine.onReDraw = nullptr;
    const int redrawsBefore = engine.Count("PlyReDraw 100");
    std::thread([&] {
        for (int i = 0; i < 50; ++i) BlitFrame(hwnd, area.x(), area.y(), 8, 8);
    }).join();
    QTest::qWait(200);
    // 50 blits must end in fewer than 10 redraws; the exact number depends on timing.
    EXPECT_LT(engine.Count("PlyReDraw 100") - redrawsBefore, 10);
}
