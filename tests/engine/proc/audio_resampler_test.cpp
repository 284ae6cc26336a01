// The resampler on tones the test makes: the filters' response at every rate, stretching, the
// output counts, level normalisation, progress and cancel, and file failures. sox is the
// oracle for the counts.
#include "engine/proc/audio_resampler.h"

#include "engine/api/mwk_types.h"
#include "engine/util/temp_file_manager.h"
#include "engine/util/ui_signal.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <tuple>

namespace
{

constexpr double kPi = std::numbers::pi;

std::vector<int16_t> tone(uint32_t rate, int channels, double freq, double amplitude,
                          double seconds)
{
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> pcm(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * channels + c] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * freq * i / rate)));
    return pcm;
}

std::vector<float> readFloats(const std::string& path)
{
    const auto bytes = mwktest::readFile(path);
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Amplitude of the component at freq, from a Hann-windowed transform of the steady middle.
double toneAmplitude(const std::vector<float>& y, double fs, double freq, size_t skip)
{
    std::complex<double> sum = 0;
    double weights = 0;
    const size_t n = y.size() - 2 * skip;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / n);
        sum += w * static_cast<double>(y[skip + i]) *
               std::polar(1.0, -2 * kPi * freq * double(skip + i) / fs);
        weights += w;
    }
    return 2 * std::abs(sum) / weights;
}

// Peak amplitude of a sine with the same power as the steady middle (whatever its frequency).
double rmsAmplitude(const std::vector<float>& y, size_t skip)
{
    double s = 0;
    for (size_t i = skip; i < y.size() - skip; ++i) s += double(y[i]) * y[i];
    return std::sqrt(2 * s / double(y.size() - 2 * skip));
}

struct Message {
    uint32_t id;
    uintptr_t wParam;
    intptr_t lParam;
};

struct Recorder {
    CUISignal* signal = nullptr;
    std::vector<Message> messages;
    int cancelAtProgress = -1; // sets the cancel flag at this progress message
    int progressCount = 0;
};

void record(uint32_t message, uintptr_t wParam, intptr_t lParam, uintptr_t user)
{
    auto* r = reinterpret_cast<Recorder*>(user);
    r->messages.push_back({message, wParam, lParam});
    if (message == WM_CONVERSION_PROGRESS && ++r->progressCount == r->cancelAtProgress)
        r->signal->SetCancel(true);
}

// One resampler with its temp files and signal, fed in blocks as a converter feeds it.
struct Harness {
    CTempFileManager temp;
    CUISignal signal;
    Recorder recorder;
    CAudioResampler resampler{&temp, &signal};

    Harness()
    {
        recorder.signal = &signal;
        signal.SetProgressParameters(reinterpret_cast<uintptr_t>(&record), UISIGNAL_CALLBACK, 15,
                                     reinterpret_cast<uintptr_t>(&recorder));
    }

    // Returns Resample's count.
    uint32_t run(const void* pcm, size_t frames, int bits, int channels, uint32_t rate,
                 uint32_t block = 0)
    {
        if (!block) block = rate;
        EXPECT_NE(resampler.Init(bits, channels, rate), nullptr);
        EXPECT_TRUE(resampler.AllocBuffers(block));
        const size_t frameBytes = static_cast<size_t>(bits / 8) * channels;
        for (size_t done = 0; done < frames;) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - done));
            EXPECT_NE(resampler.AddSamples(static_cast<const uint8_t*>(pcm) + done * frameBytes, n),
                      0);
            done += n;
        }
        resampler.FreeBuffers();
        return resampler.Resample();
    }
    uint32_t run(const std::vector<int16_t>& pcm, int channels, uint32_t rate, uint32_t block = 0)
    {
        return run(pcm.data(), pcm.size() / channels, 16, channels, rate, block);
    }

    std::vector<float> stored() { return readFloats(resampler.ReadFileName()); }

    std::vector<int16_t> readAll(uint32_t readSamples, int level)
    {
        EXPECT_TRUE(resampler.BeginRead(readSamples, level));
        std::vector<int16_t> all, block(readSamples);
        for (;;) {
            const uint32_t bytes = resampler.ReadBlock(block.data());
            EXPECT_LE(bytes, 2 * readSamples);
            if (!bytes) break;
            all.insert(all.end(), block.begin(), block.begin() + bytes / 2);
        }
        resampler.EndRead();
        return all;
    }
};

double dB(double ratio)
{
    return 20 * std::log10(ratio);
}

