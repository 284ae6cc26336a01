#include "platform/riff/mmio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kWriteBufferSize = 64 * 1024;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

struct MmioFile {
    int fd = -1;
    bool writing = false;
    bool failed = false; // a write-side failure that mmioClose must report
    uint64_t pos = 0;    // logical position
    uint64_t fileSize = 0;
    std::string target;
    std::string temp;
    // Write buffer: bytes for [bufStart, bufStart + buf.size()).
    std::vector<uint8_t> buf;
    uint64_t bufStart = 0;

    bool flush()
    {
        if (buf.empty()) return !failed;
        size_t done = 0;
        while (done < buf.size()) {
            ssize_t n = pwrite(fd, buf.data() + done, buf.size() - done, off_t(bufStart + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                return false;
            }
            done += size_t(n);
        }
        buf.clear();
        return !failed;
    }

    // Reads from the file, the pending write buffer included (a writer reading back its header).
    int64_t readAt(uint64_t offset, uint8_t* out, size_t bytes)
    {
        if (writing && !flush()) return -1;
        size_t done = 0;
        while (done < bytes) {
            ssize_t n = pread(fd, out + done, bytes - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += size_t(n);
        }
        return int64_t(done);
    }

    bool write(const uint8_t* data, size_t bytes)
    {
        if (failed) return false;
        if (!buf.empty() && pos != bufStart + buf.size() && !flush()) return false;
        if (buf.empty()) bufStart = pos;
        while (bytes > 0) {
            size_t room = kWriteBufferSize - buf.size();
            size_t n = std::min(room, bytes);
            buf.insert(buf.end(), data, data + n);
            data += n;
            bytes -= n;
            pos += n;
            if (buf.size() == kWriteBufferSize) {
                if (!flush()) return false;
                bufStart = pos;
            }
        }
        fileSize = std::max(fileSize, pos);
        return true;
    }
};

HMMIO mmioOpen(const char* path, uint32_t flags)
{
    if (!path) return nullptr;
    auto* h = new MmioFile;
    if (flags & (MMIO_WRITE | MMIO_CREATE)) {
        // A folder cannot become the file: refused now, not when the rename fails at the end.
        struct stat st;
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            delete h;
            return nullptr;
        }
        h->writing = true;
        h->target = path;
        h->temp = std::string(path) + ".partXXXXXX";
        std::vector<char> name(h->temp.begin(), h->temp.end());
        name.push_back('\0');
        h->fd = mkstemp(name.data());
        if (h->fd >= 0) {
            h->temp = name.data();
            // mkstemp makes 0600 files; give the file the usual mode of a created file.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(h->fd, 0666 & ~mask);
        }
    } else {
        h->fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (h->fd >= 0 && (fstat(h->fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(h->fd);
            h->fd = -1;
        } else if (h->fd >= 0) {
            h->fileSize = uint64_t(st.st_size);
        }
    }
    if (h->fd < 0) {
        delete h;
        return nullptr;
    }
    return h;
}

MMRESULT mmioClose(HMMIO h, uint32_t flags)
{
    if (!h) return MMSYSERR_INVALPARAM;
    MMRESULT result = MMSYSERR_NOERROR;
    if (h->writing && (flags & MMIO_DISCARD)) {
        close(h->fd);
        unlink(h->temp.c_str());
    } else if (h->writing) {
        bool ok = h->flush();
        if (close(h->fd) != 0) ok = false;
        if (ok && rename(h->temp.c_str(), h->target.c_str()) != 0) ok = false;
        if (!ok) {
            unlink(h->temp.c_str());
            result = MMIOERR_CANNOTWRITE;
        }
    } else if (close(h->fd) != 0) {
        result = MMIOERR_CANNOTCLOSE;
    }
    delete h;
    return result;
}

int32_t mmioRead(HMMIO h, void* buffer, int32_t bytes)
{
    if (!h || bytes < 0 || (!buffer && bytes > 0)) return -1;
    int64_t n = h->readAt(h->pos, static_cast<uint8_t*>(buffer), size_t(bytes));
    if (n < 0) return -1;
    h->pos += uint64_t(n);
    return int32_t(n);
}

int32_t mmioWrite(HMMIO h, const void* data, int32_t bytes)
{
    if (!h || !h->writing || bytes < 0 || (!data && bytes > 0)) return -1;
    if (!h->write(static_cast<const uint8_t*>(data), size_t(bytes))) return -1;
    return bytes;
}

int32_t mmioSeek(HMMIO h, int32_t offset, int origin)
{
    if (!h) return -1;
    int64_t base = 0;
    if (origin == SEEK_CUR)
        base = int64_t(h->pos);
    else if (origin == SEEK_END)
        base = int64_t(h->fileSize);
    else if (origin != SEEK_SET)
        return -1;
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    h->pos = uint64_t(target);
    return int32_t(target);
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags)
{
    if (!h || !ck) return MMSYSERR_INVALPARAM;
    if (h->writing && !h->flush()) return MMIOERR_CANNOTREAD;
    uint64_t end = h->fileSize;
    if (parent) end = std::min<uint64_t>(end, uint64_t(parent->dwDataOffset) + parent->cksize);
    const FOURCC wantId = ck->ckid;
    const FOURCC wantType = ck->fccType;
    for (;;) {
        uint64_t at = h->pos;
        // RIFF offsets are 32-bit: nothing past 4 GiB can be a chunk of this file.
        if (at + 8 > end || at + 8 > UINT32_MAX) return MMIOERR_CHUNKNOTFOUND;
        uint8_t head[12];
        if (h->readAt(at, head, 8) != 8) return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found;
        found.ckid = le32(head);
        found.dwDataOffset = uint32_t(at + 8);
        uint64_t size = le32(head + 4);
        found.cksize = uint32_t(std::min<uint64_t>(size, end - (at + 8)));
        if (found.cksize < size) found.dwFlags = MMIO_CUTSHORT;
        const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        if (container && found.cksize >= 4) {
            if (h->readAt(at + 8, head + 8, 4) != 4) return MMIOERR_CHUNKNOTFOUND;
            found.fccType = le32(head + 8);
        }
        bool match = true;
        if (flags & MMIO_FINDRIFF)
            match = found.ckid == FOURCC_RIFF && found.cksize >= 4 && found.fccType == wantType;
        else if (flags & MMIO_FINDLIST)
            match = found.ckid == FOURCC_LIST && found.cksize >= 4 && found.fccType == wantType;
        else if (flags & MMIO_FINDCHUNK)
            match = found.ckid == wantId;
        if (match) {
            *ck = found;
            h->pos = uint64_t(found.dwDataOffset) + (container && found.cksize >= 4 ? 4 : 0);
            return MMSYSERR_NOERROR;
        }
        // Skip the chunk and its pad byte.
        h->pos = uint64_t(found.dwDataOffset) + found.cksize + (found.cksize & 1);
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, uint32_t)
{
    if (!h || !ck) return MMSYSERR_INVALPARAM;
    uint64_t dataEnd;
    if (h->writing && (ck->dwFlags & 1)) {
        // A chunk we created: its data end where writing stopped.
        dataEnd = std::max<uint64_t>(h->pos, ck->dwDataOffset);
        uint64_t written = dataEnd - ck->dwDataOffset;
        if (written > UINT32_MAX) return MMIOERR_CANNOTWRITE;
        if (written != ck->cksize) {
            uint8_t size[4];
            putLe32(size, uint32_t(written));
            uint64_t back = h->pos;
            h->pos = uint64_t(ck->dwDataOffset) - 4;
            if (!h->write(size, 4)) return MMIOERR_CANNOTWRITE;
            h->pos = back;
            ck->cksize = uint32_t(written);
        }
        if (written & 1) {
            h->pos = dataEnd;
            const uint8_t pad = 0;
            if (!h->write(&pad, 1)) return MMIOERR_CANNOTWRITE;
        }
        h->pos = dataEnd + (written & 1);
        ck->dwFlags &= ~1u;
        return MMSYSERR_NOERROR;
    }
    dataEnd = uint64_t(ck->dwDataOffset) + ck->cksize;
    h->pos = dataEnd + (ck->cksize & 1);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags)
{
    if (!h || !ck || !h->writing) return MMSYSERR_INVALPARAM;
    uint8_t head[12];
    size_t n = 8;
    if (flags & MMIO_CREATERIFF) ck->ckid = FOURCC_RIFF;
    if (flags & MMIO_CREATELIST) ck->ckid = FOURCC_LIST;
    putLe32(head, ck->ckid);
    putLe32(head + 4, ck->cksize);
    if (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) {
        putLe32(head + 8, ck->fccType);
        n = 12;
    }
    if (h->pos + 8 > UINT32_MAX) return MMIOERR_CANNOTWRITE;
    ck->dwDataOffset = uint32_t(h->pos + 8);
    ck->dwFlags |= 1; // created here: mmioAscend may patch it
    if (!h->write(head, n)) return MMIOERR_CANNOTWRITE;
    return MMSYSERR_NOERROR;
}
