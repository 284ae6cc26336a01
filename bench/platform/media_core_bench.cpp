// The FFmpeg core's picture conversion: a decoded 640 x 480 frame into B, G, R rows, as they
// stand and turned a quarter (clips shot upright on a phone), and the 4:4:4 path of our own in its
// widest form and in the narrower ones that processors without AVX2 take.

#include "platform/media_core/media_core_test_hooks.h"
#include "platform/media_core/picture_converter.h"

#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace
{

AVFrame* MakeFrame(AVPixelFormat format, int w, int h)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0) return f;
    for (int p = 0; p < 3; ++p) {
        const int rows = p && format == AV_PIX_FMT_YUV420P ? h / 2 : h;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < f->linesize[p]; ++x)
                f->data[p][y * f->linesize[p] + x] = uint8_t(x * 7 + y * 3 + p * 50);
    }
    return f;
}

void Convert(benchmark::State& state, AVPixelFormat format, int turns,
             mcore::Yuv444Form form = mcore::Yuv444Form::Best)
{
    if (mcore::UseYuv444Form(form) != form && form != mcore::Yuv444Form::Best) {
        state.SkipWithError("this processor lacks the form");
        return;
    }
    const int w = 640, h = 480;
    AVFrame* frame = MakeFrame(format, w, h);
    const int ow = turns & 1 ? h : w, oh = turns & 1 ? w : h;
    const mcore::PictureLayout layout{ow, oh, ptrdiff_t(mcore::DibStride(ow)), true, turns};
    std::vector<uint8_t> out(mcore::DibStride(ow) * size_t(oh));
    mcore::PictureConverter converter;
    for (auto _ : state) {
        if (!converter.Convert(frame, out.data(), layout)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    av_frame_free(&frame);
    mcore::UseYuv444Form(mcore::Yuv444Form::Best);
}

void BM_Yuv420Upright(benchmark::State& s)
{
    Convert(s, AV_PIX_FMT_YUV420P, 0);
}
void BM_Yuv420QuarterTurn(benchmark::State& s)
{
    Convert(s, AV_PIX_FMT_YUV420P, 1);
}
void BM_Yuv444Upright(benchmark::State& s)
{
    Convert(s, AV_PIX_FMT_YUV444P, 0);
}
void BM_Yuv444UprightAvx2(benchmark::State& s)
{
    Convert(s, AV_PIX_FMT_YUV444P, 0, mcore::Yuv444Form::Avx2);
}
void BM_Yuv444UprightSse2(benchmark::State& s)
{
    Convert(s, AV_PIX_FMT_YUV444P, 0, mcore::Yuv444Form::Sse2);
}
void BM_Yuv444UprightPlain(benchmark::State& s)
{
    Convert(s, AV_PIX_FMT_YUV444P, 0, mcore::Yuv444Form::Plain);
}

BENCHMARK(BM_Yuv420Upright);
BENCHMARK(BM_Yuv420QuarterTurn);
BENCHMARK(BM_Yuv444Upright);
BENCHMARK(BM_Yuv444UprightAvx2);
BENCHMARK(BM_Yuv444UprightSse2);
BENCHMARK(BM_Yuv444UprightPlain);

} // namespace

BENCHMARK_MAIN();