// Filtered count by the filter's own rule: one output every M steps of L(N - 1) + taps, less
// taps / M from the last partial block of 2000.
uint64_t filteredCount(uint64_t n, int up, int down, int taps)
{
    const uint64_t total = uint64_t(up) * (n - 1) + taps;
    const uint64_t outputs = (total + down - 1) / down;
    const int64_t rest = int64_t(outputs % 2000) - taps / down;
    return outputs / 2000 * 2000 + std::max<int64_t>(rest, 0);
}

} // namespace

TEST(AudioResampler, FilterResponseAtEveryTableRate)
{
    for (uint32_t rate : {11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        std::vector<std::pair<double, double>> measured; // tone, dB
        auto measure = [&](double freq) {
            Harness h;
            const double amplitude = 20000;
            h.run(tone(rate, 1, freq, amplitude, 0.6), 1, rate);
            const auto& r = h.resampler;
            EXPECT_TRUE(r.IsFiltering());
            const double outRate = double(rate) * r.Up() / r.Down();
            const auto y = h.stored();
            const size_t skip = r.TapCount() / r.Down() + 50;
            const double gain = 1.0005 / r.Up() * amplitude;
            const double level =
                freq < 3800 ? toneAmplitude(y, outRate, freq, skip) : rmsAmplitude(y, skip);
            return dB(level / gain);
        };
        for (double f : {100.0, 1000.0, 2000.0, 2900.0, 3300.0, 3400.0})
            EXPECT_NEAR(measure(f), 0.0, 0.01) << rate << " Hz, tone " << f;
        EXPECT_NEAR(measure(3750), -6.0, 0.5) << rate;
        for (double f : {4000.0, 4100.0, 4500.0, 5000.0, 5400.0, 7000.0, 9000.0, 11000.0, 15000.0,
                         20000.0, 23500.0}) {
            if (f > 0.49 * rate) continue;
            EXPECT_LE(measure(f), -60.0) << rate << " Hz, tone " << f;
        }
    }
}

// The vector forms mix stereo four frames a step and sum two filter outputs at a time; every
// sample must be the plain form's to the bit: full-scale noise at every table rate, clips shorter
// than the filter, around the source window the filter reads (4000 floats) and across several
// windows.
TEST(AudioResampler, TheVectorFormFiltersAsThePlainForm)
{
    ASSERT_EQ(CAudioResampler(nullptr, nullptr).UseForm(VectorForm::Avx2),
              VectorFormHere(VectorForm::Avx2));
    uint32_t seed = 12345;
    for (uint32_t rate : {11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
        for (size_t frames : {size_t(30), size_t(100), size_t(300), size_t(3999), size_t(4001),
                              size_t(rate + 777)}) {
            std::vector<int16_t> noise(frames * 2);
            for (int16_t& v : noise) {
                seed = seed * 1664525u + 1013904223u;
                v = int16_t(seed >> 16);
            }
            std::vector<float> mixed[3], filtered[3];
            for (const VectorForm form : {VectorForm::Plain, VectorForm::Sse2, VectorForm::Avx2}) {
                Harness h;
                h.resampler.UseForm(form);
                h.run(noise, 2, rate, 1000);
                ASSERT_TRUE(h.resampler.IsFiltering());
                mixed[int(form)] = readFloats(h.resampler.SourceFileName());
                filtered[int(form)] = h.stored();
            }
            EXPECT_FALSE(filtered[0].empty());
            for (int form : {1, 2}) {
                EXPECT_TRUE(mixed[0] == mixed[form]) << form << ": " << rate << " Hz, " << frames;
                EXPECT_TRUE(filtered[0] == filtered[form])
                    << form << ": " << rate << " Hz, " << frames << " frames";
            }
        }
    }
}

TEST(AudioResampler, StretchedRatesKeepTheResponse)
{
    // 44056 Hz is stretched to 44100 by in-between samples, 96000 Hz to 48000 by dropping every
    // other sample; either way the duration, and so every tone, stays. Dropping every other
    // sample is exact; an in-between sample every 1001 shifts the rest by one sample, a timing
    // jitter whose sidebands reach the pass band: only the tone itself is 60 dB down there.
    struct {
        uint32_t rate;
        double passTolerance, totalLimit;
    } cases[] = {{44056, 0.2, -30.0}, {96000, 0.01, -60.0}};
    for (const auto& c : cases) {
        Harness h;
        ASSERT_NE(h.resampler.Init(16, 2, c.rate), nullptr);
        const uint32_t table = CAudioResampler::kRates[h.resampler.RateIndex()];
        const double outRate = double(table) * h.resampler.Up() / h.resampler.Down();
        const size_t skip = h.resampler.TapCount() / h.resampler.Down() + 50;
        const double gain = 1.0005 / h.resampler.Up() * 20000;
        auto filtered = [&](double freq) {
            Harness run;
            run.run(tone(c.rate, 2, freq, 20000, 0.6), 2, c.rate);
            EXPECT_TRUE(run.resampler.IsStretching());
            return run.stored();
        };
        for (double f : {300.0, 1000.0, 2500.0, 3300.0})
            EXPECT_NEAR(dB(toneAmplitude(filtered(f), outRate, f, skip) / gain), 0.0,
                        c.passTolerance)
                << c.rate << " " << f;
        for (double f : {4500.0, 6000.0, 10000.0, 15000.0, 19500.0}) {
            const auto y = filtered(f);
            double alias = std::fmod(f, outRate);
            if (alias > outRate / 2) alias = outRate - alias;
            EXPECT_LE(dB(toneAmplitude(y, outRate, alias, skip) / gain), -60.0)
                << c.rate << " " << f;
            EXPECT_LE(dB(rmsAmplitude(y, skip) / gain), c.totalLimit) << c.rate << " " << f;
        }
    }
}

TEST(AudioResampler, RateChoice)
{
    struct {
        uint32_t rate;
        bool filtering, stretching;
        uint32_t table;
        int up, down, taps;
    } cases[] = {
        {8000, false, false, 8000, 1, 1, 0},     {11025, true, false, 11025, 8, 11, 641},
        {12000, true, false, 12000, 2, 3, 176},  {16000, true, false, 16000, 1, 2, 118},
        {22050, true, false, 22050, 4, 11, 641}, {24000, true, false, 24000, 1, 3, 176},
        {32000, true, false, 32000, 1, 4, 234},  {44100, true, false, 44100, 2, 11, 641},
        {48000, true, false, 48000, 1, 6, 350},  {44056, true, true, 44100, 2, 11, 641},
        {96000, true, true, 48000, 1, 6, 350},   {6000, false, true, 8000, 1, 1, 0},
        {8001, false, true, 8000, 1, 1, 0},      {9512, false, true, 8000, 1, 1, 0},
        {9513, true, true, 11025, 8, 11, 641},   {11512, true, true, 11025, 8, 11, 641},
        {11513, true, true, 12000, 2, 3, 176},   {46050, true, true, 44100, 2, 11, 641},
        {192000, true, true, 48000, 1, 6, 350},
    };
    for (const auto& c : cases) {
        CTempFileManager temp;
        CAudioResampler r(&temp, nullptr);
        ASSERT_NE(r.Init(16, 1, c.rate), nullptr) << c.rate;
        EXPECT_EQ(r.IsFiltering(), c.filtering) << c.rate;
        EXPECT_EQ(r.IsStretching(), c.stretching) << c.rate;
        EXPECT_EQ(CAudioResampler::kRates[r.RateIndex()], c.table) << c.rate;
        if (c.filtering) {
            EXPECT_EQ(r.Up(), c.up) << c.rate;
            EXPECT_EQ(r.Down(), c.down) << c.rate;
            EXPECT_EQ(r.TapCount(), c.taps) << c.rate;
            double sum = 0;
            for (int k = 0; k < r.TapCount(); ++k) {
                sum += r.Coefs()[k];
                ASSERT_EQ(r.Coefs()[k], r.Coefs()[r.TapCount() - 1 - k]) << "linear phase";
            }
            EXPECT_NEAR(sum, 1.0005, 1e-5);
        }
    }
    CTempFileManager temp;
    CAudioResampler r(&temp, nullptr);
    EXPECT_EQ(r.Init(24, 1, 44100), nullptr);
    EXPECT_EQ(r.Init(16, 3, 44100), nullptr);
    EXPECT_EQ(r.Init(16, 1, 0), nullptr);
    EXPECT_EQ(r.Init(16, 1, 999), nullptr);
    EXPECT_NE(r.Init(16, 1, 1000), nullptr);
    EXPECT_NE(r.Init(16, 1, 384000), nullptr);
    EXPECT_EQ(r.Init(16, 1, 384001), nullptr);
    EXPECT_EQ(r.Init(16, 1, 4294967295u), nullptr);
}

TEST(AudioResampler, CountsFollowTheRulesAndMatchSox)
{
    ASSERT_TRUE(mwktest::requireTool("sox"));
    mwktest::TempDir dir;
    struct {
        uint32_t rate;
        int channels;
        double seconds;
    } cases[] = {{8000, 1, 3},   {44100, 2, 10}, {44056, 2, 3},  {96000, 2, 3},
                 {192000, 2, 2}, {6000, 1, 3},   {11025, 1, 3},  {16000, 1, 3},
                 {22050, 2, 3},  {9000, 1, 3},   {32000, 1, 3.3}};
    for (const auto& c : cases) {
        const std::string in = dir.file("in.raw"), out = dir.file("out.raw");
        const std::string fmt = " -r " + std::to_string(c.rate) + " -c " +
                                std::to_string(c.channels) + " -b 16 -e signed-integer -t raw ";
        auto r1 = mwktest::runCommand("sox -n" + fmt + mwktest::shellQuote(in) + " synth " +
                                      std::to_string(c.seconds) + " sine 440 vol 0.5");
        ASSERT_EQ(r1.exitCode, 0) << r1.output;
        auto r2 = mwktest::runCommand("sox" + fmt + mwktest::shellQuote(in) + " -t raw " +
                                      mwktest::shellQuote(out) + " rate 8000");
        ASSERT_EQ(r2.exitCode, 0) << r2.output;
        const auto pcmBytes = mwktest::readFile(in);
        const size_t frames = pcmBytes.size() / 2 / c.channels;
        const size_t soxCount = mwktest::readFile(out).size() / 2 / c.channels;

        Harness h;
        const uint32_t n = h.run(pcmBytes.data(), frames, 16, c.channels, c.rate);
        const auto& r = h.resampler;
        const uint32_t table = CAudioResampler::kRates[r.RateIndex()];
        // Stretching changes |rate - T| x frames / rate frames in all (the fraction carried).
        const uint64_t diff = c.rate > table ? c.rate - table : table - c.rate;
        const uint64_t changes = diff * frames / c.rate;
        const uint64_t stored =
            r.IsStretching() ? (c.rate > table ? frames - changes : frames + changes) : frames;
        EXPECT_EQ(r.StoredSamples(), stored) << c.rate;
        if (r.IsFiltering()) {
            EXPECT_EQ(n, filteredCount(stored, r.Up(), r.Down(), r.TapCount())) << c.rate;
            EXPECT_EQ(r.Expected(), static_cast<uint32_t>(8000.0 / table * stored + 0.5)) << c.rate;
        } else {
            EXPECT_EQ(n, stored) << c.rate;
            EXPECT_EQ(r.Expected(), static_cast<uint32_t>(8000.0 / table * stored)) << c.rate;
        }
        const auto pcm = h.readAll(160, 80);
        EXPECT_NEAR(double(pcm.size()), double(r.Expected()), 3.0) << c.rate;
        EXPECT_NEAR(double(pcm.size()), double(soxCount), 4.0) << c.rate;
    }
}

TEST(AudioResampler, SmallBlocksStretchAsMuchAsLargeOnes)
{
    // With 64 frames a call, 44 x 64 / 44056 rounds to no insert at all: the fraction is carried.
    const auto pcm = tone(44056, 1, 1000, 10000, 2.0);
    Harness whole, small;
    whole.run(pcm, 1, 44056);
    small.run(pcm, 1, 44056, 64);
    EXPECT_EQ(whole.resampler.StoredSamples(), 2u * 44100);
    EXPECT_EQ(small.resampler.StoredSamples(), 2u * 44100);
}

TEST(AudioResampler, EightKilohertzPassesThroughScaledByTheGain)
{
    const std::vector<int16_t> pcm = {16000, -16000, 8000, -8000, 1, 0, -1, 123, 15999};
    Harness h;
    EXPECT_EQ(h.run(pcm, 1, 8000), pcm.size());
    EXPECT_FALSE(h.resampler.IsFiltering());
    EXPECT_FALSE(h.resampler.IsStretching());
    EXPECT_EQ(h.resampler.Peak(), 16000.0f);
    const auto out = h.readAll(4, 100);
    EXPECT_FALSE(h.resampler.IsAdjusting());
    // gain 100 x 327.67 / 16000; trunc(x gain + 0.5) rounds negatives toward zero, so the
    // negative full scale is -32766.
    const std::vector<int16_t> expected = {32767, -32766, 16384, -16383, 2, 0, -1, 252, 32765};
    EXPECT_EQ(out, expected);
    // Nothing is filtered, so no filter step is announced.
    for (const Message& m : h.recorder.messages) EXPECT_NE(m.id, WM_CONVERSION_STEP_BEGIN);
}

TEST(AudioResampler, QuietSourceIsLeftUnscaled)
{
    const std::vector<int16_t> pcm = {30, -30, 39, -39, 7, 0};
    Harness h;
    h.run(pcm, 1, 8000);
    EXPECT_LT(h.resampler.Peak(), 40.0f);
    const std::vector<int16_t> expected = {30, -29, 39, -38, 7, 0};
    EXPECT_EQ(h.readAll(16, 100), expected);
}

TEST(AudioResampler, EightBitAndStereoMixing)
{
    Harness mono;
    const uint8_t bytes[] = {128, 0, 255, 1};
    mono.run(bytes, 4, 8, 1, 8000);
    EXPECT_EQ(mono.stored(), (std::vector<float>{128, -32768, 32767, -32511}));

    Harness stereo;
    const uint8_t pairs[] = {0, 255, 255, 255, 128, 129, 10, 20};
    stereo.run(pairs, 4, 8, 2, 8000);
    // The bytes are halved first: (0 + 255) / 2 = 127, (128 + 129) / 2 = 128.
    EXPECT_EQ(stereo.stored(), (std::vector<float>{-129, 32767, 128, -32768 + 257 * 15}));

    Harness wide;
    const std::vector<int16_t> pcm = {100, 201, -32768, -32768, 32767, -32768};
    wide.run(pcm, 2, 8000);
    EXPECT_EQ(wide.stored(), (std::vector<float>{150.5f, -32768, -0.5f}));
}

TEST(AudioResampler, StretchInsertsAndDropsAtEvenIntervals)
{
    std::vector<int16_t> ramp(6000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 2);
    Harness slow;
    slow.run(ramp, 1, 6000);
    // One in three: step 3, the first before frame trunc(1.5) = 1.
    const auto s = slow.stored();
    ASSERT_EQ(s.size(), 8000u);
    EXPECT_EQ(std::vector<float>(s.begin(), s.begin() + 9),
              (std::vector<float>{0, 1, 2, 4, 6, 7, 8, 10, 12}));

    std::vector<int16_t> ramp96(96000);
    for (size_t i = 0; i < ramp96.size(); ++i) ramp96[i] = static_cast<int16_t>(i % 30000);
    Harness fast;
    ASSERT_NE(fast.resampler.Init(16, 1, 96000), nullptr);
    ASSERT_TRUE(fast.resampler.AllocBuffers(96000));
    ASSERT_NE(fast.resampler.AddSamples(ramp96.data(), 96000), 0);
    EXPECT_EQ(fast.resampler.StoredSamples(), 48000u);
    std::fflush(nullptr); // the source file is read back before Resample would flush it
    const auto f = readFloats(fast.resampler.SourceFileName());
    // Frames 1, 3, 5, ... are dropped.
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + 4), (std::vector<float>{0, 2, 4, 6}));

    Harness near;
    std::vector<int16_t> flat(44056, 1000);
    flat[499] = 0;
    near.run(flat, 1, 44056);
    // 44 inserts in 44056 frames: step 1001.27, the first before frame 500, between 0 and 1000.
    EXPECT_EQ(near.resampler.StoredSamples(), 44100u);
    near.resampler.Close();
    Harness unfiltered;
    ASSERT_NE(unfiltered.resampler.Init(16, 1, 44056), nullptr);
    ASSERT_TRUE(unfiltered.resampler.AllocBuffers(44056));
    ASSERT_NE(unfiltered.resampler.AddSamples(flat.data(), 44056), 0);
    std::fflush(nullptr);
    const auto stretched = readFloats(unfiltered.resampler.SourceFileName());
    ASSERT_EQ(stretched.size(), 44100u);
    EXPECT_EQ(stretched[499], 0.0f);
    EXPECT_EQ(stretched[500], 500.0f);
    EXPECT_EQ(stretched[501], 1000.0f);
}

