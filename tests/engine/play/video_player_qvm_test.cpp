// The video player on QVM files: QVG1 pictures decoded by the engine's own codec.
#include "engine/play/video_player_ex.h"

#include "engine/media/mwk_qvm_rd_wr.h"
#include "platform/win/mm_timer.h"
#include "tests/engine/media/qvm_test_util.h"
#include "tests/engine/play/video_player_test_util.h"
#include "tests/support/coded_streams.h"

#include <gtest/gtest.h>

using namespace playtest;
using qvmtest::Bytes;

namespace
{

class VideoPlayerQvmTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        window.SetWindowRect({0, 0, 176, 144});
    }

    void CloseReaders() override { qvm.mwkCloseFile(); }

    // `frames` intra QCIF pictures of the level clip, coded by ffmpeg's H.263 encoder.
    std::vector<Bytes> LevelPictures(int frames)
    {
        const std::string path = dir.file("levels.263");
        mwktest::runFfmpeg(LevelsSource(176, 144, 10) + " -frames:v " + std::to_string(frames) +
                           " -c:v h263 -g 1 -q:v 2 -f h263 " + mwktest::shellQuote(path));
        return mwktest::splitH263Pictures(mwktest::readFile(path));
    }

    // A QVM of the pictures, as our writer makes it.
    std::string WriteQvm(const std::vector<Bytes>& pictures, uint32_t durationMs)
    {
        writer.video(176, 144, 29.97); // the picture clock: frames are numbered by TR
        double rates[] = {10.0};
        _QvmVideoOptionsStruct options{rates, 1, 1.0 / 300, 0, 0, 0};
        writer.qvm.SetVideoOptions(&options);
        writer.qvm.mwkSetDuration(durationMs);
        EXPECT_EQ(writer.open("clip.qvm"), MEDIAFILE_OK);
        for (const Bytes& p : pictures)
            EXPECT_EQ(writer.qvm.mwkWriteVideoFrame(p.data(), uint32_t(p.size()), 0, false),
                      MEDIAFILE_OK);
        EXPECT_EQ(writer.qvm.mwkCloseFile(), MEDIAFILE_OK);
        return writer.path;
    }

    BOOL Open(const std::string& path)
    {
        EXPECT_EQ(qvm.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        // The frame numbers (sums of temporal references) the pictures are read with.
        indices.clear();
        std::vector<uint8_t> buffer(1 << 16);
        for (;;) {
            uint32_t bytes = uint32_t(buffer.size()), index = 0;
            qvm.mwkReadVideoFrame(buffer.data(), &bytes, &index);
            if (index == 0xFFFFFFFFu) break;
            if (bytes) indices.push_back(index);
        }
        qvm.mwkRewind();
        player = std::make_unique<CVideoPlayerEx>(&qvm, nullptr);
        mwkgdi::StartBlitLog(window.hwnd(), true);
        return player->Open(window.hwnd(), 0, 0, 176, 144, FALSE, nullptr, done);
    }

    // Plays to the end and checks the frames shown after frame 0, in time.
    void ExpectPlays(const std::vector<int>& frames)
    {
        mwkgdi::StartBlitLog(window.hwnd(), true);
        const DWORD start = timeGetTime();
        player->Play(FALSE);
        ASSERT_EQ(WaitForSingleObject(done, kWatchdogMs), WAIT_OBJECT_0);
        const std::vector<Shown> shown = ShownFrames(window.hwnd());
        std::vector<int> got;
        std::vector<int> errors;
        for (const Shown& s : shown) {
            got.push_back(s.frame);
            EXPECT_NEAR(s.level, Level(s.frame), 3);
            if (s.frame > 0 && size_t(s.frame) < indices.size())
                errors.push_back(int(s.time - start) -
                                 int(qvm.FrameToTime(indices[size_t(s.frame)])));
        }
        EXPECT_EQ(got, frames);
        ExpectInTime(Measure(errors));
    }

    qvmtest::Writer writer;
    mwkQvmRdWr qvm{nullptr};
    std::vector<uint32_t> indices;
};

TEST_F(VideoPlayerQvmTest, PlaysQvgOnePicturesOnceEachInTime)
{
    ASSERT_TRUE(Open(WriteQvm(LevelPictures(8), 800)));
    ExpectPlays({1, 2, 3, 4, 5, 6, 7, 0});
}

TEST_F(VideoPlayerQvmTest, APictureThatFailsToDecodeHoldsTheOneBefore)
{
    std::vector<Bytes> pictures = LevelPictures(8);
    ASSERT_EQ(pictures.size(), 8u);
    // A forbidden source format in picture 3's header: the decoder refuses the picture.
    pictures[3][4] &= uint8_t(~0x1C);
    ASSERT_TRUE(Open(WriteQvm(pictures, 800)));
    ExpectPlays({1, 2, 4, 5, 6, 7, 0});
}

TEST_F(VideoPlayerQvmTest, AHeaderWithoutAPictureSizePlays)
{
    // The same packets behind a header whose video block has no options: QCIF, bottom-up by
    // the header, no image size.
    const Bytes written = mwktest::readFile(WriteQvm(LevelPictures(6), 600));
    const uint32_t headerLength = uint32_t(written[8]) << 24 | uint32_t(written[9]) << 16 |
                                  uint32_t(written[10]) << 8 | written[11];
    Bytes file = qvmtest::header(qvmtest::videoBlock({}), {});
    file.insert(file.end(), written.begin() + headerLength, written.end());
    const std::string path = dir.file("l0.qvm");
    mwktest::writeFile(path, file);
    ASSERT_TRUE(Open(path));
    ASSERT_NE(qvm.GetVideoFormat(), nullptr);
    EXPECT_EQ(qvm.GetVideoFormat()->biSizeImage, 0u);
    mwkgdi::StartBlitLog(window.hwnd(), true);
    player->Play(FALSE);
    // Its duration is the header's own 1234 ms: the six frames, then the end.
    ASSERT_EQ(WaitForSingleObject(done, kWatchdogMs), WAIT_OBJECT_0);
    std::vector<int> got;
    for (const Shown& s : ShownFrames(window.hwnd())) got.push_back(s.frame);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 0}));
}

TEST_F(VideoPlayerQvmTest, AVideoHeaderWithoutPacketsDoesNotOpen)
{
    const std::string path = dir.file("empty.qvm");
    mwktest::writeFile(path, qvmtest::header(qvmtest::videoBlock({}), {}));
    EXPECT_FALSE(Open(path));
    EXPECT_TRUE(window.Surface().pixels.empty());
}

} // namespace
