// The picture converter at every narrow width: libswscale's whole-group stores must land in the
// scratch picture, never past it (the canary would count them). 4:4:4 YUV by the vector forms, byte
// for byte the plain form's, for every colour and at the widths around their steps.
#include "platform/avguard/guard_test_hooks.h"
#include "platform/media_core/media_core_test_hooks.h"
#include "platform/media_core/picture_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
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

// A 4:4:4 frame of the format, its planes filled by fill(plane, x, y).
template <class Fill> AVFrame* Yuv444Frame(int format, int width, int height, Fill fill)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) != 0) {
        av_frame_free(&f);
        return nullptr;
    }
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) f->data[p][y * f->linesize[p] + x] = fill(p, x, y);
    return f;
}

// The frame into BGR rows by each vector form and by the plain form, byte for byte, in rows
// padded past their 4-byte alignment by bytes that no form may touch.
void ExpectFormsAlike(const AVFrame* f, bool topDown)
{
    const size_t rowBytes = size_t(f->width) * 3, stride = mcore::DibStride(f->width) + 5;
    const mcore::PictureLayout layout{f->width, f->height, ptrdiff_t(stride), topDown, 0};
    mcore::PictureConverter converter;
    auto convert = [&](mcore::Yuv444Form form, std::vector<uint8_t>& out) {
        out.assign(stride * size_t(f->height), 0xA5);
        const bool taken = mcore::UseYuv444Form(form) == form;
        const bool converted = converter.Convert(f, out.data(), layout);
        mcore::UseYuv444Form(mcore::Yuv444Form::Best);
        return taken && converted;
    };
    std::vector<uint8_t> plain, vector;
    ASSERT_TRUE(convert(mcore::Yuv444Form::Plain, plain));
    for (const auto form :
         {mcore::Yuv444Form::Sse2, mcore::Yuv444Form::Avx2, mcore::Yuv444Form::Avx512}) {
        SCOPED_TRACE(form == mcore::Yuv444Form::Sse2   ? "sse2"
                     : form == mcore::Yuv444Form::Avx2 ? "avx2"
                                                       : "avx512");
        // AVX-512 is the one form many processors that run this lack.
        if (form == mcore::Yuv444Form::Avx512) {
            const bool here = mcore::UseYuv444Form(form) == form;
            mcore::UseYuv444Form(mcore::Yuv444Form::Best);
            if (!here) continue;
        }
        ASSERT_TRUE(convert(form, vector)) << "this processor lacks the form";
        for (size_t i = 0; i < vector.size(); ++i)
            if (vector[i] != plain[i] || (i % stride >= rowBytes && vector[i] != 0xA5)) {
                ADD_FAILURE() << "byte " << i % stride << " of row " << i / stride << ": "
                              << int(vector[i]) << " against " << int(plain[i]);
                return;
            }
    }
}

TEST(PictureConverter, Yuv444EveryColourAsThePlainFormGivesIt)
{
    // Y along the rows, U down the picture, V from picture to picture; limited and full range.
    for (const int format : {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P}) {
        SCOPED_TRACE(format);
        for (int v = 0; v < 256; ++v) {
            AVFrame* f = Yuv444Frame(format, 256, 256, [v](int p, int x, int y) {
                return uint8_t(p == 0 ? x : p == 1 ? y : v);
            });
            ASSERT_NE(f, nullptr);
            ExpectFormsAlike(f, v % 2 == 0);
            av_frame_free(&f);
            if (HasFailure()) return;
        }
    }
}

TEST(PictureConverter, Yuv444RandomPicturesAtEveryWidthAroundTheVectorSteps)
{
    std::vector<int> widths;
    for (int width = 1; width <= 41; ++width) widths.push_back(width);
    widths.insert(widths.end(), {63, 64, 65, 639, 640, 641});
    std::mt19937 rng(444);
    for (const int width : widths) {
        for (const int height : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " height " << height);
            AVFrame* f = Yuv444Frame(height == 1 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUVJ444P, width,
                                     height, [&rng](int, int, int) { return uint8_t(rng()); });
            ASSERT_NE(f, nullptr);
            ExpectFormsAlike(f, height == 1);
            av_frame_free(&f);
        }
    }
}

// Packed B, G, R frames, stored top-down and bottom-up (a negative stride, as raw video decoders
// give them) with padded rows, into both row orders at every small width: libswscale's own
// conversion of the frame gives the same rows, and the padding of the caller's rows is untouched.
TEST(PictureConverter, PackedBgrAsLibswscaleGivesIt)
{
    std::mt19937 random(7);
    for (const int width : {1, 2, 3, 5, 8, 37, 64}) {
        for (const int height : {1, 3}) {
            for (const bool bottomUp : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << width << "x" << height << " bottom-up " << bottomUp);
                AVFrame* f = av_frame_alloc();
                f->format = AV_PIX_FMT_BGR24;
                f->width = width;
                f->height = height;
                ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < f->linesize[0]; ++x)
                        f->data[0][y * f->linesize[0] + x] = uint8_t(random());
                if (bottomUp) {
                    f->data[0] += ptrdiff_t(height - 1) * f->linesize[0];
                    f->linesize[0] = -f->linesize[0];
                }
                // libswscale's rows, top-down.
                const int rowBytes = width * 3;
                std::vector<uint8_t> expected(size_t(rowBytes + 64) * size_t(height));
                SwsContext* sws =
                    sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_BGR24,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
                ASSERT_NE(sws, nullptr);
                uint8_t* planes[4] = {expected.data(), nullptr, nullptr, nullptr};
                int strides[4] = {rowBytes + 64, 0, 0, 0};
                EXPECT_EQ(sws_scale(sws, f->data, f->linesize, 0, height, planes, strides), height);
                sws_freeContext(sws);
                for (const bool topDown : {true, false}) {
                    const size_t stride = mcore::DibStride(width);
                    std::vector<uint8_t> out(stride * size_t(height), 0xA5);
                    mcore::PictureConverter converter;
                    ASSERT_TRUE(converter.Convert(f, out.data(),
                                                  {width, height, ptrdiff_t(stride), topDown, 0}));
                    for (int y = 0; y < height; ++y) {
                        const uint8_t* row = out.data() + (topDown ? y : height - 1 - y) * stride;
                        EXPECT_EQ(std::memcmp(row, expected.data() + y * (rowBytes + 64),
                                              size_t(rowBytes)),
                                  0)
                            << "row " << y;
                        for (size_t x = size_t(rowBytes); x < stride; ++x) EXPECT_EQ(row[x], 0xA5);
                    }
                }
                if (bottomUp) {
                    f->linesize[0] = -f->linesize[0];
                    f->data[0] -= ptrdiff_t(height - 1) * f->linesize[0];
                }
                av_frame_free(&f);
            }
        }
    }
}

} // namespace
