#include "engine/play/player_base.h"
#include "tests/engine/play/stub_player.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

// The base with the abstract operations stubbed, and the rectangle rule reachable.
class TestPlayer : public StubPlayer
{
public:
    void SetVideo(bool has, int width, int height)
    {
        m_hasVideo = has;
        m_videoWidth = width;
        m_videoHeight = height;
    }
    void SetStretchFlag(BOOL on) { m_stretch = on; }
    BOOL StretchFlag() const { return m_stretch; }
    using CPlayerBase::CalcVideoRect;
};

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

Rect DisplayOf(TestPlayer& p)
{
    Rect r{};
    p.GetVideoSizes(r.x, r.y, r.w, r.h);
    return r;
}

struct RectCase {
    const char* name;
    bool converted;
    bool professional;
    BOOL stretchBefore;
    int vw, vh;
    Rect window;
    Rect display;
    BOOL stretchAfter;
};

TEST(CalcVideoRect, PlacesTheVideoByTheRule)
{
    // clang-format off
    const RectCase cases[] = {
        {"same aspect fills the window", true, false, FALSE, 112, 80, {0, 0, 140, 100},
         {0, 0, 140, 100}, TRUE},
        {"same size is not stretched", true, false, TRUE, 112, 80, {0, 0, 112, 80},
         {0, 0, 112, 80}, FALSE},
        {"small converted video in its box", true, false, FALSE, 112, 80, {0, 0, 200, 200},
         {23, 45, 154, 110}, TRUE},
        {"small converted video in the pane", true, false, FALSE, 112, 80, {0, 0, 176, 145},
         {11, 17, 154, 110}, TRUE},
        {"128 x 96 is not boxed", true, false, FALSE, 128, 96, {0, 0, 176, 145},
         {0, 6, 176, 132}, TRUE},
        {"128 x 80 is not boxed", true, false, FALSE, 128, 80, {0, 0, 200, 200},
         {0, 37, 200, 125}, TRUE},
        {"source pane, width limits", false, false, FALSE, 320, 240, {0, 0, 176, 145},
         {0, 6, 176, 132}, TRUE},
        {"source pane never boxes", false, false, FALSE, 112, 80, {0, 0, 200, 200},
         {0, 28, 200, 143}, TRUE},
        {"height limits, window offset", false, false, FALSE, 320, 240, {10, 20, 300, 100},
         {93, 20, 133, 100}, TRUE},
        // The box is narrower than the window's factors assume: the video overflows it, and
        // the negative half-difference rounds down (-95 >> 1 = -48).
        {"a boxed video overflows its box", true, false, FALSE, 60, 80, {0, 0, 300, 600},
         {73, 197, 154, 205}, TRUE},
        {"professional natural size, floor halves", true, true, FALSE, 352, 288,
         {0, 0, 176, 145}, {-88, -72, 352, 288}, FALSE},
        {"professional stretched fills by aspect", true, true, TRUE, 352, 288, {0, 0, 176, 145},
         {0, 0, 176, 145}, TRUE},
        {"professional applies to the converted pane only", false, true, FALSE, 352, 288,
         {0, 0, 176, 145}, {0, 0, 176, 145}, TRUE},
        {"professional small video is not boxed", true, true, TRUE, 112, 80, {0, 0, 200, 200},
         {0, 28, 200, 143}, TRUE},
    };
    // clang-format on
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlayer p;
        p.SetProfessionalPlayer(c.professional);
        p.SetStretchFlag(c.stretchBefore);
        p.SetVideo(true, c.vw, c.vh);
        p.SetVideoWindowProp(1, 2, c.window.x, c.window.y, c.window.w, c.window.h);
        p.CalcVideoRect(c.converted);
        EXPECT_EQ(DisplayOf(p), c.display);
        EXPECT_EQ(p.StretchFlag(), c.stretchAfter);
    }
}

TEST(CalcVideoRect, NoVideoOrAnEmptyVideoSizeShowsTheWindow)
{
    struct {
        bool hasVideo;
        int vw, vh;
    } const cases[] = {
        {false, 112, 80}, {true, 0, 0}, {true, 112, 0}, {true, 0, 80}, {true, -5, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasVideo << " " << c.vw << " x " << c.vh);
        for (bool converted : {false, true}) {
            TestPlayer p;
            p.SetStretchFlag(TRUE);
            p.SetVideo(c.hasVideo, c.vw, c.vh);
            p.SetVideoWindowProp(1, 2, 5, 7, 176, 145);
            p.CalcVideoRect(converted);
            EXPECT_EQ(DisplayOf(p), (Rect{5, 7, 176, 145}));
            EXPECT_EQ(p.StretchFlag(), TRUE) << "the stretch flag is left alone";
        }
    }
}

TEST(CalcVideoRect, AnEmptyWindowGivesSizesWithoutFaulting)
{
    TestPlayer p;
    p.SetVideo(true, 112, 80);
    for (Rect w : {Rect{0, 0, 0, 0}, Rect{0, 0, 176, 0}, Rect{0, 0, 0, 145}}) {
        p.SetVideoWindowProp(1, 2, w.x, w.y, w.w, w.h);
        p.CalcVideoRect(FALSE);
        Rect d = DisplayOf(p);
        EXPECT_LE(d.w, 176);
        EXPECT_LE(d.h, 145);
    }
}

TEST(PlayerBase, SetStretchRecalculatesOnlyOnAChangeAndByTheConvertedRule)
{
    TestPlayer p;
    p.SetVideo(true, 112, 80);
    p.SetVideoWindowProp(1, 2, 0, 0, 200, 200);
    p.CalcVideoRect(FALSE); // the source pane's rule: (0, 28, 200, 143), stretched
    ASSERT_EQ(DisplayOf(p), (Rect{0, 28, 200, 143}));

    // The window changes, but a stretch flag that is already held recalculates nothing.
    p.SetVideoWindowProp(1, 2, 0, 0, 176, 145);
    p.SetStretch(TRUE);
    EXPECT_EQ(DisplayOf(p), (Rect{0, 28, 200, 143}));

    // A change recalculates with the converted pane's box, whichever pane this is, and the rule
    // then sets the flag again.
    p.SetStretch(FALSE);
    EXPECT_EQ(DisplayOf(p), (Rect{11, 17, 154, 110}));
    EXPECT_EQ(p.StretchFlag(), TRUE);
}

TEST(PlayerBase, DefaultsOfTheBase)
{
    TestPlayer p;
    EXPECT_EQ(p.GetPlayerEvent(), 0);
    EXPECT_EQ(p.StretchFlag(), FALSE);
    EXPECT_EQ(DisplayOf(p), (Rect{0, 0, 0, 0}));
    p.SetVideoWindowProp(3, 4, 1, 2, 30, 40);
    EXPECT_EQ(DisplayOf(p), (Rect{0, 0, 0, 0})) << "storing the window recalculates nothing";
    p.WindowPosChanged();
    p.NotifyOwnerMessage(3, 0x200, 0, 0);
}

} // namespace
