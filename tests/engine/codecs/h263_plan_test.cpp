// The H.263 adapter's frame plan and layer choice, from the source frame times.
#include "engine/codecs/h263_codec.h"
#include "engine/proc/picture_buffer.h"
#include "engine/util/temp_file_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

std::FILE* FrameTimes(double fps, uint32_t frames)
{
    std::FILE* f = std::tmpfile();
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t ms = uint32_t(std::trunc(i * 1000.0 / fps + 0.5));
        const uint8_t b[4] = {uint8_t(ms), uint8_t(ms >> 8), uint8_t(ms >> 16), uint8_t(ms >> 24)};
        std::fwrite(b, 1, 4, f);
    }
    std::fflush(f);
    return f;
}

struct PlanCase {
    double sourceFps;
    uint32_t frames;
    double setting;
    uint32_t layers;
    uint32_t firstTicks[6];
    // The source frame nearest to each tick's time, the later of two equally near ones.
    uint32_t firstFrames[6];
};

TEST(H263Plan, LayersAndTicksFollowTheSourceAndTheSetting)
{
    const PlanCase cases[] = {
        // 25 fps at the 10 fps preset: three layers, a picture every 3 ticks.
        // Ticks 3 and 9 (100 and 300 ms) lie halfway between two frames 40 ms apart.
        {25.0, 250, 10.0, 3, {0, 3, 6, 9, 12, 15}, {0, 3, 5, 8, 10, 13}},
        // 5 fps at 7.5 fps: two layers (5 > 3.75 - 0.1), steps of 2d = 8 ticks.
        {5.0, 50, 7.5, 2, {0, 8, 16, 24, 32, 40}, {0, 1, 3, 4, 5, 7}},
        // At most 4.9 fps at 10 fps: one layer, every source frame at its own time.
        {4.0, 40, 10.0, 1, {0, 8, 15, 23, 30, 38}, {0, 1, 2, 3, 4, 5}},
        {2.0, 20, 10.0, 1, {0, 15, 30, 45, 60, 75}, {0, 1, 2, 3, 4, 5}},
        // 12.5 fps at 7.5 fps: three layers.
        {12.5, 100, 7.5, 3, {0, 4, 8, 12, 16, 20}, {0, 2, 3, 5, 7, 8}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceFps << " fps at " << c.setting);
        CTempFileManager temp;
        CH263Codec codec(&temp);
        _VideoEncSettingsStruct s{10, c.setting, 0, 10};
        std::FILE* times = FrameTimes(c.sourceFps, c.frames);
        ASSERT_TRUE(codec.Plan(c.sourceFps, 0, &s, times));
        EXPECT_EQ(codec.GetLayerCount(), c.layers);
        const auto plan = codec.ReadPlan();
        ASSERT_GE(plan.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(plan[i].tick, c.firstTicks[i]) << i;
            EXPECT_EQ(plan[i].frame, c.firstFrames[i]) << i;
        }
        // Frames strictly increase and stay in the clip, but for the layered plan's end record.
        const size_t body = c.layers >= 2 ? plan.size() - 1 : plan.size();
        for (size_t i = 1; i < body; ++i) {
            EXPECT_GT(plan[i].frame, plan[i - 1].frame);
            EXPECT_GT(plan[i].tick, plan[i - 1].tick);
            EXPECT_LT(plan[i].frame, c.frames);
        }
        if (c.layers >= 2) {
            EXPECT_EQ(plan.back().frame, c.frames + 5);
        }
        double rates[3] = {};
        uint32_t count = 0;
        double intra = -1;
        codec.GetTemporalLayerRates(rates, &count, &intra);
        EXPECT_EQ(count, c.layers);
        const uint32_t d = uint32_t(30 / c.setting + 0.5);
        EXPECT_DOUBLE_EQ(rates[0], 30.0 / codec.GetDivisors()[c.layers - 1]);
        EXPECT_EQ(codec.GetDivisors()[2], d);
        EXPECT_DOUBLE_EQ(intra, 1.0 / 300);
        uint32_t frame = 1, tick = 1;
        codec.GetNextFrameTimes(&frame, &tick);
        EXPECT_EQ(frame, 0u);
        EXPECT_EQ(tick, 0u);
        std::fclose(times);
    }
}

