// FFmpeg's log lines once the stand-ins have taken logging over: in the sink, not on stderr,
// unless MWK_FFMPEG_LOG=1 asks for them there.
#include "platform/avlog/avlog.h"
#include "platform/icm/icm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

std::vector<std::string> g_lines;

void Keep(const char* line)
{
    g_lines.push_back(line);
}

TEST(AvLog, FfmpegLinesReachTheSinkAndStderrOnlyWhenAsked)
{
    // Opening a decompressor is enough: no caller of FFmpeg has to ask for it.
    HIC hic = ICOpen(ICTYPE_VIDEO, mwkFourCC('M', 'J', 'P', 'G'), ICMODE_FASTDECOMPRESS);
    ASSERT_NE(hic, nullptr);
    ICClose(hic);
    unsetenv("MWK_FFMPEG_LOG");
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "unseen %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    avlog::SetFfmpegLogSink(Keep);
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_WARNING, "Multiple frames in a packet.\n");
    av_log(nullptr, AV_LOG_DEBUG, "below the level\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_lines, std::vector<std::string>{"Multiple frames in a packet.\n"});

    setenv("MWK_FFMPEG_LOG", "1", 1);
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "asked for\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "asked for\n");
    unsetenv("MWK_FFMPEG_LOG");
    avlog::SetFfmpegLogSink(nullptr);
    EXPECT_EQ(g_lines.size(), 2u);
}

} // namespace
