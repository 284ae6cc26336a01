// The decoder's temporal levels on our encoder's 3-layer streams (reference picture selection
// keeps each layer's prediction inside the layers below it).
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/h263/h263_picture_header.h"
#include "codec/encoder/enc_api.h"
#include "codec/encoder/enc_context.h"
#include "tests/codec/decoder/recording_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{

constexpr int kW = 112, kH = 80;

// One coded picture with what is needed to judge its decoding. A layer of -1 means that no layer
// message could be read.
struct Coded {
    std::vector<uint8_t> bytes;
    int layer; // from the picture's own layer message
    bool intra;
    std::vector<uint8_t> recon; // the encoder's reconstruction: Y, then U, then V
};

// 30 pictures at ticks 3i of the 1/30 s clock, layers every 12, 6 and 3 ticks.
std::vector<Coded> layeredStream()
{
    EncContext* e = encOpen(0);
    // The function returns a value, so the fatal ASSERT macros cannot be used here; a failed open
    // is reported and gives an empty stream, which the test's size check then rejects.
    EXPECT_NE(e, nullptr);
    if (!e) return {};
    encSetSourceFrameRate(e, 30.0f);
    encSetIntraQuantizer(e, 8);
    encSetInterQuantizer(e, 8);
    encSetGobHeaderInterval(e, 0);
    EXPECT_TRUE(encSetPictureFormat(e, 6, kW, kH));
    encSetSceneChangeDetection(e, 0);
    const uint8_t options[6] = {0, 0, 0, 0, 1, 0};
    encSetOptions(e, options);
    // With ticks 3i, picture 4 (tick 12) falls on the first divisor, picture 2 (tick 6) on the
    // second and picture 1 (tick 3) on the third.
    const uint32_t divisors[4] = {12, 6, 3, 1};
    encSetTemporalScalability(e, 3, divisors);
    encSetIntraPeriod(e, 0);
    encSetTargetBitRate(e, 0);
    encSetTargetFrameRate(e, 30.0f);
    std::vector<Coded> out;
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4), buffer(1 << 16);
    for (int i = 0; i < 30; ++i) {
        // The luma ramp shifts by 3 levels a picture and the chroma planes by 1 in opposite
        // directions, so a picture predicted from or shown in place of the wrong one has different
        // pixels.
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) y[r * kW + c] = uint8_t((c * 2 + r + i * 3) & 0xFF);
        std::memset(u.data(), 100 + i, u.size());
        std::memset(v.data(), 150 - i, v.size());
        EncInputFrame in{y.data(), u.data(), v.data(), 0};
        EncOutputBuffer ob{buffer.data(), uint32_t(buffer.size())};
        uint32_t next = 0;
        EXPECT_EQ(encEncodeFrame(e, &in, &ob, uint32_t(3 * i), &next), 0);
        // A call that produces no bytes adds no entry, so indexes into the result count coded
        // pictures and may fall behind i.
        if (ob.size == 0) continue;
        Coded c{
            std::vector<uint8_t>(buffer.begin(), buffer.begin() + ob.size), -1, in.intra != 0, {}};
        const uint32_t stride = e->params->codedWidth;
        EXPECT_EQ(stride, uint32_t(kW));
        // The reconstruction belongs to the encoder and is copied before the next encode call.
        // Packed without padding it takes 112 x 80 + 2 x 56 x 40 = 13440 bytes.
        const EncFrameSet& r = e->recon;
        for (int row = 0; row < kH; ++row)
            c.recon.insert(c.recon.end(), r.y.data + row * stride, r.y.data + row * stride + kW);
        for (const uint8_t* plane : {r.u.data, r.v.data})
            for (int row = 0; row < kH / 2; ++row)
                c.recon.insert(c.recon.end(), plane + row * stride / 2,
                               plane + row * stride / 2 + kW / 2);
        // The layer message of the picture.
        BitBuffer b;
        bitsInit(&b, c.bytes.data(), uint32_t(c.bytes.size()));
        uint16_t err = 0;
        uint32_t status = 0;
        const HeaderReadArgs args{0, 0, 0, 0, bitsFlush, bitsGet, bitsShow};
        H263PictureHeader h;
        SeiInfo sei;
        // Both calls read from the same bit buffer, so the header has to be parsed first to bring
        // it to the message; if either fails, layer stays -1.
        if (h263GetPictureHeader(&b, &err, &args, &h, &status) == 0 &&
            h263GetSei(&b, &err, h.plusPtype, -1, &sei, &status) == 0)
            c.layer = sei.layer;
        out.push_back(std::move(c));
    }
    encClose(e);
    return out;
}

