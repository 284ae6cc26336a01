#include "engine/proc/audio_resampler.h"

#include "engine/api/mwk_types.h"
#include "engine/proc/resampler_filters.h"
#include "engine/util/temp_file_manager.h"
#include "engine/util/ui_signal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{

struct FilterSetting {
    uint8_t up;
    uint8_t down;
    const float* coefs;
    int32_t taps;
};

// By rate index: 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000.
const FilterSetting kSettings[8] = {
    {8, 11, kResamplerFilter2, 641}, {2, 3, kResamplerFilter4, 176}, {1, 2, kResamplerFilter5, 118},
    {4, 11, kResamplerFilter2, 641}, {1, 3, kResamplerFilter4, 176}, {1, 4, kResamplerFilter3, 234},
    {2, 11, kResamplerFilter2, 641}, {1, 6, kResamplerFilter1, 350},
};

constexpr float kPeakThreshold = 40.0f;

// One filter output's products, x[j] h[j] for j < count.
struct Terms {
    const double* x;
    const double* h;
    size_t count;
};

typedef double D2 __attribute__((vector_size(16)));

D2 Load2(const double* p)
{
    D2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The sum, in a fixed order: four running sums over the products of j = 0, 1, 2, 3 (mod 4) while
// four remain, then the first and third and the second and fourth added, the rest added one by
// one to the first of those, and the two added.
double Dot(const Terms& t)
{
    D2 a0 = {}, a1 = {};
    size_t j = 0;
    for (; j + 4 <= t.count; j += 4) {
        a0 += Load2(t.x + j) * Load2(t.h + j);
        a1 += Load2(t.x + j + 2) * Load2(t.h + j + 2);
    }
    double s0 = a0[0] + a1[0], s1 = a0[1] + a1[1];
    for (; j < t.count; ++j) s0 += t.x[j] * t.h[j];
    return s0 + s1;
}

#if defined(__SSE2__)
// 16-bit stereo frames to their mono floats, (left + right) / 2, four at a time: the 32-bit sum
// of the two is the sum of their floats, exact in float, as is the halving. Keeps the largest and
// smallest values in max and min; returns the frames done.
uint32_t MixStereoSse2(const uint8_t* frames, uint32_t count, float* out, float& max, float& min)
{
    __m128 high = _mm_set1_ps(max), low = _mm_set1_ps(min);
    const __m128i ones = _mm_set1_epi16(1);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i pcm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * i));
        const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pcm, ones)), _mm_set1_ps(0.5f));
        _mm_storeu_ps(out + i, v);
        high = _mm_max_ps(high, v);
        low = _mm_min_ps(low, v);
    }
    alignas(16) float h[4], l[4];
    _mm_store_ps(h, high);
    _mm_store_ps(l, low);
    max = std::max({h[0], h[1], h[2], h[3]});
    min = std::min({l[0], l[1], l[2], l[3]});
    return i;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 form: the four running sums in one register, lane i over the products of j = i
// (mod 4), so every sum is Dot's; two outputs at a time, whose chains of additions overlap.
typedef double D4 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline D4 Load4(const double* p)
{
    D4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx2"))) double FinishDotAvx2(const Terms& t, size_t from, D4 a)
{
    size_t j = from;
    for (; j + 4 <= t.count; j += 4) a += Load4(t.x + j) * Load4(t.h + j);
    double s0 = a[0] + a[2], s1 = a[1] + a[3];
    for (; j < t.count; ++j) s0 += t.x[j] * t.h[j];
    return s0 + s1;
}

__attribute__((target("avx2"))) void DotPairAvx2(const Terms& a, const Terms& b, double* ya,
                                                 double* yb)
{
    const size_t common = std::min(a.count, b.count) & ~size_t(3);
    D4 sa = {}, sb = {};
    for (size_t j = 0; j < common; j += 4) {
        sa += Load4(a.x + j) * Load4(a.h + j);
        sb += Load4(b.x + j) * Load4(b.h + j);
    }
    *ya = FinishDotAvx2(a, common, sa);
    *yb = FinishDotAvx2(b, common, sb);
}
#else
void DotPairAvx2(const Terms& a, const Terms& b, double* ya, double* yb)
{
    *ya = Dot(a);
    *yb = Dot(b);
}
#endif

} // namespace