TEST(AudioResampler, NormalisationBringsThePeakToTheLevel)
{
    for (int level : {100, 80, 50, 10}) {
        Harness h;
        h.run(tone(44100, 2, 700, 6000, 1.0), 2, 44100);
        const auto out = h.readAll(320, level);
        int peak = 0;
        for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
        EXPECT_NEAR(peak, level * 327.67, 1.0) << level;
        EXPECT_TRUE(h.resampler.IsDropping());
        EXPECT_GE(h.resampler.AdjustStep(), 400u);
        EXPECT_LE(h.resampler.AdjustStep(), 445u);
    }
}

TEST(AudioResampler, PostsProgressUnderTheFilterStep)
{
    Harness h;
    const auto pcm = tone(22050, 1, 500, 8000, 1.0);
    h.run(pcm, 1, 22050);
    const auto& m = h.recorder.messages;
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m.front().id, WM_CONVERSION_STEP_BEGIN);
    EXPECT_EQ(m.front().lParam, CONVERSION_STEP_FILTER_AUDIO);
    EXPECT_EQ(m.front().wParam, 4u * (22050 - 1) + 641);
    EXPECT_EQ(m.back().id, WM_CONVERSION_STEP_END);
    const auto progress = std::count_if(
        m.begin(), m.end(), [](const Message& x) { return x.id == WM_CONVERSION_PROGRESS; });
    EXPECT_GE(progress, 13);
    EXPECT_LE(progress, 15);
}

