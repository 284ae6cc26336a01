#include "engine/codecs/audio_decoder.h"
#include "engine/codecs/codecs_test_hooks.h"

#include <gtest/gtest.h>

namespace
{

// An adapter whose results the test sets, counting its own destruction.
struct Fake : CAudioCodecBase {
    static inline bool closeResult = true;
    static inline int alive = 0;
    static inline int calls = 0;
    Fake() { ++alive; }
    ~Fake() override { --alive; }
    bool DecodeOpen(uint16_t) override { return ++calls, true; }
    bool DecodeClose() override { return ++calls, closeResult; }
    bool EncodeOpen(uint16_t, const void*) override { return ++calls, true; }
    bool EncodeClose() override { return ++calls, closeResult; }
};

std::unique_ptr<CAudioCodecBase> makeFake(uint16_t)
{
    return std::make_unique<Fake>();
}

TEST(AudioDecoder, AFailingCloseKeepsTheAdapter)
{
    codecstest::SetTestAdapterFactory(makeFake);
    {
        CAudioDecoder holder;
        ASSERT_TRUE(holder.AudioDecodeOpen(1, true));
        ASSERT_TRUE(holder.AudioEncodeOpen(1, nullptr));
        EXPECT_EQ(Fake::alive, 2);
        Fake::closeResult = false;
        EXPECT_FALSE(holder.AudioDecodeClose());
        EXPECT_FALSE(holder.AudioEncodeClose());
        EXPECT_EQ(Fake::alive, 2);
        const int before = Fake::calls;
        EXPECT_FALSE(holder.AudioDecodeClose()); // still reaches the same adapter
        EXPECT_EQ(Fake::calls, before + 1);
        Fake::closeResult = true;
        EXPECT_TRUE(holder.AudioDecodeClose());
        EXPECT_EQ(Fake::alive, 1);
        // Base defaults: encoding begins FALSE, decoding steps TRUE.
        EXPECT_FALSE(holder.AudioEncodeBegin());
        uint32_t a = 0, b = 0;
        EXPECT_FALSE(holder.AudioDecodeBuffer(0, a, 0)) << "no decoder any more";
        EXPECT_TRUE(holder.AudioEncodeGetBufferSizes(a, b));
        Fake::closeResult = false;
    }
    EXPECT_EQ(Fake::alive, 0) << "the holder deletes what it kept";
    Fake::closeResult = true;
    codecstest::SetTestAdapterFactory(nullptr);
}

TEST(AudioDecoder, TheTagAndThePermissionChooseTheAdapter)
{
    // A stereo IMA source: the own codec refuses it, the ACM adapter decodes it.
    std::vector<uint8_t> f(20, 0);
    auto* ima = reinterpret_cast<WAVEFORMATEX*>(f.data());
    *ima = WAVEFORMATEX{0x11, 2, 8000, 8110, 512, 4, 2};
    f[18] = 0xF9;
    f[19] = 0x01;
    CAudioDecoder own, acm;
    ASSERT_TRUE(own.AudioDecodeOpen(0x11, true));
    EXPECT_FALSE(own.AudioDecodeBegin(ima));
    ASSERT_TRUE(acm.AudioDecodeOpen(0x11, false));
    EXPECT_TRUE(acm.AudioDecodeBegin(ima));
    EXPECT_EQ(acm.AudioDecodeGetFormat()->nChannels, 2);
    // AMR is always the own codec (the ACM stand-in has no AMR decoder).
    CAudioDecoder amr;
    EXPECT_TRUE(amr.AudioDecodeOpen(0x4201, false));
    // Encoding: the own codecs for their tags.
    CAudioDecoder enc;
    EXPECT_TRUE(enc.AudioEncodeOpen(6, nullptr));
    EXPECT_TRUE(enc.AudioEncodeBegin());
    EXPECT_EQ(enc.AudioEncodeGetFormat()->wFormatTag, 6);
    EXPECT_TRUE(enc.AudioEncodeClose());
    const uint32_t block = 256;
    EXPECT_TRUE(enc.AudioEncodeOpen(0x11, &block));
    EXPECT_TRUE(enc.AudioEncodeBegin());
    EXPECT_EQ(enc.AudioEncodeGetFormat()->nBlockAlign, 256);
    EXPECT_TRUE(enc.AudioEncodeClose());
}

TEST(AudioCodecBase, DecodedSampleCountIsGuarded)
{
    struct Base : CAudioCodecBase {
        void set(const WAVEFORMATEX* f, uint32_t outRate)
        {
            m_format = f;
            SetPcmFormat(outRate, 1);
        }
    } base;
    EXPECT_EQ(base.GetDecodedSampleCount(10), 0u) << "no format";
    WAVEFORMATEX wf{2, 1, 8000, 0, 256, 4, 0};
    base.set(&wf, 8000);
    EXPECT_EQ(base.GetDecodedSampleCount(10), 0u) << "no byte rate";
    wf.nAvgBytesPerSec = 4096;
    EXPECT_EQ(base.GetDecodedSampleCount(3), 1500u); // 3 x 256 x 8000 / 4096
    // Products beyond 64 bits still give the right count.
    wf = WAVEFORMATEX{2, 1, 4000000, 7, 65535, 4, 0};
    base.set(&wf, 4000000);
    EXPECT_EQ(base.GetDecodedSampleCount(1000), UINT32_MAX);
    // Prepared buffers: a count of 0 is fine.
    EXPECT_TRUE(base.DecodePrepareBuffers(nullptr, 0, nullptr, 0, 0));
    uint32_t out = 0;
    EXPECT_TRUE(base.DecodeBuffer(0, out, 0));
    EXPECT_TRUE(base.DecodeClose());
}

} // namespace