CAudioResampler::CAudioResampler(CTempFileManager* tempFiles, CUISignal* signal)
    : m_tempFiles(tempFiles), m_signal(signal), m_form(AtMost(BestVectorForm(), VectorForm::Avx2))
{
}

CAudioResampler::~CAudioResampler()
{
    Close();
}

std::FILE* CAudioResampler::CreateTempFile(char*& name)
{
    name = m_tempFiles ? m_tempFiles->GetTmpFileName("tmp") : nullptr;
    if (!name) return nullptr;
    std::FILE* file = std::fopen(name, "w+b");
    if (!file) {
        m_tempFiles->ReturnTmpFileName(name);
        name = nullptr;
    }
    return file;
}

void CAudioResampler::CloseTempFile(std::FILE*& file, char*& name)
{
    if (file) std::fclose(file);
    file = nullptr;
    if (name) {
        std::remove(name);
        m_tempFiles->ReturnTmpFileName(name);
    }
    name = nullptr;
}

bool CAudioResampler::WriteFloats(std::FILE* file, const float* data, size_t count)
{
    if (count && std::fwrite(data, sizeof(float), count, file) != count) m_fileError = true;
    return !m_fileError;
}

uint64_t CAudioResampler::FileFloats(std::FILE* file)
{
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0) {
        m_fileError = true;
        return 0;
    }
    const long bytes = std::ftell(file);
    if (bytes < 0) {
        m_fileError = true;
        return 0;
    }
    return static_cast<uint64_t>(bytes) / sizeof(float);
}

std::FILE* CAudioResampler::Init(int bits, int channels, uint32_t rate)
{
    Close();
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2) || !TakesRate(rate))
        return nullptr;
    m_bits = static_cast<int16_t>(bits);
    m_channels = static_cast<int16_t>(channels);
    m_rate = rate;
    m_filtering = false;
    m_stretch = false;
    m_rateIndex = kNoFilterIndex;
    m_fileError = false;
    m_stretchRemainder = 0;
    m_stored = 0;
    m_last = m_max = m_min = m_peak = 0.0f;
    m_expected = 0;

    const uint32_t* exact = std::find(kRates, kRates + kRateCount, rate);
    if (exact != kRates + kRateCount) {
        m_rateIndex = static_cast<int>(exact - kRates);
    } else if (rate > 8000) {
        // The nearest rate, the first of equally near ones. 8001 to 9512 Hz are nearest to
        // 8000, which has no filter: they are only stretched.
        m_stretch = true;
        uint32_t best = UINT32_MAX;
        for (int i = 0; i < kRateCount; ++i) {
            const uint32_t d = rate > kRates[i] ? rate - kRates[i] : kRates[i] - rate;
            if (d < best) best = d, m_rateIndex = i;
        }
    } else {
        m_stretch = true;
    }
    m_filtering = m_rateIndex != kNoFilterIndex;
    if (m_filtering) {
        const FilterSetting& s = kSettings[m_rateIndex];
        m_up = s.up;
        m_down = s.down;
        m_coefs = s.coefs;
        m_tapCount = s.taps;
    } else {
        m_up = m_down = 1;
        m_coefs = nullptr;
        m_tapCount = 0;
    }
    m_inFile = CreateTempFile(m_inName);
    return m_inFile;
}

bool CAudioResampler::AllocBuffers(uint32_t blockSamples)
{
    m_blockSamples = blockSamples;
    uint64_t floats = blockSamples;
    if (m_stretch) {
        // A stretch up stores more frames than it was given; 64-bit, as 48000 x 96000 does not
        // fit 32 bits.
        const uint64_t target = kRates[m_rateIndex];
        floats = std::max<uint64_t>(floats, target * blockSamples / m_rate) + 10;
    }
    try {
        m_block.assign(static_cast<size_t>(floats), 0.0f);
        if (m_bits == 8) {
            m_table8.resize(256);
            for (int i = 0; i < 256; ++i) m_table8[i] = static_cast<float>(-32768 + 257 * i);
        }
    } catch (const std::bad_alloc&) {
        FreeBuffers();
        return false;
    }
    m_last = m_max = m_min = 0.0f;
    return true;
}

void CAudioResampler::FreeBuffers()
{
    m_block.clear();
    m_block.shrink_to_fit();
    m_table8.clear();
    m_table8.shrink_to_fit();
    m_blockSamples = 0;
}