TEST(AudioResampler, CancelStopsEachPass)
{
    Harness h;
    h.recorder.cancelAtProgress = 3;
    EXPECT_EQ(h.run(tone(48000, 1, 500, 8000, 1.0), 1, 48000), 0u);
    EXPECT_EQ(h.recorder.messages.back().id, WM_CONVERSION_STEP_END);
    EXPECT_EQ(h.recorder.progressCount, 3);
    // Reading and storing stop too while the flag is set.
    h.resampler.BeginRead(160, 100);
    int16_t out[160];
    EXPECT_EQ(h.resampler.ReadBlock(out), 0u);
    ASSERT_NE(h.resampler.Init(16, 1, 8000), nullptr);
    ASSERT_TRUE(h.resampler.AllocBuffers(160));
    EXPECT_NE(h.resampler.AddSamples(out, 160), 0);
    EXPECT_EQ(h.resampler.StoredSamples(), 0u);
}

TEST(AudioResampler, AFailedTempFileWriteIsAnError)
{
    Harness h;
    const auto pcm = tone(44100, 1, 500, 8000, 2.0);
    ASSERT_NE(h.resampler.Init(16, 1, 44100), nullptr);
    ASSERT_TRUE(h.resampler.AllocBuffers(44100));
    bool added = true;
    {
        // The source floats (4 bytes each) outgrow a 64 KB disk.
        mwktest::FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.active());
        added = h.resampler.AddSamples(pcm.data(), 44100) &&
                h.resampler.AddSamples(pcm.data() + 44100, 44100);
        if (added) {
            EXPECT_EQ(h.resampler.Resample(), 0u);
        }
    }
    EXPECT_TRUE(h.resampler.HasFileError());
    EXPECT_EQ(h.resampler.Resample(), 0u);
    h.resampler.BeginRead(160, 100);
    int16_t out[160];
    EXPECT_EQ(h.resampler.ReadBlock(out), 0u);
}

