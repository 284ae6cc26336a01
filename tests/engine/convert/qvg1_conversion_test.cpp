// QVG1 (H.263 in AVI) sources through the standard converter: decoded by the engine's own
// decoder, preprocessed and coded again into QVM files.
#include "engine/api/cnv_api.h"
#include "engine/codecs/dshow_decoders.h"
#include "engine/codecs/video_codec.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/dshow_test_hooks.h"
#include "tests/platform/dshow/graph_view.h"
#include "tests/support/conversion_fixture.h"
#include "tests/support/ffmpeg_oracle.h"
#include "tests/support/qvm_extract.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

class Qvg1Conversion : public mwktest::ConversionTest
{
protected:
    // The program's 112 x 80 preset at 10 frames/s, IMA ADPCM audio, quantiser 6.
    Converted Convert(const std::string& src, const std::string& outName)
    {
        _ConvertParametersStruct p = PresetParams(2);
        p.quantizer = 6;
        return ConvertFile(src, p, outName);
    }

    // The QVM's video decoded by ffmpeg.
    std::vector<mwktest::YuvFrame> Decode(const std::string& qvm, int* w, int* hgt)
    {
        mwkQvmRdWr reader;
        EXPECT_EQ(reader.mwkOpenFile(qvm.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        const BITMAPINFOHEADER* v = reader.GetVideoFormat();
        *w = v ? v->biWidth : 0;
        *hgt = v ? std::abs(v->biHeight) : 0;
        reader.mwkCloseFile();
        const auto demux = mwktest::demuxQvm(mwktest::readFile(qvm));
        EXPECT_TRUE(demux.ok);
        return mwktest::ffmpegDecodeCli(demux.video, *w, *hgt).frames;
    }
};

// The QVG1 pictures of ffmpeg's stream converted, against the same pictures decoded by ffmpeg
// and handed over as RGB24: the two QVMs carry the same pictures but for the transforms'
// rounding and the two YUV-to-RGB conversions. A 4 frames/s source codes one layer, which
// ffmpeg decodes (it has no reference picture selection for the layered streams).
TEST_P(Qvg1Conversion, FfmpegQvg1AviMatchesFfmpegsOwnDecode)
{
    const std::string src =
        MakeClip("qvg1.avi", "-f lavfi -i testsrc=size=176x144:rate=4:duration=3 -f lavfi -i "
                             "sine=frequency=440:sample_rate=8000:duration=3 -c:v h263 -vtag QVG1 "
                             "-strict unofficial -q:v 3 -g 10 -c:a pcm_s16le -f avi");
    const std::string ref =
        MakeClip("ref.avi", "-c:v h263 -i " + mwktest::shellQuote(src) +
                                " -c:v rawvideo -pix_fmt bgr24 -c:a copy -f avi");
    const Converted ours = Convert(src, "ours.qvm");
    ASSERT_EQ(ours.result, 0);
    ASSERT_FALSE(ours.path.empty());
    const Converted theirs = Convert(ref, "theirs.qvm");
    ASSERT_EQ(theirs.result, 0);
    int w = 0, hh = 0, w2 = 0, h2 = 0;
    const auto a = Decode(ours.path, &w, &hh);
    const auto b = Decode(theirs.path, &w2, &h2);
    EXPECT_EQ(w, w2);
    EXPECT_EQ(hh, h2);
    ASSERT_EQ(a.size(), b.size()); // every planned frame coded in both
    ASSERT_EQ(a.size(), 12u);
    for (size_t i = 0; i < a.size(); ++i) {
        const mwktest::FrameDiff d = mwktest::compareFrames(a[i], b[i]);
        EXPECT_GT(d.plane[0].psnr, 30) << "picture " << i;
    }
}

TEST_P(Qvg1Conversion, AsymmetricSourceComesOutTheRightWayUp)
{
    const std::string src =
        MakeClip("half.avi", "-f lavfi -i color=white:size=176x144:rate=4:duration=2 -vf "
                             "drawbox=x=0:y=72:w=176:h=72:color=black:t=fill -c:v h263 -vtag QVG1 "
                             "-strict unofficial -f avi");
    const Converted c = Convert(src, "half.qvm");
    ASSERT_EQ(c.result, 0);
    int w = 0, hh = 0;
    const auto frames = Decode(c.path, &w, &hh);
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) {
        double top = 0, bottom = 0;
        for (int x = 0; x < w; ++x) {
            top += f.y[size_t(2) * w + x];
            bottom += f.y[size_t(hh - 3) * w + x];
        }
        EXPECT_GT(top / w, 200);
        EXPECT_LT(bottom / w, 50);
    }
}

// Our AVI writer around coded pictures: the layered stream of a QVM, 0-byte frames, and a
// stream larger than the header says.
class Qvg1OwnAvi : public Qvg1Conversion
{
protected:
    std::string WriteAvi(const std::string& name, int w, int hgt,
                         const std::vector<std::pair<uint32_t, Bytes>>& frames)
    {
        const std::string path = dir.file(name);
        BITMAPINFOHEADER bih{
            40, w, -hgt, 1, 24, mmioFOURCC('Q', 'V', 'G', '1'), uint32_t(w * hgt * 3), 0, 0, 0, 0};
        mwkAviRdWr out;
        out.mwkSetVideoFormat(&bih);
        out.mwkSetFrameRate(30.0);
        out.mwkSetVideoLength(frames.empty() ? 0 : frames.back().first + 1);
        EXPECT_EQ(out.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_WRITE), MEDIAFILE_OK);
        for (const auto& [index, bytes] : frames)
            EXPECT_EQ(out.mwkWriteVideoFrame(bytes.data(), uint32_t(bytes.size()), index, false),
                      MEDIAFILE_OK);
        EXPECT_EQ(out.mwkCloseFile(), MEDIAFILE_OK);
        return path;
    }
    // The coded frames of a QVM with their ticks.
    std::vector<std::pair<uint32_t, Bytes>> QvmFrames(const std::string& qvm)
    {
        std::vector<std::pair<uint32_t, Bytes>> frames;
        mwkQvmRdWr reader;
        EXPECT_EQ(reader.mwkOpenFile(qvm.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        Bytes buffer(1 << 20);
        for (;;) {
            uint32_t bytes = uint32_t(buffer.size()), index = 0;
            if (reader.mwkReadVideoFrame(buffer.data(), &bytes, &index) != MEDIAFILE_OK ||
                index == 0xFFFFFFFFu)
                break;
            frames.emplace_back(index, Bytes(buffer.begin(), buffer.begin() + bytes));
        }
        reader.mwkCloseFile();
        return frames;
    }

    struct Layered {
        int w = 0, h = 0;
        std::vector<std::pair<uint32_t, Bytes>> frames;
    };
    // A 3-layer stream of our encoder, from a conversion of a 160 x 120 clip at the program's
    // preset.
    Layered LayeredStream(const std::string& seconds)
    {
        Layered l;
        const std::string src =
            MakeClip("src.avi", "-f lavfi -i testsrc=size=160x120:rate=10:duration=" + seconds +
                                    " -c:v rawvideo -pix_fmt bgr24 -f avi");
        const Converted first = Convert(src, "layers.qvm");
        EXPECT_EQ(first.result, 0);
        if (first.result != 0) return l;
        mwkQvmRdWr reader;
        EXPECT_EQ(reader.mwkOpenFile(first.path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        EXPECT_EQ(reader.GetLayerRates().size(), 3u);
        l.w = reader.GetVideoFormat()->biWidth;
        l.h = std::abs(reader.GetVideoFormat()->biHeight);
        reader.mwkCloseFile();
        l.frames = QvmFrames(first.path);
        return l;
    }

    // A 0-byte frame behind every frame.
    static std::vector<std::pair<uint32_t, Bytes>>
    WithNullFrames(const std::vector<std::pair<uint32_t, Bytes>>& frames)
    {
        std::vector<std::pair<uint32_t, Bytes>> withNulls;
        for (const auto& f : frames) {
            withNulls.emplace_back(f.first * 2, f.second);
            withNulls.emplace_back(f.first * 2 + 1, Bytes{});
        }
        return withNulls;
    }
};

TEST_P(Qvg1OwnAvi, LayeredStreamNullFramesAndAStreamLargerThanItsHeader)
{
    const Layered stream = LayeredStream("3");
    const int w = stream.w, hgt = stream.h;
    const auto& frames = stream.frames;
    ASSERT_GE(frames.size(), 20u);

    const Converted layered = Convert(WriteAvi("layers.avi", w, hgt, frames), "again.qvm");
    EXPECT_EQ(layered.result, 0);

    // 0-byte frames between the pictures keep the picture.
    const Converted nulls =
        Convert(WriteAvi("nulls.avi", w, hgt, WithNullFrames(frames)), "nulls.qvm");
    EXPECT_EQ(nulls.result, 0);

    // A header smaller than the coded pictures: the conversion fails, nothing is overrun.
    const Converted larger = Convert(WriteAvi("larger.avi", w - 16, hgt - 16, frames), "x.qvm");
    EXPECT_EQ(larger.result, CNV_ERR_INTERNAL);
}

// The DirectShow stand-in decodes QVG1 through the engine's codec: its pictures are the
// standard road's, frame for frame (0-byte frames give none).
class Qvg1Graph : public Qvg1OwnAvi
{
protected:
    // The standard road: the AVI reader and the video codec holder, top row first.
    static std::vector<Bytes> StandardPictures(const std::string& avi)
    {
        std::vector<Bytes> pictures;
        mwkAviRdWr reader;
        EXPECT_EQ(reader.mwkOpenFile(avi.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
        CVideoCodec codec(nullptr);
        EXPECT_TRUE(codec.DecodeOpen(reader.GetVideoFormat()));
        EXPECT_TRUE(codec.DecodeBegin());
        const BITMAPINFOHEADER* out = codec.GetDecodeFormat();
        EXPECT_LT(out->biHeight, 0);
        uint8_t gap = 0;
        Bytes picture(codec.GetDecodeFrameSize(&gap)), frame(1 << 20);
        for (;;) {
            uint32_t bytes = uint32_t(frame.size()), index = 0;
            if (reader.mwkReadVideoFrame(frame.data(), &bytes, &index) != MEDIAFILE_OK ||
                index == 0xFFFFFFFFu)
                break;
            if (bytes == 0) continue;
            EXPECT_TRUE(codec.DecodeFrame(frame.data(), picture.data(), 0, 0, bytes));
            pictures.push_back(picture);
        }
        codec.DecodeEnd();
        codec.DecodeClose();
        reader.mwkCloseFile();
        return pictures;
    }

    // The pictures behind the graph's video decoder pin, rows packed.
    static std::vector<Bytes> GraphPictures(const std::string& avi, int* w, int* hgt)
    {
        RegisterDirectShowDecoders();
        std::vector<Bytes> pictures;
        // Made directly: whatever the installed switch says for the conversion road.
        IGraphBuilder* graph = dshowtest::MakeGraph();
        EXPECT_EQ(graph->RenderFile(avi.c_str(), nullptr), S_OK);
        IVideoFrameSource* source = dshowview::VideoSource(graph);
        EXPECT_NE(source, nullptr);
        if (source) {
            source->GetPictureSize(w, hgt);
            Bytes picture(size_t(*w) * *hgt * 3);
            REFERENCE_TIME start = 0, end = 0;
            while (source->ReadPicture(picture.data(), *w * 3, &start, &end) == S_OK)
                pictures.push_back(picture);
            source->Release();
        }
        graph->Release();
        return pictures;
    }

    void ExpectSame(const std::string& avi, int w, int hgt, size_t count)
    {
        int gw = 0, gh = 0;
        const std::vector<Bytes> graph = GraphPictures(avi, &gw, &gh);
        const std::vector<Bytes> standard = StandardPictures(avi);
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, hgt);
        ASSERT_EQ(graph.size(), count);
        ASSERT_EQ(standard.size(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_TRUE(graph[i] == standard[i]) << "picture " << i;
    }
};

TEST_P(Qvg1Graph, FfmpegsQvg1AndOurLayeredStreamDecodeAsTheStandardRoad)
{
    ExpectSame(MakeClip("ffmpeg.avi",
                        "-f lavfi -i testsrc=size=176x144:rate=10:duration=1 -c:v h263 "
                        "-vtag QVG1 -strict unofficial -q:v 3 -g 5 -f avi"),
               176, 144, 10);

    const Layered stream = LayeredStream("2");
    ASSERT_FALSE(stream.frames.empty());
    size_t coded = 0;
    for (const auto& f : stream.frames) coded += !f.second.empty();
    ExpectSame(WriteAvi("layers.avi", stream.w, stream.h, WithNullFrames(stream.frames)), stream.w,
               stream.h, coded);
}

INSTANTIATE_TEST_SUITE_P(, Qvg1Conversion, mwktest::Roads({mwktest::ConversionRoad::Standard}),
                         mwktest::roadName);
INSTANTIATE_TEST_SUITE_P(, Qvg1OwnAvi, mwktest::Roads({mwktest::ConversionRoad::Standard}),
                         mwktest::roadName);
INSTANTIATE_TEST_SUITE_P(, Qvg1Graph, mwktest::Roads({mwktest::ConversionRoad::Standard}),
                         mwktest::roadName);

} // namespace
