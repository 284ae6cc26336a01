#include "engine/codecs/h263_codec.h"

#include "codec/encoder/enc_api.h"
#include "engine/proc/picture_buffer.h"
#include "engine/util/temp_file_manager.h"
#include "platform/win/file_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr uint32_t kClock = 30; // ticks per second
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

uint32_t MsToTick(double ms)
{
    return uint32_t(ms * kClock * 0.001 + 0.5);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

CH263Codec::~CH263Codec()
{
    ClosePlan();
    if (m_mdc || m_mdcLoaded) DecodeClose();
    if (m_encoder) encClose(m_encoder);
}

// The decode side is in h263_codec_decode.cpp.

uint32_t CH263Codec::PictureFormatFor(uint32_t width, uint32_t height)
{
    if (width == 128 && height == 96) return ENC_FORMAT_SQCIF;
    if (width == 176 && height == 144) return ENC_FORMAT_QCIF;
    if (width == 352 && height == 288) return ENC_FORMAT_CIF;
    return ENC_FORMAT_CUSTOM;
}

uint32_t CH263Codec::WorstCaseCodedBytes(uint32_t width, uint32_t height)
{
    const uint64_t mbs = uint64_t((width + 15) / 16) * ((height + 15) / 16);
    // Six blocks of 64 escaped coefficients of at most 33 bits (the longest escape form), a
    // macroblock header of well under 64 bits, and room for picture, GOB and stuffing headers.
    const uint64_t bits = mbs * (6 * 64 * 33 + 64) + 8 * 1024;
    return uint32_t(std::min<uint64_t>((bits + 7) / 8, 0x7FFFFFFF));
}

bool CH263Codec::ReadFrameTimes(std::FILE* frameTimes)
{
    m_times.clear();
    if (!frameTimes || std::fseek(frameTimes, 0, SEEK_SET) != 0) return false;
    uint8_t b[4096];
    size_t got;
    while ((got = std::fread(b, 1, sizeof(b), frameTimes)) >= 4) {
        for (size_t i = 0; i + 4 <= got; i += 4) m_times.push_back(GetLe32(b + i));
        if (got % 4) break; // a torn last word is not a time
    }
    std::fseek(frameTimes, 0, SEEK_SET);
    return !m_times.empty();
}

bool CH263Codec::WriteRecord(uint32_t frame, uint32_t tick)
{
    uint8_t b[8];
    PutLe32(b, frame);
    PutLe32(b + 4, tick);
    if (!m_planFile || std::fwrite(b, 1, 8, m_planFile) != 8) {
        m_planWriteFailed = true;
        return false;
    }
    ++m_plannedCount;
    return true;
}

int32_t CH263Codec::FindNearestFrame(uint32_t target, uint32_t first, int64_t limit, int32_t last,
                                     uint32_t* time) const
{
    if (int64_t(first) > int64_t(last)) return -1;
    int32_t best = -1;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t i = first; int64_t(i) <= int64_t(last) && i < m_times.size(); ++i) {
        const uint32_t t = m_times[i];
        if (limit >= 0 && int64_t(t) > limit) break;
        const int64_t distance = std::llabs(int64_t(t) - int64_t(target));
        if (distance > bestDistance) break;
        best = int32_t(i); // of equally near frames the later one wins
        bestDistance = distance;
        if (time) *time = t;
    }
    return best;
}

int32_t CH263Codec::PlanLayerFrames(uint32_t layer, int32_t previous, double t, uint32_t tick,
                                    int32_t last)
{
    const double tk = t + m_interval[layer];
    const uint32_t tickK = tick + m_divisor[layer];
    const int64_t limit = layer == 0 ? int64_t(tk + (m_interval[0] + 1) * 0.5) : -1;
    const int32_t idx =
        FindNearestFrame(uint32_t(tk + 0.5), uint32_t(previous + 1), limit, last, nullptr);
    if (idx < 0) return -1;
    // The fastest layer ends the recursion. m_layers is 1..kMaxLayers (Plan sets it), and the
    // second test says so where the compiler can see it: the index never leaves the arrays.
    if (layer + 1 >= m_layers || layer + 1 >= kMaxLayers) {
        WriteRecord(uint32_t(idx), tickK);
        return idx;
    }
    PlanLayerFrames(layer + 1, previous, t, tick, idx - 1);
    if (double(m_durationMs) >= tk) WriteRecord(uint32_t(idx), tickK);
    if (layer > 0) PlanLayerFrames(layer + 1, idx, tk, tickK, last);
    return idx;
}

