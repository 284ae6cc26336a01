// The WAVE audio format record as RIFF files store it: an 18-byte little-endian header followed
// by cbSize bytes of codec-specific data. Records are passed around as a pointer to the header,
// with the extra bytes directly behind it, so a record is always a byte buffer of
// waveFormatSize() bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_AMR_NB = 0x4201;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Size of the header without cbSize: what a plain PCM "fmt " chunk holds.
constexpr size_t kWaveFormatPcmSize = 16;

inline size_t waveFormatSize(const WAVEFORMATEX* wf)
{
    return sizeof(WAVEFORMATEX) + wf->cbSize;
}

// The codec-specific bytes after the header.
inline const uint8_t* waveFormatExtra(const WAVEFORMATEX* wf)
{
    return reinterpret_cast<const uint8_t*>(wf) + sizeof(WAVEFORMATEX);
}
inline uint8_t* waveFormatExtra(WAVEFORMATEX* wf)
{
    return reinterpret_cast<uint8_t*>(wf) + sizeof(WAVEFORMATEX);
}

// An owned format record (header and extra bytes in one buffer).
class WaveFormatBuffer
{
public:
    WaveFormatBuffer() = default;
    explicit WaveFormatBuffer(size_t bytes)
        : m_bytes(bytes < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : bytes, 0)
    {
    }
    // A copy of waveFormatSize(wf) bytes of wf.
    static WaveFormatBuffer copyOf(const WAVEFORMATEX* wf)
    {
        WaveFormatBuffer b(waveFormatSize(wf));
        std::memcpy(b.m_bytes.data(), wf, b.m_bytes.size());
        return b;
    }

    bool empty() const { return m_bytes.empty(); }
    size_t size() const { return m_bytes.size(); }
    WAVEFORMATEX* get()
    {
        return empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(m_bytes.data());
    }
    const WAVEFORMATEX* get() const
    {
        return empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(m_bytes.data());
    }
    WAVEFORMATEX* operator->() { return get(); }
    const WAVEFORMATEX* operator->() const { return get(); }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    void reset() { m_bytes.clear(); }

private:
    std::vector<uint8_t> m_bytes;
};

// A PCM record that states itself consistently: 8 or 16 bits, 1 to 8 channels, a block of one
// sample per channel and a byte rate of rate x block. Sizes worked out from a record that does
// not (a file can say anything) would be wrong, or zero.
inline bool waveFormatIsConsistentPcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nChannels >= 1 && f.nChannels <= 8 && f.nSamplesPerSec > 0 &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           uint64_t(f.nAvgBytesPerSec) == uint64_t(f.nSamplesPerSec) * f.nBlockAlign;
}

// The 16-bit PCM record for a rate and channel count.
inline WAVEFORMATEX pcm16Format(uint32_t samplesPerSec, uint16_t channels)
{
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = channels;
    wf.nSamplesPerSec = samplesPerSec;
    wf.nBlockAlign = uint16_t(2 * channels);
    wf.nAvgBytesPerSec = samplesPerSec * wf.nBlockAlign;
    wf.wBitsPerSample = 16;
    return wf;
}

// The mono IMA ADPCM record for blocks of blockAlign bytes (at least 4): a 4-byte header, then
// two codes a byte, so 2 blockAlign - 7 samples a block, stated in the 2 extra bytes.
inline WaveFormatBuffer imaAdpcmMonoFormat(uint32_t samplesPerSec, uint16_t blockAlign)
{
    const uint32_t samplesPerBlock = 2u * blockAlign - 7;
    WaveFormatBuffer b(sizeof(WAVEFORMATEX) + 2);
    WAVEFORMATEX* wf = b.get();
    wf->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    wf->nChannels = 1;
    wf->nSamplesPerSec = samplesPerSec;
    wf->nAvgBytesPerSec = uint32_t(uint64_t(blockAlign) * samplesPerSec / samplesPerBlock);
    wf->nBlockAlign = blockAlign;
    wf->wBitsPerSample = 4;
    wf->cbSize = 2;
    waveFormatExtra(wf)[0] = uint8_t(samplesPerBlock);
    waveFormatExtra(wf)[1] = uint8_t(samplesPerBlock >> 8);
    return b;
}