// The whole plan through the encoder: every planned picture in the clip is coded; a record past
// the last source frame and the end record code nothing (0 bytes, not intra) and still succeed;
// after them nothing is left to plan.
TEST(H263Plan, EndRecordCodesNothing)
{
    CTempFileManager temp;
    CH263Codec codec(&temp);
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = 48;
    format.biHeight = 32;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biSizeImage = 48 * 32 * 3;
    _VideoEncSettingsStruct s{10, 10.0, 0, 10};
    std::FILE* times = FrameTimes(25.0, 20);
    ASSERT_TRUE(codec.EncodeOpen(&format, 25.0, 0, &s, times));
    const auto plan = codec.ReadPlan();
    ASSERT_GE(plan.size(), 2u);
    EXPECT_EQ(plan.back().frame, 25u); // frame count + 5
    CPictureBuffer picture(48, 32, nullptr, 0, CPictureBuffer::YUV420);
    ASSERT_NE(picture.Pixels(), nullptr);
    std::memset(picture.Pixels(), 0x80, picture.ByteSize());
    std::vector<uint8_t> coded(codec.GetCodedBufferSize());
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        uint32_t frame = 0, tick = 0;
        codec.GetNextFrameTimes(&frame, &tick);
        EXPECT_EQ(frame, plan[i].frame);
        EXPECT_EQ(tick, plan[i].tick);
        uint32_t bytes = 99, intra = 99;
        ASSERT_TRUE(codec.EncodeFrame(&picture, coded.data(), tick, &bytes, &intra));
        // The last source frame is at 760 ms, tick 22.8.
        if (i + 1 < plan.size() && plan[i].tick <= 22) {
            EXPECT_GT(bytes, 0u);
        } else {
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(intra, 0u);
        }
    }
    uint32_t frame = 0, tick = 0;
    codec.GetNextFrameTimes(&frame, &tick);
    EXPECT_EQ(frame, 0xFFFFFFFFu);
    EXPECT_TRUE(codec.EncodeClose());
    std::fclose(times);
}

TEST(H263Plan, RefusesRatesItCannotUseAndKeepsIntraPeriodZero)
{
    CTempFileManager temp;
    std::FILE* times = FrameTimes(25, 50);
    for (const double bad : {0.0, -5.0, std::nan(""), double(INFINITY)}) {
        CH263Codec codec(&temp);
        _VideoEncSettingsStruct s{10, bad, 0, 10};
        EXPECT_FALSE(codec.Plan(25, 0, &s, times)) << bad;
    }
    // A rate above the clock is coded at the clock's rate.
    CH263Codec fast(&temp);
    _VideoEncSettingsStruct s{10, 120.0, 0, 0};
    ASSERT_TRUE(fast.Plan(25, 0, &s, times));
    EXPECT_EQ(fast.GetDivisors()[2], 1u);
    double intra = -1;
    fast.GetTemporalLayerRates(nullptr, nullptr, &intra);
    EXPECT_EQ(intra, 0.0); // no forced intra pictures, not 1/0
    std::fclose(times);
    // An empty frame-times file plans nothing.
    std::FILE* empty = std::tmpfile();
    CH263Codec none(&temp);
    _VideoEncSettingsStruct ok{10, 10.0, 0, 10};
    EXPECT_FALSE(none.Plan(25, 0, &ok, empty));
    std::fclose(empty);
}

TEST(H263Plan, PictureFormatsAndBufferSize)
{
    EXPECT_EQ(CH263Codec::PictureFormatFor(128, 96), 1u);
    EXPECT_EQ(CH263Codec::PictureFormatFor(176, 144), 2u);
    EXPECT_EQ(CH263Codec::PictureFormatFor(352, 288), 3u);
    EXPECT_EQ(CH263Codec::PictureFormatFor(116, 96), 6u);
    EXPECT_EQ(CH263Codec::PictureFormatFor(112, 80), 6u);
    // Every coefficient of every block an escape still fits.
    EXPECT_GE(CH263Codec::WorstCaseCodedBytes(112, 80), 7u * 5 * 6 * 64 * 33 / 8);
}

} // namespace