void CH263Codec::PlanFrames()
{
    for (uint32_t k = 0; k < m_layers; ++k) m_interval[k] = 1000.0 / kClock * m_divisor[k];
    const int32_t last = int32_t(m_frameCount) - 1;
    const uint32_t t0 = m_times[0];
    uint32_t tick = MsToTick(t0);
    WriteRecord(0, tick);
    double t = t0;
    int32_t previous = 0;
    for (;;) {
        const int32_t r = PlanLayerFrames(0, previous, t, tick, last);
        if (r > 0) previous = r;
        t += m_interval[0];
        tick += m_divisor[0];
        if (r == last || t > double(m_lastTime)) break;
    }
    WriteRecord(m_frameCount + 5, MsToTick(double(m_lastTime) + 500));
}

void CH263Codec::PlanAllFrames()
{
    for (uint32_t i = 0; i < m_frameCount; ++i) WriteRecord(i, MsToTick(m_times[i]));
}

bool CH263Codec::Plan(double sourceFps, uint32_t mode, const _VideoEncSettingsStruct* settings,
                      std::FILE* frameTimes)
{
    ClosePlan();
    if (!settings || !std::isfinite(settings->frameRate) || settings->frameRate <= 0) return false;
    if (mode != 0 && mode != 1) return false; // the two-pass and adaptive modes are not offered
    if (!ReadFrameTimes(frameTimes)) return false;
    m_mode = mode;
    m_sourceFps = sourceFps;
    m_frameCount = uint32_t(m_times.size());
    m_lastTime = m_times.back();
    m_durationMs = std::isfinite(sourceFps) && sourceFps > 0
                       ? uint32_t(std::min(double(m_frameCount) / sourceFps * 1000.0, 4294967295.0))
                       : m_lastTime;
    const double setting = std::min(settings->frameRate, double(kClock));
    // Mode 0 takes its step from the setting alone; the source rate only chooses the layers.
    const double coded =
        mode == 0 ? setting : std::min(sourceFps > 0 ? sourceFps : setting, setting);
    const uint32_t d = std::max<uint32_t>(1, uint32_t(kClock / coded + 0.5));
    const uint64_t period = uint64_t(double(settings->intraPeriod) * kClock);
    m_intraPeriod = uint32_t(std::min<uint64_t>(period, 0x7FFFFFFF));

    m_planName = m_tempFiles ? m_tempFiles->GetTmpFileName("tmp") : nullptr;
    m_planFile = m_planName ? std::fopen(m_planName, "w+b") : nullptr;
    if (!m_planFile) {
        ClosePlan();
        return false;
    }
    m_plannedCount = 0;
    m_planWriteFailed = false;
    if (mode == 0) {
        m_divisor[0] = 4 * d;
        m_divisor[1] = 2 * d;
        m_divisor[2] = d;
        if (sourceFps > double(kClock) / d - 0.1)
            m_layers = 3;
        else if (sourceFps > double(kClock) / (2 * d) - 0.1)
            m_layers = 2;
        else
            m_layers = 1;
        if (m_layers >= 2)
            PlanFrames();
        else
            PlanAllFrames();
    } else {
        m_layers = 1;
        m_divisor[0] = d;
        m_divisor[1] = m_divisor[2] = 0;
        PlanFrames();
    }
    if (m_planWriteFailed || std::fflush(m_planFile) != 0) {
        ClosePlan();
        return false;
    }
    m_codedCount = 0;
    return true;
}

bool CH263Codec::EncodeOpen(const BITMAPINFOHEADER* source, double sourceFps, uint32_t mode,
                            const _VideoEncSettingsStruct* settings, std::FILE* frameTimes)
{
    if (!source || source->biWidth <= 0 || source->biHeight == 0 || !settings) return false;
    const uint32_t width = uint32_t(source->biWidth);
    const uint32_t height =
        uint32_t(source->biHeight < 0 ? -int64_t(source->biHeight) : source->biHeight);
    m_codedFormat = *source;
    m_codedFormat.biSize = sizeof(BITMAPINFOHEADER);
    m_codedFormat.biCompression = 0x31475651; // QVG1
    m_codedFormat.biBitCount = 0;
    m_codedFormat.biSizeImage = WorstCaseCodedBytes(width, height);
    if (!Plan(sourceFps, mode, settings, frameTimes)) return false;
    m_encoder = encOpen(0);
    if (!m_encoder) return false;
    encSetSourceFrameRate(m_encoder, float(kClock));
    encSetIntraQuantizer(m_encoder, settings->quantizer);
    encSetInterQuantizer(m_encoder, settings->quantizer);
    encSetGobHeaderInterval(m_encoder, 0);
    if (!encSetPictureFormat(m_encoder, PictureFormatFor(width, height), width, height)) {
        encClose(m_encoder);
        m_encoder = nullptr;
        return false;
    }
    encSetSceneChangeDetection(m_encoder, 1);
    if (mode == 0) {
        uint8_t options[6] = {0, 0, 0, 0, uint8_t(m_layers >= 2 ? 1 : 0), 0};
        encSetOptions(m_encoder, options);
        if (m_layers >= 2) {
            // The encoder takes four divisors, base level first.
            uint32_t divisors[4] = {m_divisor[0], m_divisor[1], m_divisor[2], 1};
            encSetTemporalScalability(m_encoder, int32_t(m_layers), divisors);
        }
    }
    encSetIntraPeriod(m_encoder, m_intraPeriod);
    encSetTargetBitRate(m_encoder, 0);
    encSetTargetFrameRate(m_encoder, float(kClock));
    return true;
}

