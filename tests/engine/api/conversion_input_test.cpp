// Small clips of every kind the standard converter's readers take, through the conversion fuzz
// target's own path: each converts and saves, and each becomes one of the target's seeds. The
// first cases are inputs that once crashed a conversion.
#include "tests/fuzz/convert/conversion_input.h"

#include "engine/api/cnv_api.h"
#include "platform/avguard/guard_test_hooks.h"
#include "tests/support/audio_tools.h"
#include "tests/support/riff_bytes.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Ffmpeg(mwktest::TempDir& dir, const std::string& name, const std::string& args)
{
    const std::string path = dir.file(name);
    const auto r = mwktest::runCommand("ffmpeg -nostdin -v error -y " + args + " " +
                                       mwktest::shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mwktest::readFile(path);
}

// The AVI with its video format's biSize claiming more than the chunk holds.
Bytes WithBiSize(Bytes avi, uint32_t claimed)
{
    const char strf[] = {'s', 't', 'r', 'f'};
    const auto at = std::search(avi.begin(), avi.end(), strf, strf + 4);
    EXPECT_NE(at, avi.end());
    if (at != avi.end()) std::memcpy(&*(at + 8), &claimed, 4);
    return avi;
}

// AAC in a WAV (format tag 0x00FF): ADTS frames of two channels, then of one.
Bytes AacChangingChannels(mwktest::TempDir& dir)
{
    Bytes adts;
    for (const char* channels : {"2", "1"}) {
        const Bytes part = Ffmpeg(dir, std::string("aac") + channels + ".aac",
                                  "-f lavfi -i sine=f=440:r=16000:d=0.4 -ac " +
                                      std::string(channels) + " -c:a aac -f adts");
        adts.insert(adts.end(), part.begin(), part.end());
    }
    return mwktest::riff({{"fmt ", mwktest::fmt(0x00FF, 2, 16000, 4000, 1, 0, 0)}, {"data", adts}});
}

TEST(ConversionInput, EveryKindOfClipConvertsAndSeedsTheFuzzer)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const std::string tone = "-f lavfi -i sine=f=440:r=8000:d=0.5 ";
    auto video = [&](const std::string& size, const std::string& codec) {
        return "-f lavfi -i testsrc=size=" + size + ":rate=5:d=0.8 " + codec + " -f avi";
    };
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        // libswscale wrote past the ICM stand-in's picture at these sizes.
        {"mjpeg_8x8.avi", Ffmpeg(dir, "mjpeg8.avi", video("8x8", "-c:v mjpeg"))},
        {"mpeg4_30x22.avi", Ffmpeg(dir, "mpeg4.avi", video("30x22", "-c:v mpeg4"))},
        // The resampler was fed a plane that was no longer there.
        {"aac_2_then_1.wav", AacChangingChannels(dir)},

        {"mjpeg_pcm.avi", Ffmpeg(dir, "mp.avi",
                                 "-f lavfi -i testsrc=size=17x11:rate=5:d=0.8 " + tone +
                                     "-c:v mjpeg -c:a pcm_u8 -f avi")},
        {"mpeg4_adpcm.avi", Ffmpeg(dir, "ma.avi",
                                   "-f lavfi -i testsrc=size=24x16:rate=5:d=0.8 " + tone +
                                       "-c:v mpeg4 -c:a adpcm_ms -f avi")},
        {"bgr24_7x5.avi", Ffmpeg(dir, "r24.avi", video("7x5", "-c:v rawvideo -pix_fmt bgr24"))},
        {"bgra_9x7.avi", Ffmpeg(dir, "r32.avi", video("9x7", "-c:v rawvideo -pix_fmt bgra"))},
        {"pcm16.wav", Ffmpeg(dir, "p16.wav", tone + "-c:a pcm_s16le")},
        {"pcm8_stereo.wav", Ffmpeg(dir, "p8.wav", tone + "-ac 2 -c:a pcm_u8")},
        {"alaw.wav", Ffmpeg(dir, "al.wav", tone + "-c:a pcm_alaw")},
        {"ima.wav", Ffmpeg(dir, "ima.wav", tone + "-c:a adpcm_ima_wav")},
        {"msadpcm.wav", Ffmpeg(dir, "ms.wav", tone + "-c:a adpcm_ms")},
        {"aac.wav", Ffmpeg(dir, "aac.wav", "-f lavfi -i sine=f=440:r=16000:d=0.5 -c:a aac -f wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        mwktest::writeFuzzSeed("conversion_fuzz", c.name, c.bytes);
        const convfuzz::Outcome o = convfuzz::RunConversionInput(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(o.open, 0);
        EXPECT_EQ(o.converted, 0);
        EXPECT_EQ(o.saved, 0);
    }
    EXPECT_EQ(avguard::CanaryFaults(), 0u);
}

// Inputs the readers refuse go as far as the API lets them, never to a success; the first are
// inputs that once crashed a conversion.
TEST(ConversionInput, RefusedInputsEndCleanly)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    const Bytes mjpeg =
        Ffmpeg(dir, "mjpeg.avi", "-f lavfi -i testsrc=size=8x8:rate=5:d=0.8 -c:v mjpeg -f avi");
    const Bytes pcm = mwktest::fmt(1, 1, 8000, 16000, 2, 16);
    struct Case {
        const char* name;
        Bytes bytes;
        int open;
    } cases[] = {
        // biSize past its chunk: once a heap over-read, and at 1 MiB a crash.
        {"bisize_4096.avi", WithBiSize(mjpeg, 4096), CNV_ERR_CORRUPTED_FILE},
        {"bisize_1mib.avi", WithBiSize(mjpeg, 1u << 20), CNV_ERR_CORRUPTED_FILE},
        {"rate_2147483647.wav",
         mwktest::riff(
             {{"fmt ", mwktest::fmt(1, 1, 2147483647u, 16000, 2, 16)}, {"data", Bytes(800, 1)}}),
         CNV_ERR_CORRUPTED_FILE},
        {"rate_4294967295.wav",
         mwktest::riff(
             {{"fmt ", mwktest::fmt(1, 1, 4294967295u, 16000, 2, 16)}, {"data", Bytes(800, 1)}}),
         CNV_ERR_CORRUPTED_FILE},
        // A few kilobytes at 1 Hz would have become an hour of sound.
        {"rate_1.wav",
         mwktest::riff({{"fmt ", mwktest::fmt(1, 1, 1, 1, 1, 8)}, {"data", Bytes(4000, 0x41)}}),
         CNV_ERR_CORRUPTED_FILE},
        {"no_data.wav", mwktest::riff({{"fmt ", pcm}}), CNV_ERR_CORRUPTED_FILE},
        // A .qvm is no input of the standard converter.
        {"text.qvm", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p'},
         CNV_ERR_UNSUPPORTED_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mwktest::writeFuzzSeed("conversion_fuzz", c.name, c.bytes);
        const convfuzz::Outcome o = convfuzz::RunConversionInput(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(o.open, c.open);
        EXPECT_NE(o.converted, 0);
        EXPECT_EQ(o.saved, -1);
    }
}

} // namespace
