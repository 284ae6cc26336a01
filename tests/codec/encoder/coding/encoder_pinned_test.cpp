// The encoder's streams, pinned: a synthetic clip of a textured picture that pans under a moving
// square, with a little noise, so that its inter blocks range from all-zero levels to many, coded
// at quantisers 1 to 31, with and without modified quantisation, with overlapped motion
// compensation and the deblocking filter, and as MPEG-4, on both kernel records. A change that
// alters any stream (a shortcut that is not exact) changes a hash here.
#include "tests/codec/encoder/coding/encoder_run.h"
#include "tests/support/kernel_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

// Builds count 4:2:0 pictures from integer arithmetic and a fixed seed, so each run gets the same
// bytes and the pinned hashes stay comparable. The chroma sizes assume that w and h are even.
std::vector<mwktest::YuvFrame> pannedClip(int w, int h, int count)
{
    std::vector<mwktest::YuvFrame> clip;
    uint32_t noise = 12345;
    // Unsigned wrap-around makes this generator well defined, and the shift keeps the upper 16
    // bits, so the result is 0 to 65535 and never negative. The state carries on from plane to
    // plane and picture to picture: one draw more, fewer or in another place changes all later
    // samples and with them the hashes.
    auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return int(noise >> 16);
    };
    for (int i = 0; i < count; ++i) {
        mwktest::YuvFrame f;
        f.width = w;
        f.height = h;
        f.y.resize(size_t(w) * h);
        f.u.resize(size_t(w) * h / 4);
        f.v.resize(f.u.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The texture moves left by one pixel per picture and up by one row every second
                // picture, since i / 2 truncates.
                const int px = x + i, py = y + i / 2;
                // A diagonal ramp under a checkerboard of 8 x 8 tiles. The sum lies between 128 -
                // 32 - 20 = 76 and 76 + 63 + 40 = 179.
                int v = 128 + ((px * 7 + py * 3) % 64) - 32 + ((px / 8 + py / 8) % 2) * 40 - 20;
                // The 40 x 40 square moves right by 5 pixels per picture, against the pan: columns
                // 20 to 59 in picture 0, 45 to 84 in picture 5. Its shade depends on y alone, from
                // 190 at row 30 down to 151 at row 69.
                if (x >= 20 + 5 * i && x < 60 + 5 * i && y >= 30 && y < 70) v = 220 - y;
                // Added after the square is drawn, so that it too carries the noise of -2 to 2.
                v += next() % 5 - 2;
                f.y[size_t(y) * w + x] = uint8_t(std::clamp(v, 0, 255));
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                // The u plane shifts by one chroma sample per picture, which is two luma pixels,
                // so chroma does not follow the luma pan exactly. The v plane takes no draw from
                // the generator.
                f.u[size_t(y) * (w / 2) + x] = uint8_t(110 + (x + i) % 24 + next() % 3);
                f.v[size_t(y) * (w / 2) + x] = uint8_t(140 - (y + i) % 20);
            }
        clip.push_back(std::move(f));
    }
    return clip;
}

