// The picture converter at every narrow width: libswscale's whole-group stores must land in the
// scratch picture, never past it (the canary would count them).
#include "platform/avguard/guard_test_hooks.h"
#include "platform/media_core/picture_converter.h"

#include <gtest/gtest.h>

#include <cstring>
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

} // namespace