int CAudioResampler::AddSamples(const void* data, uint32_t sampleCount)
{
    if (!m_inFile || m_fileError || sampleCount > m_blockSamples || (sampleCount && !data))
        return 0;
    // Nothing of a cancelled conversion is kept; the caller's loop sees the flag next.
    if (m_signal && m_signal->IsCancelled()) return 1;
    if (sampleCount == 0) return 1;

    // Changes (inserts below the target rate, drops above it) for this call, with the fraction
    // of a change carried on, so that small blocks stretch as much as large ones.
    uint64_t changes = 0;
    double step = 0.0;
    bool drop = false;
    if (m_stretch) {
        const uint32_t target = kRates[m_rateIndex];
        drop = m_rate > target;
        const uint64_t diff = drop ? m_rate - target : target - m_rate;
        m_stretchRemainder += diff * sampleCount;
        changes = m_stretchRemainder / m_rate;
        m_stretchRemainder %= m_rate;
        if (drop) changes = std::min<uint64_t>(changes, sampleCount);
        if (changes) step = static_cast<double>(sampleCount) / static_cast<double>(changes);
    }
    const double first = std::trunc(step / 2.0);
    uint64_t nextChange = 0; // index of the next change
    auto changeFrame = [&](uint64_t m) {
        return std::min<uint64_t>(static_cast<uint64_t>(first + static_cast<double>(m) * step),
                                  sampleCount - 1);
    };
    uint64_t nextFrame = changes ? changeFrame(0) : UINT64_MAX;

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    float* out = m_block.data();
    size_t stored = 0;
    float previous = m_last;
    uint32_t i = 0;
#if defined(__SSE2__)
    if (changes == 0 && m_bits == 16 && m_channels == 2 && m_form != VectorForm::Plain) {
        i = MixStereoSse2(bytes, sampleCount, out, m_max, m_min);
        stored = i;
        if (i) previous = out[i - 1];
    }
#endif
    for (; i < sampleCount; ++i) {
        uint32_t marks = 0;
        while (nextChange < changes && nextFrame == i) {
            ++marks;
            ++nextChange;
            nextFrame = nextChange < changes ? changeFrame(nextChange) : UINT64_MAX;
        }
        if (marks && drop) continue;

        float v;
        if (m_bits == 8) {
            const uint8_t* s = bytes + static_cast<size_t>(i) * m_channels;
            v = m_table8[m_channels == 1 ? s[0] : (s[0] + s[1]) / 2];
        } else if (m_channels == 1) {
            int16_t s;
            std::memcpy(&s, bytes + static_cast<size_t>(i) * 2, 2);
            v = s;
        } else {
            int16_t s[2];
            std::memcpy(s, bytes + static_cast<size_t>(i) * 4, 4);
            v = (static_cast<float>(s[0]) + s[1]) * 0.5f;
        }
        m_max = std::max(m_max, v);
        m_min = std::min(m_min, v);
        if (marks == 1) {
            out[stored++] = (v + previous) * 0.5f;
        } else {
            // Sources below half the target rate need several in-between samples per frame.
            for (uint32_t j = 1; j <= marks; ++j)
                out[stored++] = previous + (v - previous) * (static_cast<float>(j) /
                                                             static_cast<float>(marks + 1));
        }
        out[stored++] = v;
        previous = v;
    }
    m_last = previous;
    if (!WriteFloats(m_inFile, out, stored)) return 0;
    m_stored += stored;
    return 1;
}

uint32_t CAudioResampler::Resample()
{
    if (!m_inFile || m_fileError) return 0;
    const uint64_t n = FileFloats(m_inFile);
    if (m_fileError) return 0;
    if (n != m_stored) {
        m_fileError = true;
        return 0;
    }
    const double target = kRates[m_rateIndex];
    uint32_t result = 0;
    if (!m_filtering) {
        m_expected =
            static_cast<uint32_t>(std::min(8000.0 / target * static_cast<double>(n), 4294967295.0));
        result = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    } else {
        m_max = m_min = 0.0f;
        m_expected = static_cast<uint32_t>(
            std::min(8000.0 / target * static_cast<double>(n) + 0.5, 4294967295.0));
        result = Filter();
    }
    m_peak = std::max(m_max, -m_min);
    return result;
}

