#include "tests/support/qvm_readback.h"

#include "engine/media/mwk_qvm_rd_wr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace mwktest
{

_ConvertParametersStruct WithPreset(_ConvertParametersStruct p, const Preset& preset)
{
    p.maxWidth = preset.width;
    p.maxHeight = preset.height;
    p.frameRate = preset.fps;
    return p;
}

ReadBack ReadQvm(const std::string& path)
{
    ReadBack r;
    mwkQvmRdWr qvm;
    EXPECT_EQ(qvm.mwkOpenFile(path.c_str(), MEDIAFILE_MODE_READ), MEDIAFILE_OK);
    EXPECT_EQ(qvm.GetHeaderStatus(), MEDIAFILE_OK);
    if (const BITMAPINFOHEADER* v = qvm.GetVideoFormat()) {
        r.width = v->biWidth;
        r.height = std::abs(v->biHeight);
    }
    if (const WAVEFORMATEX* a = qvm.GetAudioFormat()) r.audioFormat = WaveFormatBuffer::copyOf(a);
    r.layerRates = qvm.GetLayerRates();
    r.intraRate = qvm.GetIntraRate();
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        uint32_t bytes = uint32_t(buffer.size()), index = 0;
        if (qvm.mwkReadVideoFrame(buffer.data(), &bytes, &index) != MEDIAFILE_OK ||
            index == 0xFFFFFFFFu)
            break;
        r.ticks.push_back(index);
        r.sizes.push_back(bytes);
    }
    for (;;) {
        uint32_t got = 0;
        if (qvm.mwkReadAudio(buffer.data(), 65536, &got) != MEDIAFILE_OK || got == 0) break;
        r.audio.insert(r.audio.end(), buffer.begin(), buffer.begin() + got);
    }
    qvm.mwkCloseFile();
    return r;
}

void ExpectPresetTicks(const ReadBack& r, const Preset& preset, double seconds)
{
    const size_t planned = size_t(seconds * preset.fps);
    EXPECT_GE(r.ticks.size(), planned);
    EXPECT_LE(r.ticks.size(), planned + 2);
    ASSERT_FALSE(r.ticks.empty());
    EXPECT_EQ(r.ticks[0], 0u);
    for (size_t i = 1; i < r.ticks.size(); ++i)
        EXPECT_EQ(r.ticks[i] - r.ticks[i - 1], preset.tickStep) << i;
}

double ToneCorrelation(const std::vector<int16_t>& s, double f, double rate)
{
    double sc = 0, ss = 0, energy = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double w = 2 * M_PI * f * double(i) / rate;
        sc += s[i] * std::cos(w);
        ss += s[i] * std::sin(w);
        energy += double(s[i]) * s[i];
    }
    if (energy <= 0) return 0;
    return std::sqrt(2 * (sc * sc + ss * ss) / (double(s.size()) * energy));
}

} // namespace mwktest
