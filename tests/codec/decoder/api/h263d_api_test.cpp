#include "codec/decoder/api/decoder_instance.h"
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/runtime/keyed_store.h"
#include "tests/codec/decoder/recording_renderer.h"
#include "tests/support/coded_streams.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace
{

DecoderOpenParams engineParams(uint32_t w, uint32_t h)
{
    return decEngineOpenParams(w, h);
}

class H263dApiTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(h263dLoadAndLinkRenderer(nullptr), 0); }
    void TearDown() override
    {
        EXPECT_EQ(h263dClose(instance), 0);
        EXPECT_EQ(h263dFree(), 0);
    }
    DecoderInstance* open(uint32_t w = 176, uint32_t h = 144)
    {
        DecoderOpenParams p = engineParams(w, h);
        instance = h263dOpen(&p);
        return instance;
    }
    int decode(const std::vector<uint8_t>& data, uint32_t* consumed = nullptr)
    {
        return h263dDecodeFrame(instance, data.data(), uint32_t(data.size()), &firstCall, consumed);
    }
    DecoderInstance* instance = nullptr;
    uint8_t firstCall = 1;
};

TEST_F(H263dApiTest, OpenRoundsAndCloseOfNull)
{
    EXPECT_EQ(h263dClose(nullptr), 0);
    DecoderOpenParams p = engineParams(177, 145);
    p.words[73] = 99;
    instance = h263dOpen(&p);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(p.words[1], 192u);
    EXPECT_EQ(p.words[2], 160u);
    EXPECT_EQ(p.words[73], 0u);
    DecoderOpenParams keep = engineParams(176, 144);
    DecoderInstance* other = h263dOpen(&keep);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(keep.words[1], 176u);
    EXPECT_EQ(keep.words[2], 144u);
    EXPECT_EQ(h263dClose(other), 0);
    DecoderOpenParams zero = engineParams(0, 144);
    EXPECT_EQ(h263dOpen(&zero), nullptr);
    DecoderOpenParams timerWithout = engineParams(176, 144);
    timerWithout.words[5] = 1; // a timer without its callback
    EXPECT_EQ(h263dOpen(&timerWithout), nullptr);
}

TEST_F(H263dApiTest, StreamDetectionAndEndOfSequence)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(h263dIsPB(instance, nullptr, 0), 0); // before the first call
    // A configuration cut short (a VOS alone, a VOL header of two bytes) cannot be read: -1, and
    // the next call detects again.
    const std::vector<uint8_t> vos = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5};
    EXPECT_EQ(decode(vos), -1);
    EXPECT_EQ(firstCall, 1);
    const std::vector<uint8_t> vol = {0, 0, 1, 0x20, 0x12, 0x34};
    EXPECT_EQ(decode(vol), -1);
    EXPECT_EQ(firstCall, 1);
    // Fewer than 32 bits cannot be told apart.
    EXPECT_EQ(decode({0, 0, 0x80}), -1);
    EXPECT_EQ(firstCall, 1);
    // A VOP without configuration is taken as H.263 (its start code reads like a GOB start).
    const std::vector<uint8_t> vop = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40};
    EXPECT_NE(decode(vop), -1);
    EXPECT_EQ(firstCall, 0);
    EXPECT_EQ(instance->isMpeg4, 0);
    instance->state = DEC_STATE_DECODING;
    // The H.263 end of sequence code: 1, on every call that carries it.
    uint32_t consumed = 99;
    const std::vector<uint8_t> eos = {0, 0, 0xFC, 0};
    EXPECT_EQ(decode(eos, &consumed), 1);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(decode(eos), 1);

    // 00 00 80 is H.263 from the first call.
    h263dClose(instance);
    firstCall = 1;
    ASSERT_NE(open(), nullptr);
    decode({0, 0, 0x80, 0x02, 0x0A, 0, 0, 0xFC});
    EXPECT_EQ(firstCall, 0);
}