// 32-bit FNV-1a: the exclusive or comes before the multiplication, and the order of the bytes
// counts. An empty stream hashes to the starting value.
uint32_t fnv(const std::vector<uint8_t>& bytes)
{
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

struct Pinned {
    const char* setting;
    uint32_t qp;
    uint32_t plain, vector; // the stream's hash on each record
};

// The values index kSettingNames and appear as numbers in the printed table, so both lists must
// keep the same order.
enum Setting { kPlainH263, kModifiedQuant, kOverlappedDeblocked, kMpeg4 };

// Fields not set here keep the RunConfig defaults, so changing a default there can change the
// pinned streams. With the default tick of 3 the last time stamp is 15, well short of the intra
// period of 300.
RunConfig configFor(Setting s, uint32_t qp, bool cif)
{
    RunConfig c;
    c.format = cif ? ENC_FORMAT_CIF : ENC_FORMAT_QCIF;
    c.width = cif ? 352 : 176;
    c.height = cif ? 288 : 144;
    c.qp = qp;
    c.intraPeriod = 300;
    c.sceneChange = true;
    // The indices follow the order given at RunConfig::options: 5 is MQ, 1 is AP and 3 is DF.
    if (s == kModifiedQuant) c.options[5] = 1;
    if (s == kOverlappedDeblocked) c.options[1] = c.options[3] = 1;
    c.mpeg4 = s == kMpeg4;
    return c;
}

const char* const kSettingNames[] = {"H.263", "modified quantisation", "overlapped and deblocked",
                                     "MPEG-4"};

TEST(EncoderPinned, StreamsKeepTheirHashes)
{
    // The picture counts are part of what is pinned: a longer or shorter clip gives another stream
    // and another hash.
    const std::vector<mwktest::YuvFrame> qcif = pannedClip(176, 144, 6);
    const std::vector<mwktest::YuvFrame> cif = pannedClip(352, 288, 4);
    struct Case {
        Setting setting;
        uint32_t qp;
        bool cif;
        uint32_t plain, vector;
    };
    const Case cases[] = {
        {kPlainH263, 1, false, 0x96569a71u, 0xbc4940c6u},
        {kPlainH263, 2, false, 0x9160a055u, 0x64e82d2eu},
        {kPlainH263, 3, false, 0x1780392fu, 0xdd6897a9u},
        {kPlainH263, 4, false, 0x542420c1u, 0x0d798456u},
        {kPlainH263, 7, false, 0x3cc85231u, 0x03dae62cu},
        {kPlainH263, 12, false, 0x8358e739u, 0xa065cb83u},
        {kPlainH263, 20, false, 0x18151dc6u, 0xb168c77eu},
        {kPlainH263, 31, false, 0x910c6788u, 0x302a00f7u},
        {kPlainH263, 2, true, 0xf1aba1a1u, 0x1fe9fda8u},
        {kPlainH263, 4, true, 0x0789b83bu, 0x82498a00u},
        {kPlainH263, 7, true, 0x7dcb6b14u, 0xcfa6164eu},
        {kPlainH263, 12, true, 0x234b2a93u, 0x983ad404u},
        {kPlainH263, 31, true, 0x4fbdb580u, 0x9c814170u},
        {kModifiedQuant, 1, false, 0x51333009u, 0x88ff518bu},
        {kModifiedQuant, 2, false, 0xc5e78b32u, 0x4f064f8bu},
        {kModifiedQuant, 3, false, 0x9f4955fcu, 0x49d81c94u},
        {kModifiedQuant, 4, false, 0x4f18452bu, 0x9fb591eeu},
        {kModifiedQuant, 7, false, 0x732044cau, 0xb02fbd72u},
        {kModifiedQuant, 12, false, 0x10e48757u, 0x7f4dfb15u},
        {kModifiedQuant, 20, false, 0xd9aaaf9au, 0x9f071443u},
        {kModifiedQuant, 31, false, 0x012a6f7au, 0x06e96f4bu},
        {kModifiedQuant, 2, true, 0x9970dee9u, 0x33d3b263u},
        {kModifiedQuant, 4, true, 0x8f6a0051u, 0x71990dfbu},
        {kModifiedQuant, 7, true, 0xf8c793f5u, 0x99d7f5f9u},
        {kModifiedQuant, 12, true, 0x809f715eu, 0x6dcd58ceu},
        {kModifiedQuant, 31, true, 0xdca2fe08u, 0xa1eba7dcu},
        {kOverlappedDeblocked, 1, false, 0x169925abu, 0x55eb4349u},
        {kOverlappedDeblocked, 2, false, 0x7cdcdfc3u, 0xcfc5eefau},
        {kOverlappedDeblocked, 3, false, 0x1017687du, 0x11054ffeu},
        {kOverlappedDeblocked, 4, false, 0x0ceb7c84u, 0x1cfe87f6u},
        {kOverlappedDeblocked, 7, false, 0x4ab501cdu, 0x73c1d2d4u},
        {kOverlappedDeblocked, 12, false, 0xcdb386e8u, 0x93f61fd0u},
        {kOverlappedDeblocked, 20, false, 0xcd1e4c09u, 0xc1f19d34u},
        {kOverlappedDeblocked, 31, false, 0xd5d3bec5u, 0x6c5c51cbu},
        {kOverlappedDeblocked, 2, true, 0x85a370fbu, 0xbb393a7du},
        {kOverlappedDeblocked, 4, true, 0x7d276642u, 0x211d05b1u},
        {kOverlappedDeblocked, 7, true, 0x32ef5be5u, 0x369899afu},
        {kOverlappedDeblocked, 12, true, 0x81ce8af2u, 0x3e3ce1ceu},
        {kOverlappedDeblocked, 31, true, 0x10468e1fu, 0x6ca9661au},
        {kMpeg4, 2, false, 0xd7c511e2u, 0x3f519200u},
        {kMpeg4, 4, false, 0xe39e3cfcu, 0x31762a74u},
        {kMpeg4, 12, false, 0x830f5f81u, 0x5312b513u},
        {kMpeg4, 31, false, 0x22972933u, 0x70f62a5du},
        {kMpeg4, 4, true, 0x013610a3u, 0xd0b693a6u},
        {kMpeg4, 12, true, 0x7437efdcu, 0xb7d066f5u},
    };
    for (const Case& k : cases)
        for (mwktest::Kernels kernels : {mwktest::Kernels::Plain, mwktest::Kernels::Processor}) {
            // A named object, so that it lives until the end of the iteration; a temporary would
            // be gone before the encode.
            mwktest::KernelChoice choice(kernels);
            const RunResult r = encodeClip(configFor(k.setting, k.qp, k.cif), k.cif ? cif : qcif);
            ASSERT_TRUE(r.ok);
            // The column follows what cpuHasMmx() reports and not the loop variable, so a
            // Processor pass on a machine without MMX is held to the plain hash.
            const uint32_t want = cpuHasMmx() ? k.vector : k.plain;
            EXPECT_EQ(fnv(r.stream), want) << kSettingNames[k.setting] << " at quantiser " << k.qp
                                           << (k.cif ? " CIF" : " QCIF")
                                           << (cpuHasMmx() ? ", vector" : ", plain") << " kernels";
            // Runs whether or not the hash matched, so one run lists the values for the whole
            // table. The second row prints as "0 2 0 plain 0x9160a055" while it matches.
            if (std::getenv("MWK_PRINT_PINNED"))
                std::printf("%d %u %d %s 0x%08x\n", k.setting, k.qp, k.cif ? 1 : 0,
                            cpuHasMmx() ? "vector" : "plain", fnv(r.stream));
        }
}

} // namespace