// Decodes the stream at a level set after the first picture; the pictures drawn, by index.
std::map<size_t, std::vector<uint8_t>> decodeAtLevel(const std::vector<Coded>& s, uint32_t level,
                                                     uint32_t* levels)
{
    // The load here and the h263dFree at the end bracket each run, so one call leaves no open
    // decoder to the next. The inner scope ends the recording draw's binding before h263dFree.
    EXPECT_EQ(h263dLoadAndLinkRenderer(nullptr), 0);
    std::map<size_t, std::vector<uint8_t>> drawn;
    {
        dectest::BindRecordingDraw bind;
        dectest::RecordingRenderer rec;
        DecoderOpenParams p = decEngineOpenParams(kW, kH);
        DecoderInstance* d = h263dOpen(&p);
        const StoreKey all{KEY_SCOPE_ALL, 0, 0, 0};
        EXPECT_EQ(h263dSetRenderer(d, &rec, &all), 0);
        uint8_t first = 1;
        for (size_t i = 0; i < s.size(); ++i) {
            const size_t before = rec.drawn.size();
            EXPECT_EQ(h263dDecodeFrame(d, s[i].bytes.data(), uint32_t(s[i].bytes.size()), &first,
                                       nullptr),
                      0)
                << i;
            // The first picture is decoded before the level is applied, so it is drawn at any
            // level.
            if (i == 0) {
                *levels = h263dGetNumberOfTemporalScalabilityLevels(d);
                EXPECT_EQ(h263dSetTemporalScalabilityLevel(d, level), 0);
            }
            // A picture counts as drawn if its own decode call added a recording. A skipped
            // picture gets no map entry, which keeps the indexes in step with the stream.
            if (rec.drawn.size() > before) drawn[i] = rec.drawn.back().pixels;
        }
        EXPECT_EQ(h263dClose(d), 0);
    }
    EXPECT_EQ(h263dFree(), 0);
    return drawn;
}

TEST(TemporalLevel, LevelsKeepTheirLayersAndTheIntraPictures)
{
    const std::vector<Coded> s = layeredStream();
    ASSERT_GE(s.size(), 12u);
    int counts[3] = {};
    for (const Coded& c : s) {
        ASSERT_GE(c.layer, 0) << "every picture carries its layer";
        ASSERT_LT(c.layer, 3);
        ++counts[c.layer];
    }
    EXPECT_GT(counts[0], 0);
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);

    uint32_t levels = 0;
    // Level 0 leaves nothing out and serves as the reference for the reduced levels.
    const auto all = decodeAtLevel(s, 0, &levels);
    EXPECT_EQ(levels, 4u); // three layers
    EXPECT_EQ(all.size(), s.size());
    for (uint32_t level : {2u, 3u}) {
        const auto some = decodeAtLevel(s, level, &levels);
        for (size_t i = 0; i < s.size(); ++i) {
            // Level 2 keeps layer 0 (0 + 2 <= 2), and level 3 also keeps layer 1 (1 + 2 <= 3) but
            // not layer 2. Intra pictures are expected whatever their layer.
            const bool wanted = i == 0 || s[i].intra || uint32_t(s[i].layer) + 2 <= level;
            ASSERT_EQ(some.count(i), wanted ? 1u : 0u) << "level " << level << " picture " << i;
            // A kept picture is the one the full decode gives: its prediction never reached
            // into the layers left out.
            if (wanted) {
                EXPECT_TRUE(some.at(i) == all.at(i)) << "level " << level << " " << i;
                // Comparing with the encoder's planes as well catches an error that both decodes
                // would share.
                EXPECT_TRUE(some.at(i) == s[i].recon) << "level " << level << " " << i;
            }
        }
    }
}

} // namespace
