#include "platform/acm/acm.h"

#include "platform/avguard/guard_test_hooks.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{

std::string nameOf(uint32_t tag, MMRESULT* result = nullptr)
{
    ACMFORMATTAGDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwFormatTag = tag;
    const MMRESULT r = acmFormatTagDetails(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG);
    if (result) *result = r;
    return r == ACM_NOERROR ? std::string(d.szFormatTag) : std::string();
}

TEST(Acm, NamesEveryTagItDecodesAndTheEnginesOwn)
{
    for (uint32_t tag : {0x0002u, 0x0006u, 0x0007u, 0x0011u, 0x0031u, 0x0055u, 0x4201u, 0xFFFEu}) {
        const std::string name = nameOf(tag);
        EXPECT_FALSE(name.empty()) << std::hex << tag;
        EXPECT_LT(name.size(), 48u);
    }
    EXPECT_EQ(nameOf(6), "G.711 A-law");
    MMRESULT r = ACM_NOERROR;
    EXPECT_EQ(nameOf(0x7777, &r), "");
    EXPECT_EQ(r, ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(nameOf(0x12345, &r), "");
}

struct Stream {
    HACMDRIVER driver = nullptr;
    HACMSTREAM stream = nullptr;
    ~Stream()
    {
        if (stream) acmStreamClose(stream, 0);
        if (driver) acmDriverClose(driver, 0);
    }
};

bool firstDriver(HACMDRIVERID id, uintptr_t instance, uint32_t)
{
    *reinterpret_cast<HACMDRIVERID*>(instance) = id;
    return true;
}

MMRESULT open(Stream& s, const WAVEFORMATEX* src)
{
    HACMDRIVERID id = nullptr;
    EXPECT_EQ(acmDriverEnum(firstDriver, reinterpret_cast<uintptr_t>(&id), 0), ACM_NOERROR);
    EXPECT_EQ(acmDriverOpen(&s.driver, id, 0), ACM_NOERROR);
    WAVEFORMATEX pcm{1, uint16_t(std::min<int>(src->nChannels, 2)), src->nSamplesPerSec, 0, 0, 16,
                     0};
    pcm.nBlockAlign = uint16_t(2 * pcm.nChannels);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    return acmStreamOpen(&s.stream, s.driver, src, &pcm, nullptr, 0, 0,
                         ACM_STREAMOPENF_NONREALTIME);
}

TEST(Acm, StreamSizesAreConsistentAndHeldOverPcmComesNext)
{
    std::vector<uint8_t> f(20, 0);
    auto* ima = reinterpret_cast<WAVEFORMATEX*>(f.data());
    *ima = WAVEFORMATEX{0x11, 1, 8000, 4055, 256, 4, 2};
    f[18] = 0xF9;
    f[19] = 0x01;
    Stream s;
    ASSERT_EQ(open(s, ima), ACM_NOERROR);
    uint32_t src = 0, dst = 0;
    ASSERT_EQ(acmStreamSize(s.stream, 4800, &src, ACM_STREAMSIZEF_DESTINATION), ACM_NOERROR);
    EXPECT_EQ(src, 4u * 256);
    ASSERT_EQ(acmStreamSize(s.stream, src, &dst, ACM_STREAMSIZEF_SOURCE), ACM_NOERROR);
    EXPECT_EQ(dst, 4u * 505 * 2);
    ASSERT_EQ(acmStreamSize(s.stream, 256 + 53, &dst, ACM_STREAMSIZEF_SOURCE), ACM_NOERROR);
    EXPECT_EQ(dst, (505u + 99) * 2) << "a partial block's samples";

    // Three blocks of silence at index 0, converted into a destination of 700 bytes.
    std::vector<uint8_t> data(3 * 256, 0);
    std::vector<uint8_t> out(700);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = data.data();
    h.cbSrcLength = uint32_t(data.size());
    h.pbDst = out.data();
    h.cbDstLength = uint32_t(out.size());
    EXPECT_EQ(acmStreamConvert(s.stream, &h, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(s.stream, &h, 0), ACM_NOERROR);
    size_t total = 0;
    ASSERT_EQ(acmStreamConvert(s.stream, &h, 0), ACM_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, h.cbSrcLength) << "the whole source is used";
    EXPECT_EQ(h.cbDstLengthUsed, 700u);
    total += h.cbDstLengthUsed;
    h.cbSrcLength = 0;
    for (int i = 0; i < 10 && h.cbDstLengthUsed > 0; ++i) {
        ASSERT_EQ(acmStreamConvert(s.stream, &h, 0), ACM_NOERROR);
        total += h.cbDstLengthUsed;
    }
    EXPECT_EQ(total, 3u * 505 * 2);
    // A damaged block fails the conversion.
    data[2] = 99;
    h.cbSrcLength = uint32_t(data.size());
    EXPECT_EQ(acmStreamConvert(s.stream, &h, 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamUnprepareHeader(s.stream, &h, 0), ACM_NOERROR);
}

TEST(Acm, OpenRefusesWhatNoDecoderTakes)
{
    struct Case {
        WAVEFORMATEX wf;
        MMRESULT want;
    } cases[] = {
        {{0x7777, 1, 8000, 8000, 1, 8, 0}, ACMERR_NOTPOSSIBLE},
        {{0x11, 1, 8000, 4055, 3, 4, 0}, ACMERR_NOTPOSSIBLE},     // block below the header
        {{0x11, 2, 8000, 4055, 260, 4, 0}, ACMERR_NOTPOSSIBLE},   // stereo needs 8-byte groups
        {{0xFFFE, 2, 8000, 32000, 4, 16, 0}, ACMERR_NOTPOSSIBLE}, // no sub-format
        {{6, 1, 0, 8000, 1, 8, 0}, ACMERR_NOTPOSSIBLE},           // no rate
        {{6, 2, 8000, 16000, 2, 8, 0}, ACM_NOERROR},
    };
    for (const Case& c : cases) {
        Stream s;
        EXPECT_EQ(open(s, &c.wf), c.want) << std::hex << c.wf.wFormatTag;
    }
}

// AAC whose ADTS frames go from two channels to one mid-stream (format tag 0x00FF): the
// resampler follows the change, and both halves come out as stereo PCM of their length.
TEST(Acm, AacThatChangesItsChannelCountMidStream)
{
    ASSERT_TRUE(mwktest::requireTool("ffmpeg"));
    mwktest::TempDir dir;
    std::vector<uint8_t> adts;
    for (const char* layout : {"stereo", "mono"}) {
        const std::string path = dir.file(std::string(layout) + ".aac");
        ASSERT_EQ(mwktest::runCommand(std::string("ffmpeg -v error -y -f lavfi -i "
                                                  "sine=frequency=440:sample_rate=16000:"
                                                  "duration=0.5 -ac ") +
                                      (layout[0] == 's' ? "2" : "1") + " -c:a aac -f adts " +
                                      mwktest::shellQuote(path))
                      .exitCode,
                  0);
        const auto part = mwktest::readFile(path);
        adts.insert(adts.end(), part.begin(), part.end());
    }
    const WAVEFORMATEX aac{0x00FF, 2, 16000, 4000, 1, 0, 0};
    Stream s;
    ASSERT_EQ(open(s, &aac), ACM_NOERROR);
    std::vector<uint8_t> out(1 << 20);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = adts.data();
    h.cbSrcLength = uint32_t(adts.size());
    h.pbDst = out.data();
    h.cbDstLength = uint32_t(out.size());
    ASSERT_EQ(acmStreamPrepareHeader(s.stream, &h, 0), ACM_NOERROR);
    size_t total = 0;
    ASSERT_EQ(acmStreamConvert(s.stream, &h, 0), ACM_NOERROR);
    total += h.cbDstLengthUsed;
    h.cbSrcLength = 0;
    for (int i = 0; i < 100 && h.cbDstLengthUsed > 0; ++i) {
        ASSERT_EQ(acmStreamConvert(s.stream, &h, 0), ACM_NOERROR);
        total += h.cbDstLengthUsed;
    }
    EXPECT_EQ(acmStreamUnprepareHeader(s.stream, &h, 0), ACM_NOERROR);
    // A second at 16 kHz in stereo, give or take the encoders' priming and last frames.
    const size_t second = 16000 * 4;
    EXPECT_GT(total, second * 8 / 10);
    EXPECT_LT(total, second * 13 / 10);
    EXPECT_EQ(avguard::CanaryFaults(), 0u);
}

} // namespace
