// Our stand-in for the multimedia file I/O services that RIFF readers and writers call: buffered
// file access plus chunk descent and creation.
//
// Reading never trusts a size field: a chunk's cksize, as descent reports it, is clamped to its
// parent chunk and to the end of the file, so a RIFF or data size of 0xFFFFFFFF (as piped writers
// leave it) reads as "up to the end of the file". Odd-sized chunks are followed by a pad byte,
// which descent and ascent skip.
//
// Writing goes to a temporary file beside the target, which mmioClose renames into place only when
// every write, the final flush and the close have succeeded; otherwise the target is left alone
// and mmioClose reports the failure. Paths are not limited in length.
#pragma once

#include "platform/win/mm_result.h"

#include <cstdint>

using FOURCC = uint32_t;

constexpr FOURCC riffFourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr FOURCC FOURCC_RIFF = riffFourcc('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = riffFourcc('L', 'I', 'S', 'T');

// Results of the calls, beside the general MMSYSERR_ codes.
enum : MMRESULT {
    MMIOERR_CANNOTOPEN = 257,
    MMIOERR_CANNOTCLOSE = 258,
    MMIOERR_CANNOTREAD = 259,
    MMIOERR_CANNOTWRITE = 260,
    MMIOERR_CANNOTSEEK = 261,
    MMIOERR_CHUNKNOTFOUND = 265,
};

// mmioOpen flags. MMIO_ALLOCBUF is accepted for the call shape; every handle is buffered.
constexpr uint32_t MMIO_READ = 0x0000;
constexpr uint32_t MMIO_WRITE = 0x0001;
constexpr uint32_t MMIO_CREATE = 0x1000;
constexpr uint32_t MMIO_ALLOCBUF = 0x10000;

// mmioDescend / mmioCreateChunk flags.
constexpr uint32_t MMIO_FINDCHUNK = 0x0010;
constexpr uint32_t MMIO_FINDRIFF = 0x0020;
constexpr uint32_t MMIO_FINDLIST = 0x0040;
constexpr uint32_t MMIO_CREATERIFF = 0x0020;
constexpr uint32_t MMIO_CREATELIST = 0x0040;
// MMCKINFO::dwFlags after a descent (ours): the chunk claims more bytes than its parent or the
// file holds, so cksize is less than it says.
constexpr uint32_t MMIO_CUTSHORT = 0x0002;

struct MMCKINFO {
    FOURCC ckid = 0;
    uint32_t cksize = 0; // read: clamped to the parent and the file; write: the size to record
    FOURCC fccType = 0;  // form or list type of RIFF and LIST chunks
    uint32_t dwDataOffset = 0; // file offset of the chunk's data (RIFF/LIST: of fccType)
    uint32_t dwFlags = 0;
};

struct MmioFile;
using HMMIO = MmioFile*;

// Null when the file cannot be opened (or, for writing, its temporary file cannot be made).
HMMIO mmioOpen(const char* path, uint32_t flags);
// mmioClose flag (ours): in write mode, drop what was written and leave the target alone.
constexpr uint32_t MMIO_DISCARD = 0x8000;

// Read mode: closes. Write mode: flushes, closes and renames the file into place; any failure
// of a write before, of the flush or of the close gives MMIOERR_CANNOTWRITE and removes the
// temporary file. The handle is gone in every case.
MMRESULT mmioClose(HMMIO h, uint32_t flags);
// Bytes read (short at the end of the file), or -1 on an error.
int32_t mmioRead(HMMIO h, void* buffer, int32_t bytes);
// Bytes written, or -1 on an error (the handle then remembers the failure for mmioClose).
int32_t mmioWrite(HMMIO h, const void* data, int32_t bytes);
// origin: SEEK_SET, SEEK_CUR or SEEK_END. The new position, or -1.
int32_t mmioSeek(HMMIO h, int32_t offset, int origin);
// Reads the chunk header at the current position (inside parent when given). MMIO_FINDRIFF /
// MMIO_FINDLIST look for a RIFF / LIST chunk whose type is ck->fccType, MMIO_FINDCHUNK for a
// chunk whose id is ck->ckid, skipping others; flags 0 takes the next chunk. On success the
// position is at the chunk's data (after the type of RIFF and LIST chunks).
MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags);
// Moves to the end of the chunk (and its pad byte). For a chunk made with mmioCreateChunk it
// first writes the pad byte of an odd size and patches the size field when the data written
// differ from cksize.
MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, uint32_t flags);
// Writes a chunk header (plus ck->fccType for MMIO_CREATERIFF / MMIO_CREATELIST) with ck->cksize
// at the current position.
MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags);