bool CAudioResampler::WriteKept(const float* data, size_t count)
{
    // The peak is taken over what is kept, so that the trimmed tail of the filter cannot set
    // a level that no kept sample reaches.
    for (size_t i = 0; i < count; ++i) {
        m_max = std::max(m_max, data[i]);
        m_min = std::min(m_min, data[i]);
    }
    return WriteFloats(m_outFile, data, count);
}

uint32_t CAudioResampler::Filter()
{
    m_outFile = CreateTempFile(m_outName);
    if (!m_outFile) {
        m_fileError = true;
        return 0;
    }
    const uint64_t n = m_stored;
    if (n == 0) return 0;
    const uint64_t up = m_up, down = m_down, taps = static_cast<uint64_t>(m_tapCount);
    const uint64_t total = up * (n - 1) + taps;
    if (m_signal) m_signal->StartStep(total, CONVERSION_STEP_FILTER_AUDIO);

    // The taps of each phase, reversed, so that one output is a dot product of two runs read
    // forwards: reversed[p][m] = h[p + up * (phaseLength - 1 - m)], zero past the table's end.
    const uint64_t phaseLength = (taps + up - 1) / up;
    std::vector<double> reversed;
    std::vector<double> window;
    std::vector<float> block;
    std::vector<float> read;
    try {
        reversed.assign(static_cast<size_t>(up * phaseLength), 0.0);
        window.resize(kWindowFloats);
        read.resize(kWindowFloats);
        block.resize(kOutBlockFloats);
    } catch (const std::bad_alloc&) {
        m_fileError = true;
        if (m_signal) m_signal->EndStep();
        return 0;
    }
    for (uint64_t k = 0; k < taps; ++k)
        reversed[(k % up) * phaseLength + (phaseLength - 1 - k / up)] = m_coefs[k];

    uint64_t windowStart = 0, windowLength = 0;
    uint64_t produced = 0, written = 0;
    size_t fill = 0;
    bool stopped = false;
    // The sources and taps of output t: y = sum of x[k] h[t - up k] for k = lo .. hi, in double.
    auto terms = [&](uint64_t t, uint64_t lo, uint64_t hi) {
        const uint64_t d = t - up * lo;
        return Terms{&window[lo - windowStart],
                     &reversed[(d % up) * phaseLength + (phaseLength - 1 - d / up)],
                     static_cast<size_t>(hi - lo + 1)};
    };
    // The next output, made beside this one while both lie in the window (AVX2).
    const bool pairs = m_form == VectorForm::Avx2;
    double next = 0;
    bool nextMade = false;
    for (uint64_t t = 0; t < total; t += down) {
        const uint64_t hi = std::min(t / up, n - 1);
        const uint64_t lo = taps < t + 1 ? (t - taps) / up + 1 : 0;
        if (!nextMade && hi >= windowStart + windowLength) {
            windowStart = lo;
            windowLength = std::min<uint64_t>(n - lo, kWindowFloats);
            if (std::fseek(m_inFile, static_cast<long>(lo * sizeof(float)), SEEK_SET) != 0 ||
                std::fread(read.data(), sizeof(float), windowLength, m_inFile) != windowLength) {
                m_fileError = true;
                stopped = true;
                break;
            }
            std::copy(read.begin(), read.begin() + static_cast<ptrdiff_t>(windowLength),
                      window.begin());
        }
        const uint64_t t2 = t + down, hi2 = std::min(t2 / up, n - 1);
        double y = next;
        if (nextMade) {
            nextMade = false;
        } else if (pairs && t2 < total && hi2 < windowStart + windowLength) {
            const uint64_t lo2 = taps < t2 + 1 ? (t2 - taps) / up + 1 : 0;
            DotPairAvx2(terms(t, lo, hi), terms(t2, lo2, hi2), &y, &next);
            nextMade = true;
        } else {
            y = Dot(terms(t, lo, hi));
        }
        block[fill++] = static_cast<float>(y);
        ++produced;
        if (fill == kOutBlockFloats) {
            if (!WriteKept(block.data(), fill)) {
                stopped = true;
                break;
            }
            written += fill;
            fill = 0;
        }
        if (m_signal) {
            m_signal->Progress(t);
            if (m_signal->IsCancelled()) {
                stopped = true;
                break;
            }
        }
    }
    if (!stopped) {
        // The filter's trailing outputs, cut from the last partial block only.
        const int64_t keep =
            static_cast<int64_t>(produced % kOutBlockFloats) - static_cast<int64_t>(taps / down);
        if (keep > 0 && WriteKept(block.data(), static_cast<size_t>(keep))) written += keep;
        if (std::fflush(m_outFile) != 0) m_fileError = true;
    }
    if (m_signal) m_signal->EndStep();
    if (stopped || m_fileError) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(written, UINT32_MAX));
}

