// The QuickTime availability test and probe: the switches and versions, the toolbox's pairing,
// frame rates of fake movies, the copy check and the bounded names.
#include "engine/probe/qt_probe.h"
#include "platform/quicktime/quicktime_test_hooks.h"
#include "tests/platform/quicktime/movie_calls.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Runs the QuickTime availability test and CQTProbe against a fake toolbox whose settings, movies
// and user counts live in qttest and are shared by the tests. A test sets up that state, calls the
// probe and reads the counts back, so the fixture clears the state and the MWK_NO_QUICKTIME
// variable before and after it. Movies come from OpenFake while a probe is open, and the test that
// opened one must dispose of it.
class QtProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qttest::Reset();
        unsetenv("MWK_NO_QUICKTIME");
    }
    void TearDown() override
    {
        qttest::Reset();
        unsetenv("MWK_NO_QUICKTIME");
    }

    // A fake movie opened through the toolbox, as the converter opens it.
    Movie OpenFake(const qttest::FakeMovie& model)
    {
        // The file holds four placeholder bytes; the movie's content is the model registered under
        // the same path, so registration has to come before the open.
        const std::string path = dir.file("fake.mov");
        mwktest::writeFile(path, "fake", 4);
        qttest::SetFakeMovie(path, model);
        OSErr e = noErr;
        Movie movie = qtcalls::OpenMovie(path.c_str(), &e);
        EXPECT_EQ(e, noErr);
        return movie;
    }

    mwktest::TempDir dir;
};

TEST_F(QtProbe, AvailabilityFollowsTheSwitchAndTheVersion)
{
    // 0x05008000 is turned down and 0x05018000 accepted, so the lowest version that passes lies
    // above the first and no higher than the second.
    struct Case {
        bool switchedOff;
        int32_t version;
        int available;
    } cases[] = {{false, 0x05018000, 1},
                 {false, 0x07608000, 1},
                 {false, 0x05008000, 0},
                 {false, 0x04000000, 0},
                 {true, 0x07608000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.switchedOff << " " << std::hex << c.version);
        if (c.switchedOff)
            setenv("MWK_NO_QUICKTIME", "1", 1);
        else
            unsetenv("MWK_NO_QUICKTIME");
        qttest::SetGestaltVersion(c.version);
        EXPECT_EQ(IsQuickTimeAvailable(), c.available);
        EXPECT_EQ(qttest::QtmlUsers(), 0);
        CQTProbe probe;
        // Open heeds the switch but not the version: with 0x04000000 it still returns 0, although
        // IsQuickTimeAvailable has just said no.
        EXPECT_EQ(probe.Open(), c.switchedOff ? 7 : 0);
        EXPECT_EQ(probe.IsOpen(), !c.switchedOff);
    }
}

TEST_F(QtProbe, OpenAndCloseArePaired)
{
    {
        CQTProbe a, b;
        ASSERT_EQ(a.Open(), 0);
        ASSERT_EQ(a.Open(), 0); // closes first
        ASSERT_EQ(b.Open(), 0);
        // The second Open of a gave its first use back, so a and b together count 2 and not 3.
        EXPECT_EQ(qttest::QtmlUsers(), 2);
        EXPECT_EQ(qttest::MoviesUsers(), 2);
        EXPECT_EQ(IsQuickTimeAvailable(), 1);
        EXPECT_EQ(qttest::QtmlUsers(), 2);
        a.Close();
        // Closing twice must change nothing, or b's use would be taken away and the count would be
        // 0.
        a.Close();
        EXPECT_EQ(qttest::MoviesUsers(), 1);
    }
    // b was not closed by hand, so its destructor has to release it.
    EXPECT_EQ(qttest::QtmlUsers(), 0);
    EXPECT_EQ(qttest::MoviesUsers(), 0);
}

TEST_F(QtProbe, FrameRatesAndTheCopyCheck)
{
    CQTProbe probe;
    qttest::FakeTrack video;
    // 1200 units at 600 a second last 2 seconds, and 50 samples in 2 seconds make the 25.0
    // expected below.
    video.duration = 1200;
    video.samples = qttest::EvenSamples(50, 24);
    qttest::FakeTrack still = video;
    still.duration = 0;
    ASSERT_EQ(probe.Open(), 0);
    Movie movie = OpenFake({600, {video, still}});
    ASSERT_NE(movie, nullptr);
    EXPECT_DOUBLE_EQ(probe.GetFrameRate(movie, GetMovieIndTrack(movie, 1)), 25.0);
    EXPECT_EQ(probe.GetFrameRate(movie, GetMovieIndTrack(movie, 2)), 0.0); // no duration
    EXPECT_EQ(probe.GetFrameRate(movie, nullptr), 0.0);
    EXPECT_EQ(probe.CheckMovie(movie), 0);
    qttest::SetNotCopyable(true);
    EXPECT_EQ(probe.CheckMovie(movie), 1);
    qttest::SetNotCopyable(false);
    DisposeMovie(movie);
    movie = OpenFake({0, {video}});
    EXPECT_EQ(probe.GetFrameRate(movie, GetMovieIndTrack(movie, 1)), 0.0); // no time scale
    probe.Close();
    EXPECT_EQ(probe.CheckMovie(movie), 1);
    EXPECT_EQ(probe.GetFrameRate(movie, GetMovieIndTrack(movie, 1)), 0.0);
    // The movie outlived Close, so the toolbox is opened again before the movie is disposed of.
    ASSERT_EQ(probe.Open(), 0);
    DisposeMovie(movie);
    EXPECT_EQ(qttest::LiveMovies(), 0);
}

TEST_F(QtProbe, NamesAreBoundedAndTerminated)
{
    CQTProbe probe;
    char name[128];
    // Filled with a visible character, so that an empty name can only come from the call.
    std::memset(name, 'x', sizeof name);
    probe.GetSoundFormatName(QtFourCC('t', 'w', 'o', 's'), name, sizeof name);
    EXPECT_STREQ(name, ""); // not open: cleared
    std::memset(name, 'x', sizeof name);
    probe.GetVideoCodecName(QtFourCC('j', 'p', 'e', 'g'), name, sizeof name);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(probe.Open(), 0);
    probe.GetSoundFormatName(QtFourCC('t', 'w', 'o', 's'), name, sizeof name);
    EXPECT_STREQ(name, "16-bit Big Endian");
    probe.GetSoundFormatName(QtFourCC('z', 'z', 'z', 'z'), name, sizeof name);
    EXPECT_STREQ(name, ""); // unknown: empty
    probe.GetVideoCodecName(QtFourCC('j', 'p', 'e', 'g'), name, sizeof name);
    EXPECT_STREQ(name, "Photo - JPEG");
    probe.GetVideoCodecName(QtFourCC('z', 'z', 'z', 'z'), name, sizeof name);
    EXPECT_STREQ(name, "Photo - JPEG"); // unknown: as it was
    // Six bytes leave room for five characters and the terminator, hence "Photo" and "16-bi".
    char small[6];
    probe.GetVideoCodecName(QtFourCC('j', 'p', 'e', 'g'), small, sizeof small);
    EXPECT_STREQ(small, "Photo");
    probe.GetSoundFormatName(QtFourCC('t', 'w', 'o', 's'), small, sizeof small);
    EXPECT_STREQ(small, "16-bi");
}

} // namespace
