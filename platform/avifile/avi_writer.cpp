// Writing half of the AVIFile stand-in. The chunks go to the file as they come, behind room
// for the headers, whose size is fixed once the first sample is written; the release writes
// 'idx1' after them and the headers in front.

#include "platform/avifile/avi_container.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avi
{
namespace
{

constexpr uint32_t kAvifHasIndex = 0x10;

class LeWriter
{
public:
    void u16(uint32_t v)
    {
        m_bytes.push_back(uint8_t(v));
        m_bytes.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
    }
    // Opens a chunk (or a LIST with its type) whose size close() fills in.
    size_t open(uint32_t id, uint32_t listType = 0)
    {
        u32(id);
        const size_t at = m_bytes.size();
        u32(0);
        if (listType) u32(listType);
        return at;
    }
    void close(size_t at)
    {
        const uint32_t n = uint32_t(m_bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i) m_bytes[at + size_t(i)] = uint8_t(n >> (8 * i));
        if (n & 1) m_bytes.push_back(0); // the pad byte is not counted
    }
    std::vector<uint8_t>& data() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

bool writeAt(int fd, uint64_t offset, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

uint32_t clamp32(uint64_t v)
{
    return uint32_t(std::min<uint64_t>(v, UINT32_MAX));
}

// RIFF, the 'hdrl' list and the 'movi' list header. Its size depends only on the streams and
// their formats, never on what was written.
std::vector<uint8_t> buildHeaders(const File& f, uint64_t moviBytes, uint64_t fileEnd)
{
    const Stream* video = nullptr;
    uint64_t maxBytesPerSec = 0;
    uint32_t suggested = 0;
    for (const auto& s : f.streams) {
        const AVISTREAMINFO& i = s->info;
        if (!video && i.fccType == streamtypeVIDEO) video = s.get();
        const uint64_t perSample = s->variableSize() ? s->largestChunk : i.dwSampleSize;
        maxBytesPerSec += perSample * i.dwRate / std::max<uint32_t>(i.dwScale, 1);
        suggested = std::max({suggested, i.dwSuggestedBufferSize, s->largestChunk});
    }

    LeWriter w;
    w.u32(mmioFOURCC('R', 'I', 'F', 'F'));
    w.u32(clamp32(fileEnd - 8));
    w.u32(mmioFOURCC('A', 'V', 'I', ' '));
    const size_t hdrl = w.open(mmioFOURCC('L', 'I', 'S', 'T'), mmioFOURCC('h', 'd', 'r', 'l'));
    const size_t avih = w.open(mmioFOURCC('a', 'v', 'i', 'h'));
    const AVISTREAMINFO* v = video ? &video->info : nullptr;
    w.u32(v ? clamp32(uint64_t(v->dwScale) * 1000000 / v->dwRate) : 0);
    w.u32(clamp32(maxBytesPerSec));
    w.u32(0); // padding granularity
    w.u32(kAvifHasIndex);
    w.u32(v ? v->dwLength : 0);
    w.u32(0); // initial frames
    w.u32(uint32_t(f.streams.size()));
    w.u32(suggested);
    w.u32(v ? uint32_t(std::abs(v->rcFrame.right - v->rcFrame.left)) : 0);
    w.u32(v ? uint32_t(std::abs(v->rcFrame.bottom - v->rcFrame.top)) : 0);
    for (int i = 0; i < 4; ++i) w.u32(0);
    w.close(avih);

    for (const auto& s : f.streams) {
        const AVISTREAMINFO& i = s->info;
        const size_t strl = w.open(mmioFOURCC('L', 'I', 'S', 'T'), mmioFOURCC('s', 't', 'r', 'l'));
        const size_t strh = w.open(mmioFOURCC('s', 't', 'r', 'h'));
        w.u32(i.fccType);
        w.u32(i.fccHandler);
        w.u32(i.dwFlags);
        w.u16(i.wPriority);
        w.u16(i.wLanguage);
        w.u32(i.dwInitialFrames);
        w.u32(i.dwScale);
        w.u32(i.dwRate);
        w.u32(i.dwStart);
        w.u32(i.dwLength);
        w.u32(std::max(i.dwSuggestedBufferSize, s->largestChunk));
        w.u32(i.dwQuality);
        w.u32(i.dwSampleSize);
        w.u16(uint16_t(i.rcFrame.left));
        w.u16(uint16_t(i.rcFrame.top));
        w.u16(uint16_t(i.rcFrame.right));
        w.u16(uint16_t(i.rcFrame.bottom));
        w.close(strh);
        const size_t strf = w.open(mmioFOURCC('s', 't', 'r', 'f'));
        w.bytes(s->format.data(), s->format.size());
        w.close(strf);
        const size_t nameLength = strnlen(i.szName, sizeof(i.szName) - 1);
        if (nameLength) {
            const size_t strn = w.open(mmioFOURCC('s', 't', 'r', 'n'));
            w.bytes(i.szName, nameLength + 1);
            w.close(strn);
        }
        w.close(strl);
    }
    w.close(hdrl);
    w.u32(mmioFOURCC('L', 'I', 'S', 'T'));
    w.u32(clamp32(moviBytes + 4));
    w.u32(mmioFOURCC('m', 'o', 'v', 'i'));
    return std::move(w.data());
}

void startMovi(File& f)
{
    const size_t headerSize = buildHeaders(f, 0, 0).size();
    f.moviFourcc = headerSize - 4;
    f.writePos = headerSize;
    f.moviStarted = true;
}

uint32_t chunkId(size_t stream, const AVISTREAMINFO& info)
{
    const char a = char('0' + stream / 10), b = char('0' + stream % 10);
    if (info.fccType == streamtypeAUDIO) return mmioFOURCC(a, b, 'w', 'b');
    return mmioFOURCC(a, b, 'd', 'c');
}

int32_t appendChunk(File& f, uint32_t ckid, const void* data, uint32_t size, uint32_t flags)
{
    if (f.writePos - f.moviFourcc + 8 + size > UINT32_MAX) return AVIERR_FILEWRITE;
    uint8_t h[8];
    for (int i = 0; i < 4; ++i) {
        h[i] = uint8_t(ckid >> (8 * i));
        h[4 + i] = uint8_t(size >> (8 * i));
    }
    static const uint8_t pad = 0;
    if (!writeAt(f.fd, f.writePos, h, 8) || (size && !writeAt(f.fd, f.writePos + 8, data, size)) ||
        ((size & 1) && !writeAt(f.fd, f.writePos + 8 + size, &pad, 1))) {
        f.writeError = AVIERR_FILEWRITE;
        return AVIERR_FILEWRITE;
    }
    f.index.push_back({ckid, flags, uint32_t(f.writePos - f.moviFourcc), size});
    f.writePos += 8 + size + (size & 1);
    return AVIERR_OK;
}

} // namespace

int32_t createWriter(File& f, const char* path)
{
    f.writing = true;
    f.targetPath = path;
    // A folder cannot become the file: refused now, not when the rename fails at the end.
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return AVIERR_FILEOPEN;
    for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), ".%d.%d.part", int(getpid()), attempt);
        f.partPath = f.targetPath + suffix;
        f.fd = open(f.partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f.fd < 0 && errno != EEXIST) break;
    }
    if (f.fd < 0) {
        f.partPath.clear();
        return AVIERR_FILEOPEN;
    }
    return AVIERR_OK;
}

