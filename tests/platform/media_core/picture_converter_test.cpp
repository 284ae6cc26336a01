// The picture converter at every narrow width: libswscale's whole-group stores must land in the
// scratch picture, never past it (the canary would count them).
#include "platform/avguard/guard_test_hooks.h"
#include "platform/media_core/picture_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace
{

TEST(PictureConverter, NarrowAndOddWidthsStayInsideTheScratch)
{
    const uint64_t faults = avguard::CanaryFaults();
    for (const int format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_NV12}) {
        for (int width = 2; width <= 72; width += 2) {
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << width);
            AVFrame* f = av_frame_alloc();
            f->format = format;
            f->width = width;
            f->height = 6;
            ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
            const int chromaRows = format == AV_PIX_FMT_YUV422P ? 6 : 3;
            for (int p = 0; p < 3 && f->data[p]; ++p)
                std::memset(f->data[p], 40 + 50 * p, size_t(f->linesize[p]) * (p ? chromaRows : 6));
            mcore::PictureConverter converter;
            const size_t stride = mcore::DibStride(width);
            std::vector<uint8_t> out(stride * 6);
            EXPECT_TRUE(converter.Convert(f, out.data(), {width, 6, ptrdiff_t(stride), true, 0}));
            av_frame_free(&f);
        }
    }
    EXPECT_EQ(avguard::CanaryFaults(), faults);
}

// 4:4:4 pictures go straight to BGR by BT.601 in 16.16 fixed point, eight pixels at a time and
// the rest one by one: every pixel as the formula gives it, in both ranges, at widths around the
// groups of eight, on random pictures and on the extremes of every plane.
TEST(PictureConverter, Yuv444IsTheFixedPointFormulaAtEveryWidth)
{
    struct Range {
        AVPixelFormat format;
        int32_t yGain, yBase, vr, ug, vg, ub;
    } ranges[] = {{AV_PIX_FMT_YUVJ444P, 65536, 0, 91881, 22554, 46802, 116130},
                  {AV_PIX_FMT_YUV444P, 76309, 16, 104597, 25675, 53279, 132201}};
    std::mt19937 rng(7);
    for (const Range& range : ranges) {
        for (int width = 1; width <= 35; ++width) {
            SCOPED_TRACE(testing::Message() << "format " << range.format << " width " << width);
            constexpr int kRows = 9;
            AVFrame* f = av_frame_alloc();
            f->format = range.format;
            f->width = width;
            f->height = kRows;
            ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < kRows; ++y)
                    for (int x = 0; x < width; ++x) {
                        // The first rows hold the planes' extremes in every combination.
                        const int corner = (y * width + x) % 8;
                        f->data[p][y * f->linesize[p] + x] =
                            y < 2 ? ((corner >> p) & 1 ? 255 : 0) : uint8_t(rng());
                    }
            const size_t stride = mcore::DibStride(width);
            std::vector<uint8_t> out(stride * kRows);
            mcore::PictureConverter converter;
            ASSERT_TRUE(
                converter.Convert(f, out.data(), {width, kRows, ptrdiff_t(stride), false, 0}));
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < width; ++x) {
                    const int32_t l =
                        (f->data[0][y * f->linesize[0] + x] - range.yBase) * range.yGain + 32768;
                    const int32_t u = f->data[1][y * f->linesize[1] + x] - 128;
                    const int32_t v = f->data[2][y * f->linesize[2] + x] - 128;
                    const uint8_t* d = out.data() + (kRows - 1 - y) * stride + x * 3;
                    ASSERT_EQ(d[0], std::clamp((l + range.ub * u) >> 16, 0, 255)) << x << "," << y;
                    ASSERT_EQ(d[1], std::clamp((l - range.ug * u - range.vg * v) >> 16, 0, 255))
                        << x << "," << y;
                    ASSERT_EQ(d[2], std::clamp((l + range.vr * v) >> 16, 0, 255)) << x << "," << y;
                }
            av_frame_free(&f);
        }
    }
}

} // namespace
