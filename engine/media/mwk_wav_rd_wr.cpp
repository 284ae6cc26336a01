#include "engine/media/mwk_wav_rd_wr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

constexpr FOURCC kWave = riffFourcc('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = riffFourcc('f', 'm', 't', ' ');
constexpr FOURCC kFact = riffFourcc('f', 'a', 'c', 't');
constexpr FOURCC kData = riffFourcc('d', 'a', 't', 'a');

// The largest fmt chunk with meaning: the 18-byte header and a 16-bit cbSize of extra bytes.
constexpr uint32_t kMaxFmtBytes = sizeof(WAVEFORMATEX) + 0xFFFF;

uint32_t clampU32(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

// D for a format and length, 64-bit so that the caller can refuse what a RIFF cannot hold.
// UINT64_MAX when the format cannot give it.
uint64_t dataSize64(const WAVEFORMATEX* wf, uint32_t length)
{
    if (wf->wFormatTag == WAVE_FORMAT_IMA_ADPCM) {
        if (wf->cbSize < 2) return UINT64_MAX;
        const uint8_t* extra = waveFormatExtra(wf);
        uint32_t perBlock = uint32_t(extra[0]) | uint32_t(extra[1]) << 8;
        if (perBlock == 0) return UINT64_MAX;
        uint64_t blocks = length / perBlock;
        uint32_t rest = length % perBlock;
        uint64_t d = blocks * wf->nBlockAlign;
        if (rest != 0) d += (rest - 1) / 2 + 4;
        return d;
    }
    return uint64_t(wf->nBlockAlign) * length;
}

} // namespace

mwkWavRdWr::~mwkWavRdWr()
{
    // The file is not closed for the caller; an abandoned handle is released, and a file being
    // written does not appear under its name.
    if (m_hmmio) mmioClose(m_hmmio, MMIO_DISCARD);
}

uint32_t mwkWavRdWr::DataSizeFor(const WAVEFORMATEX* format, uint32_t audioLength)
{
    if (!format) return 0;
    return clampU32(dataSize64(format, audioLength));
}

uint32_t mwkWavRdWr::mwkOpenFile(const char* path, uint32_t mode)
{
    if (m_hmmio) mwkCloseFile();
    m_mode = mode;
    m_startOffset = 0;
    m_startSkipped = false;
    if (mode != MEDIAFILE_MODE_READ && mode != MEDIAFILE_MODE_WRITE) return MEDIAFILE_ERR_PARAM;
    if (!path) return MEDIAFILE_ERR_OPEN;
    if (mode == MEDIAFILE_MODE_READ) {
        m_hmmio = mmioOpen(path, MMIO_READ | MMIO_ALLOCBUF);
        if (!m_hmmio) return MEDIAFILE_ERR_OPEN;
        return ReadHeader();
    }
    if (!m_wfh || m_audioLength == 0) return MEDIAFILE_ERR_PARAM;
    // A header the file cannot hold is refused before any file is made.
    uint64_t d = dataSize64(m_wfh, m_audioLength);
    uint64_t f = waveFormatSize(m_wfh);
    if (m_wfh->nAvgBytesPerSec == 0 || d == UINT64_MAX || f + (f & 1) + d + 32 > UINT32_MAX)
        return MEDIAFILE_ERR_PARAM;
    m_hmmio = mmioOpen(path, MMIO_CREATE | MMIO_WRITE);
    if (!m_hmmio) return MEDIAFILE_ERR_OPEN;
    return WriteHeader();
}

uint32_t mwkWavRdWr::ReadHeader()
{
    if (m_mode != MEDIAFILE_MODE_READ) return MEDIAFILE_ERR_MODE;
    MMCKINFO riff;
    riff.fccType = kWave;
    if (mmioDescend(m_hmmio, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return MEDIAFILE_ERR_OPEN;
    m_fileSize = clampU32(uint64_t(riff.cksize) + 8);

    m_readFormat.reset();
    m_wfh = nullptr;
    bool haveData = false;
    m_dataSize = m_bytesLeft = m_dataOffset = 0;
    // The RIFF size is not trusted as a bound: sub-chunks are walked up to the end of the file.
    MMCKINFO ck;
    while (mmioDescend(m_hmmio, &ck, nullptr, 0) == MMSYSERR_NOERROR) {
        if (ck.ckid == kFmt && m_readFormat.empty()) {
            // A format record that is not all there cannot be read whole.
            if (ck.dwFlags & MMIO_CUTSHORT) return MEDIAFILE_ERR_OPEN;
            uint32_t bytes = std::min(ck.cksize, kMaxFmtBytes);
            WaveFormatBuffer fmt(std::max<size_t>(bytes, sizeof(WAVEFORMATEX)));
            if (mmioRead(m_hmmio, fmt.data(), int32_t(bytes)) != int32_t(bytes))
                return MEDIAFILE_ERR_OPEN;
            // A plain PCM fmt has no cbSize; cbSize never claims more bytes than are there.
            if (bytes < sizeof(WAVEFORMATEX))
                fmt->cbSize = 0;
            else
                fmt->cbSize = uint16_t(std::min<uint32_t>(fmt->cbSize, bytes - 18));
            m_readFormat = WaveFormatBuffer(waveFormatSize(fmt.get()));
            std::memcpy(m_readFormat.data(), fmt.data(), m_readFormat.size());
        } else if (ck.ckid == kData && !haveData) {
            haveData = true;
            m_dataSize = m_bytesLeft = ck.cksize;
            m_dataOffset = ck.dwDataOffset;
        }
        if (mmioAscend(m_hmmio, &ck, 0) != MMSYSERR_NOERROR) break;
    }
    if (m_readFormat.empty()) return MEDIAFILE_ERR_FORMAT;
    m_wfh = m_readFormat.get();
    if (m_wfh->nBlockAlign == 0 || m_wfh->nAvgBytesPerSec == 0) return MEDIAFILE_ERR_FORMAT;
    m_hasAudio = 1;
    m_audioLength = m_dataSize / m_wfh->nBlockAlign;
    m_duration = clampU32((uint64_t(m_dataSize) * 1000 + m_wfh->nAvgBytesPerSec / 2) /
                          m_wfh->nAvgBytesPerSec);
    if (mmioSeek(m_hmmio, int32_t(m_dataOffset), SEEK_SET) < 0) return MEDIAFILE_ERR_READ;
    return MEDIAFILE_OK;
}

uint32_t mwkWavRdWr::WriteHeader()
{
    if (m_mode != MEDIAFILE_MODE_WRITE) return MEDIAFILE_ERR_MODE;
    const uint32_t f = uint32_t(waveFormatSize(m_wfh));
    const uint32_t d = DataSizeFor(m_wfh, m_audioLength);
    // An odd fmt is followed by its pad byte, which the RIFF size then counts as well.
    const uint32_t riffSize = f + (f & 1) + d + 32;

    MMCKINFO riff;
    riff.cksize = riffSize;
    riff.fccType = kWave;
    if (mmioCreateChunk(m_hmmio, &riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR)
        return MEDIAFILE_ERR_WRITE;
    MMCKINFO fmt;
    fmt.ckid = kFmt;
    fmt.cksize = f;
    if (mmioCreateChunk(m_hmmio, &fmt, 0) != MMSYSERR_NOERROR ||
        mmioWrite(m_hmmio, m_wfh, int32_t(f)) != int32_t(f) ||
        mmioAscend(m_hmmio, &fmt, 0) != MMSYSERR_NOERROR)
        return MEDIAFILE_ERR_WRITE;
    MMCKINFO fact;
    fact.ckid = kFact;
    fact.cksize = 4;
    const uint8_t length[4] = {uint8_t(m_audioLength), uint8_t(m_audioLength >> 8),
                               uint8_t(m_audioLength >> 16), uint8_t(m_audioLength >> 24)};
    if (mmioCreateChunk(m_hmmio, &fact, 0) != MMSYSERR_NOERROR ||
        mmioWrite(m_hmmio, length, 4) != 4 || mmioAscend(m_hmmio, &fact, 0) != MMSYSERR_NOERROR)
        return MEDIAFILE_ERR_WRITE;
    MMCKINFO data;
    data.ckid = kData;
    data.cksize = d;
    if (mmioCreateChunk(m_hmmio, &data, 0) != MMSYSERR_NOERROR) return MEDIAFILE_ERR_WRITE;
    m_dataSize = d;
    m_dataOffset = data.dwDataOffset;
    m_bytesWritten = 0;
    m_duration = uint32_t(uint64_t(d) * 1000 / m_wfh->nAvgBytesPerSec);
    m_fileSize = riffSize + 8;
    return MEDIAFILE_OK;
}

uint32_t mwkWavRdWr::mwkWriteAudio(const void* data, uint32_t bytes)
{
    if (!m_hmmio || m_mode != MEDIAFILE_MODE_WRITE || bytes > INT32_MAX) return MEDIAFILE_ERR_WRITE;
    if (mmioWrite(m_hmmio, data, int32_t(bytes)) != int32_t(bytes)) return MEDIAFILE_ERR_WRITE;
    m_bytesWritten += bytes;
    return MEDIAFILE_OK;
}

uint32_t mwkWavRdWr::mwkReadAudio(void* buffer, uint32_t bytes, uint32_t* bytesRead)
{
    if (bytesRead) *bytesRead = 0;
    if (!m_hmmio || m_mode != MEDIAFILE_MODE_READ || !m_wfh) return MEDIAFILE_ERR_READ;
    if (m_bytesLeft == 0) return MEDIAFILE_OK;
    if (!m_startSkipped) {
        m_startSkipped = true;
        if (m_startOffset != 0) {
            uint64_t skip = uint64_t(m_wfh->nAvgBytesPerSec) * m_startOffset / 1000;
            skip = std::min<uint64_t>(skip, m_bytesLeft);
            if (skip > INT32_MAX || mmioSeek(m_hmmio, int32_t(skip), SEEK_CUR) < 0)
                return MEDIAFILE_ERR_READ;
            m_bytesLeft -= uint32_t(skip);
        }
    }
    uint32_t want = std::min({bytes, m_bytesLeft, uint32_t(INT32_MAX)});
    int32_t got = mmioRead(m_hmmio, buffer, int32_t(want));
    if (got < 0) return MEDIAFILE_ERR_READ;
    // A file that shrank under us ends here rather than at the size first seen.
    m_bytesLeft = uint32_t(got) < want ? 0 : m_bytesLeft - uint32_t(got);
    if (bytesRead) *bytesRead = uint32_t(got);
    return MEDIAFILE_OK;
}

void mwkWavRdWr::mwkRewind()
{
    if (!m_hmmio || m_mode != MEDIAFILE_MODE_READ) return;
    mmioSeek(m_hmmio, int32_t(m_dataOffset), SEEK_SET);
    m_bytesLeft = m_dataSize;
    m_startSkipped = true;
}

void mwkWavRdWr::mwkSeek(uint32_t ms)
{
    m_startOffset = ms;
    if (!m_wfh) return;
    uint64_t cut = uint64_t(ms) * m_wfh->nSamplesPerSec / 1000;
    m_audioLength = cut >= m_audioLength ? 0 : m_audioLength - uint32_t(cut);
}

uint32_t mwkWavRdWr::mwkCloseFile()
{
    if (!m_hmmio) return MEDIAFILE_ERR_NOT_OPEN;
    uint32_t result = MEDIAFILE_OK;
    if (m_mode == MEDIAFILE_MODE_WRITE) {
        // The header promised m_dataSize bytes: a file with fewer is not a complete file.
        bool complete = m_bytesWritten == m_dataSize;
        if (mmioClose(m_hmmio, complete ? 0 : MMIO_DISCARD) != MMSYSERR_NOERROR || !complete)
            result = MEDIAFILE_ERR_WRITE;
    } else {
        mmioClose(m_hmmio, 0);
        m_readFormat.reset();
        m_wfh = nullptr;
    }
    m_hmmio = nullptr;
    return result;
}

bool mwkWavRdWr::IsWavFile(const char* path)
{
    HMMIO h = mmioOpen(path, MMIO_READ);
    if (!h) return false;
    MMCKINFO riff;
    riff.fccType = kWave;
    bool ok = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
    mmioClose(h, 0);
    return ok;
}