int32_t writeSamples(File& f, Stream& s, int32_t start, int32_t samples, const void* data,
                     int32_t bytes, uint32_t flags)
{
    if (f.writeError) return f.writeError;
    if (start < 0 || samples < 0 || bytes < 0 || (bytes > 0 && !data)) return AVIERR_BADPARAM;
    if (!f.moviStarted) startMovi(f);
    size_t number = 0;
    while (f.streams[number].get() != &s) ++number;
    const uint32_t ckid = chunkId(number, s.info);
    AVISTREAMINFO& info = s.info;

    if (s.variableSize()) {
        if (samples > 1 || uint32_t(start) < info.dwLength) return AVIERR_UNSUPPORTED;
        // Frames that were skipped become empty chunks.
        while (info.dwLength < uint32_t(start)) {
            if (int32_t r = appendChunk(f, ckid, nullptr, 0, 0)) return r;
            ++info.dwLength;
        }
        if (int32_t r = appendChunk(f, ckid, data, uint32_t(bytes), flags)) return r;
        info.dwLength = uint32_t(start) + 1;
    } else {
        const uint64_t unit = info.dwSampleSize;
        // A short final block still counts as one sample.
        if (uint32_t(start) != info.dwLength || uint64_t(bytes) > samples * unit ||
            (samples > 0 && uint64_t(bytes) <= (samples - 1) * unit) ||
            uint64_t(info.dwLength) + uint64_t(samples) > INT32_MAX) {
            return AVIERR_BADPARAM;
        }
        if (samples == 0) return AVIERR_OK;
        if (int32_t r = appendChunk(f, ckid, data, uint32_t(bytes), flags)) return r;
        info.dwLength += uint32_t(samples);
    }
    s.largestChunk = std::max(s.largestChunk, uint32_t(bytes));
    return AVIERR_OK;
}

int32_t finishWriter(File& f)
{
    int32_t result = f.writeError;
    if (!f.moviStarted) startMovi(f);
    if (!result) {
        LeWriter idx;
        idx.u32(mmioFOURCC('i', 'd', 'x', '1'));
        idx.u32(clamp32(uint64_t(f.index.size()) * 16));
        for (const IndexEntry& e : f.index) {
            idx.u32(e.ckid);
            idx.u32(e.flags);
            idx.u32(e.offset);
            idx.u32(e.size);
        }
        const uint64_t moviBytes = f.writePos - f.moviFourcc - 4;
        const uint64_t fileEnd = f.writePos + idx.data().size();
        const std::vector<uint8_t> headers = buildHeaders(f, moviBytes, fileEnd);
        if (fileEnd > UINT32_MAX ||
            !writeAt(f.fd, f.writePos, idx.data().data(), idx.data().size()) ||
            !writeAt(f.fd, 0, headers.data(), headers.size())) {
            result = AVIERR_FILEWRITE;
        }
    }
    if (close(f.fd) != 0 && !result) result = AVIERR_FILEWRITE;
    f.fd = -1;
    if (!result && std::rename(f.partPath.c_str(), f.targetPath.c_str()) != 0) {
        result = AVIERR_FILEWRITE;
    }
    if (result) unlink(f.partPath.c_str());
    f.partPath.clear();
    return result;
}

} // namespace avi
