// The MPEG-4 intra peek over ffmpeg's chunks: an I-VOP chunk carries the configuration, user
// data and a GOV (more than 54 bytes) before its VOP header.
#include "codec/decoder/api/decoder_instance.h"

#include "tests/support/m4v_streams.h"

#include <gtest/gtest.h>

namespace
{

TEST(M4IntraPeek, SeesThroughTheHeadersOfEveryIntraChunk)
{
    mwktest::TempDir dir;
    mwktest::M4vStreamSpec spec;
    spec.frames = 14;
    const auto stream = mwktest::makeFfmpegM4v(spec, dir);
    ASSERT_FALSE(stream.empty());
    // Chunks: each VOP with the headers in front of it.
    std::vector<size_t> starts{0};
    const auto codes = mwktest::m4vStartCodes(stream);
    for (size_t i = 0; i + 1 < codes.size(); ++i)
        if (codes[i].code == 0xB6) starts.push_back(codes[i + 1].offset);
    starts.push_back(stream.size());
    ASSERT_EQ(starts.size(), size_t(spec.frames + 1));
    for (int v = 0; v < spec.frames; ++v) {
        const uint8_t* chunk = stream.data() + starts[size_t(v)];
        const uint32_t length = uint32_t(starts[size_t(v) + 1] - starts[size_t(v)]);
        const int intra = v % 12 == 0;
        EXPECT_EQ(instPeekM4Intra(chunk, length), intra) << v;
        if (intra) {
            EXPECT_GT(length, 54u);
            // Never past the length: the same chunk cut before its VOP header is no intra.
            uint32_t vopAt = 0;
            for (const auto& c : codes)
                if (c.code == 0xB6 && c.offset >= starts[size_t(v)]) {
                    vopAt = uint32_t(c.offset - starts[size_t(v)]);
                    break;
                }
            EXPECT_GE(vopAt, 54u);
            EXPECT_EQ(instPeekM4Intra(chunk, vopAt + 4), 0);
            EXPECT_EQ(instPeekM4Intra(chunk, vopAt + 5), 1);
        }
    }
    // The end code or a start code of another kind stops the peek.
    const uint8_t end[] = {0, 0, 1, 0xB1, 0, 0, 1, 0xB6, 0x00};
    EXPECT_EQ(instPeekM4Intra(end, sizeof end), 0);
}

} // namespace