TEST_F(H263dApiTest, SettersQueueUntilAPictureStartAndTheLastRendererWins)
{
    ASSERT_NE(open(), nullptr);
    int first = 0, second = 0;
    const StoreKey key{KEY_SCOPE_SIZE, 176, 144, 0};
    EXPECT_EQ(h263dSetRenderer(instance, &first, &key), 0);
    EXPECT_EQ(h263dSetRenderer(instance, &second, &key), 0);
    EXPECT_EQ(h263dSetErrorResilience(instance, 1, 2), 0);
    EXPECT_EQ(h263dSetTemporalScalabilityLevel(instance, 5), 0);
    const StoreKey refused{2, 176, 144, 0};
    void* v = nullptr;
    EXPECT_EQ(ksLookup(&instance->renderers, key, &v), KEYED_NOT_FOUND);
    // No picture start: nothing is drained.
    EXPECT_EQ(decode({0x12, 0x34, 0x56, 0x78}), 2);
    EXPECT_EQ(ksLookup(&instance->renderers, key, &v), KEYED_NOT_FOUND);
    // A picture start drains them.
    decode({0, 0, 0x80, 0x02, 0x0A, 0x00, 0x00, 0x00});
    EXPECT_EQ(ksLookup(&instance->renderers, key, &v), 0);
    EXPECT_EQ(v, &second);
    EXPECT_EQ(instance->level, 0u); // 5 >= the 0 levels of a stream without layer messages
    // A scope-2 key fails its handler: the call fails and waits for an intra picture.
    EXPECT_EQ(h263dSetRenderer(instance, &first, &refused), 0);
    instance->state = DEC_STATE_DECODING;
    EXPECT_EQ(decode({0, 0, 0x80, 0x02, 0x0A, 0x00, 0x00, 0x00}), -2);
    EXPECT_EQ(instance->state, DEC_STATE_ERROR);
    EXPECT_EQ(h263dSetStartOrEndCallback(instance, 3, &key, nullptr, nullptr), 0);
    EXPECT_EQ(h263dSetRenderer(instance, &first, nullptr), -1);
    EXPECT_EQ(h263dSetPostFilter(nullptr, 1), -1);
}

// Pictures of an ffmpeg stream: intra first, P pictures after.
class H263dStreamTest : public H263dApiTest
{
protected:
    void SetUp() override
    {
        H263dApiTest::SetUp();
        mwktest::TempDir dir;
        const auto stream =
            mwktest::makeCodedStream(dir.path() + "/s.263", "176x144", 6, "-c:v h263 -g 3 -f h263");
        ASSERT_FALSE(stream.empty());
        pictures = mwktest::splitH263Pictures(stream);
        ASSERT_EQ(pictures.size(), 6u);
    }
    std::vector<std::vector<uint8_t>> pictures;
};

TEST_F(H263dStreamTest, PeeksAndTheSkipRuleOfTheLevel)
{
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(h263dIsIntra(instance, pictures[0].data(), uint32_t(pictures[0].size())), 1);
    EXPECT_EQ(h263dIsIntra(instance, pictures[1].data(), uint32_t(pictures[1].size())), 0);
    EXPECT_EQ(h263dIsIntra(instance, pictures[3].data(), uint32_t(pictures[3].size())), 1);
    // Only the first bytes are read: a 5-byte piece gives no header and no answer.
    EXPECT_EQ(h263dIsIntra(instance, pictures[0].data(), 3), 0);
    EXPECT_EQ(h263dIsPB(instance, pictures[1].data(), 10), 0); // state 0

    // Level 1 on a stream without layer messages: P pictures are skipped without decoding.
    decode(pictures[0]);
    instance->state = DEC_STATE_DECODING;
    instance->level = 1;
    EXPECT_EQ(decode(pictures[1]), 0);
    EXPECT_EQ(instance->state, DEC_STATE_DECODING);
    EXPECT_EQ(instance->delivered, 0);
}

TEST_F(H263dStreamTest, AfterAFailureOnlyAnIntraPictureIsDecodedAgain)
{
    ASSERT_NE(open(), nullptr);
    instance->state = DEC_STATE_ERROR;
    firstCall = 0;
    dectest::BindRecordingDraw bind;
    dectest::RecordingRenderer context;
    const StoreKey key{KEY_SCOPE_DEFAULT, 0, 0, 0};
    ASSERT_EQ(h263dSetRenderer(instance, &context, &key), 0);
    EXPECT_EQ(decode(pictures[1]), -2);
    EXPECT_EQ(decode(pictures[2]), -2);
    EXPECT_EQ(instance->state, DEC_STATE_ERROR);
    void* v = nullptr;
    EXPECT_EQ(ksLookup(&instance->renderers, key, &v), KEYED_NOT_FOUND); // never drained
    // The intra picture leaves the error state: the queue is drained before it is decoded.
    decode(pictures[3]);
    EXPECT_EQ(ksLookup(&instance->renderers, key, &v), 0);
    EXPECT_EQ(v, &context);
    // A call shorter than the peek reads only its own bytes.
    instance->state = DEC_STATE_ERROR;
    std::vector<uint8_t> shortCall(pictures[3].begin(), pictures[3].begin() + 4);
    EXPECT_EQ(decode(shortCall), -2);
}

} // namespace