bool CAudioResampler::BeginRead(uint32_t readSamples, int32_t levelPercent)
{
    m_readFile = m_filtering ? m_outFile : m_inFile;
    m_readSamples = readSamples;
    m_level = levelPercent;
    m_adjust = false;
    m_adjustDrop = false;
    m_adjustStep = 0;
    m_adjustCounter = 0;
    m_hasPending = false;
    m_previousOut = 0;
    m_gain = m_peak >= kPeakThreshold ? m_level * 327.67 / m_peak : 1.0;
    if (!m_readFile || m_fileError) return true; // ReadBlock then gives nothing
    const uint64_t r = FileFloats(m_readFile);
    m_readBlock = readSamples;
    if (r != m_expected && m_expected > 0) {
        m_adjust = true;
        m_adjustDrop = r > m_expected;
        const uint64_t diff = m_adjustDrop ? r - m_expected : m_expected - r;
        m_adjustStep = static_cast<uint32_t>(std::max<uint64_t>(r / diff, 1));
        if (m_adjustDrop)
            m_readBlock =
                static_cast<uint32_t>(static_cast<double>(r) / m_expected * readSamples + 5.0);
    }
    try {
        m_readBuffer.assign(m_readBlock, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (std::fseek(m_readFile, 0, SEEK_SET) != 0) m_fileError = true;
    return true;
}

int16_t CAudioResampler::ToPcm(float x) const
{
    // Truncation toward zero after adding 0.5: the level keeps every value in range; the clamp
    // only guards a level above 100.
    const double v = std::clamp(static_cast<double>(x) * m_gain + 0.5, -32768.0, 32767.0);
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

uint32_t CAudioResampler::ReadBlock(int16_t* out)
{
    if (!m_readFile || m_fileError || m_expected == 0 || m_readBuffer.empty() || !out) return 0;
    if (m_signal && m_signal->IsCancelled()) return 0;
    const size_t got = std::fread(m_readBuffer.data(), sizeof(float), m_readBlock, m_readFile);
    if (got < m_readBlock && std::ferror(m_readFile)) {
        m_fileError = true;
        return 0;
    }
    uint32_t produced = 0;
    if (m_hasPending) {
        out[produced++] = m_pending;
        m_previousOut = m_pending;
        m_hasPending = false;
    }
    if (!m_adjust) {
        for (size_t i = 0; i < got && produced < m_readSamples; ++i)
            out[produced++] = ToPcm(m_readBuffer[i]);
        if (produced) m_previousOut = out[produced - 1];
        return 2 * produced;
    }
    size_t used = 0;
    while (used < got && produced < m_readSamples) {
        const int16_t v = ToPcm(m_readBuffer[used++]);
        if (m_adjustCounter == m_adjustStep) {
            m_adjustCounter = 0;
            if (m_adjustDrop) continue;
            out[produced++] = m_previousOut;
            m_adjustCounter = 1;
            if (produced == m_readSamples) {
                // No room left for v in this block: it opens the next one.
                m_pending = v;
                m_hasPending = true;
                m_previousOut = v;
                break;
            }
            out[produced++] = v;
            m_previousOut = v;
            continue;
        }
        out[produced++] = v;
        m_previousOut = v;
        ++m_adjustCounter;
    }
    // The next call starts with the samples this one read but did not use.
    if (used < got &&
        std::fseek(m_readFile, -static_cast<long>((got - used) * sizeof(float)), SEEK_CUR) != 0)
        m_fileError = true;
    return 2 * produced;
}

void CAudioResampler::EndRead()
{
    m_readBuffer.clear();
    m_readBuffer.shrink_to_fit();
    m_readFile = nullptr;
}

void CAudioResampler::Close()
{
    if (m_tempFiles) {
        CloseTempFile(m_inFile, m_inName);
        CloseTempFile(m_outFile, m_outName);
    }
    FreeBuffers();
    EndRead();
}