TEST(AudioResampler, AFailedWriteOfTheFilteredFileIsAnError)
{
    Harness h;
    const auto pcm = tone(44100, 1, 500, 8000, 2.0);
    ASSERT_NE(h.resampler.Init(16, 1, 44100), nullptr);
    ASSERT_TRUE(h.resampler.AllocBuffers(44100));
    ASSERT_NE(h.resampler.AddSamples(pcm.data(), 44100), 0);
    ASSERT_NE(h.resampler.AddSamples(pcm.data() + 44100, 44100), 0);
    std::fflush(nullptr); // the source floats are on disk before the disk fills up
    {
        mwktest::FileSizeLimit full(16 * 1024);
        ASSERT_TRUE(full.active());
        EXPECT_EQ(h.resampler.Resample(), 0u);
    }
    EXPECT_TRUE(h.resampler.HasFileError());
    EXPECT_EQ(h.recorder.messages.back().id, WM_CONVERSION_STEP_END);
    h.resampler.BeginRead(160, 100);
    int16_t out[160];
    EXPECT_EQ(h.resampler.ReadBlock(out), 0u);
}

TEST(AudioResampler, CloseDeletesBothTempFiles)
{
    Harness h;
    h.run(tone(16000, 1, 500, 8000, 0.5), 1, 16000);
    const std::string filtered = h.resampler.ReadFileName();
    EXPECT_TRUE(std::filesystem::exists(filtered));
    h.resampler.Close();
    EXPECT_FALSE(std::filesystem::exists(filtered));
    EXPECT_TRUE(std::filesystem::is_empty(h.temp.GetTempFolder()));
}