void CH263Codec::GetNextFrameTimes(uint32_t* frameIndex, uint32_t* tick)
{
    uint32_t frame = kNoFrame, t = 0;
    uint8_t b[8];
    if (m_planFile && m_codedCount < m_plannedCount &&
        std::fseek(m_planFile, long(m_codedCount) * 8, SEEK_SET) == 0 &&
        std::fread(b, 1, 8, m_planFile) == 8) {
        frame = GetLe32(b);
        t = GetLe32(b + 4);
    }
    if (frameIndex) *frameIndex = frame;
    if (tick) *tick = t;
}

std::vector<CH263Codec::PlanRecord> CH263Codec::ReadPlan() const
{
    std::vector<PlanRecord> plan;
    if (!m_planFile || std::fseek(m_planFile, 0, SEEK_SET) != 0) return plan;
    uint8_t b[8];
    while (std::fread(b, 1, 8, m_planFile) == 8) plan.push_back({GetLe32(b), GetLe32(b + 4)});
    return plan;
}

void CH263Codec::GetTemporalLayerRates(double* rates, uint32_t* count, double* intraRate) const
{
    if (count) *count = m_layers;
    if (rates)
        for (uint32_t i = 0; i < m_layers; ++i) {
            const uint32_t divisor = m_divisor[m_layers - 1 - i];
            rates[i] = divisor ? double(kClock) / divisor : 0.0;
        }
    // No forced intra picture: a rate of 0, not 1/0.
    if (intraRate) *intraRate = m_intraPeriod ? 1.0 / m_intraPeriod : 0.0;
}

bool CH263Codec::EncodeFrame(CPictureBuffer* picture, uint8_t* output, uint32_t /*tick*/,
                             uint32_t* bytes, uint32_t* intra)
{
    if (bytes) *bytes = 0;
    if (intra) *intra = 0;
    uint32_t frame = 0, tick = 0;
    GetNextFrameTimes(&frame, &tick);
    ++m_codedCount;
    // Past the clip: the plan's end record, or a tick beyond the last source frame's own tick.
    // (Comparing the tick's time with the last frame's time would drop a last frame whose tick
    // rounds up past it.)
    if (frame == kNoFrame || tick > MsToTick(m_lastTime)) return true;
    if (!m_encoder || !picture || !output || picture->Type() != CPictureBuffer::YUV420)
        return false;
    EncInputFrame in{};
    in.y = picture->PlaneBase(0);
    in.u = picture->PlaneBase(1);
    in.v = picture->PlaneBase(2);
    EncOutputBuffer out{};
    out.data = output;
    out.size = m_codedFormat.biSizeImage;
    // A picture that does not fit the worst-case buffer is a failure, never a cut stream.
    if (encEncodeFrame(m_encoder, &in, &out, tick, &m_nextTick) != 0) return false;
    if (out.size > m_codedFormat.biSizeImage) return false;
    if (bytes) *bytes = out.size;
    if (intra) *intra = in.intra & 1;
    return true;
}

void CH263Codec::ClosePlan()
{
    if (m_planFile) std::fclose(m_planFile);
    m_planFile = nullptr;
    if (m_planName) {
        DeleteFile(m_planName);
        if (m_tempFiles) m_tempFiles->ReturnTmpFileName(m_planName);
        m_planName = nullptr;
    }
    m_plannedCount = 0;
}

bool CH263Codec::EncodeClose()
{
    ClosePlan();
    if (m_encoder) encClose(m_encoder);
    m_encoder = nullptr;
    return true;
}
