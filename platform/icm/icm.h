// Our stand-in for the Video for Windows installable compressors (ICM), decompression only: a
// handler for a FOURCC exists when libavcodec has a decoder for that AVI video tag (matched
// regardless of case).
//
// Output is always 24-bit BI_RGB at the source size, rows bottom-up (positive height) unless the
// caller's output format asks for top-down (negative height), each row padded to 4 bytes. One
// packet in gives at most one picture out: a null frame (0 bytes) leaves the output as it was,
// and a packet after which a decoder with delay has no picture yet leaves it too and answers
// ICERR_DONTDRAW, so that the caller can tell which frame a later picture belongs to; the
// pictures such a decoder still holds come out by ICDecompressFlush at the end, in order.
#pragma once

#include "platform/riff/bitmap_info_header.h"

#include <cstdint>

struct IcmInstance;
using HIC = IcmInstance*;

constexpr uint32_t mwkFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t ICTYPE_VIDEO = mwkFourCC('v', 'i', 'd', 'c');
constexpr uint32_t ICMODE_DECOMPRESS = 2;
constexpr uint32_t ICMODE_FASTDECOMPRESS = 3;

constexpr long ICERR_OK = 0;
constexpr long ICERR_DONTDRAW = 1; // the packet went in, no picture came out of it
constexpr long ICERR_UNSUPPORTED = -1;
constexpr long ICERR_BADFORMAT = -2;
constexpr long ICERR_MEMORY = -3;
constexpr long ICERR_ERROR = -100;

// Decode only: the picture is not needed now. A later call without it (a null frame will do)
// still delivers the last decoded picture.
constexpr uint32_t ICDECOMPRESS_HURRYUP = 0x80000000;
constexpr uint32_t ICDECOMPRESS_NOTKEYFRAME = 0x08000000;
constexpr uint32_t ICDECOMPRESS_NULLFRAME = 0x10000000;

// ICINFO.dwFlags: the codec's pictures depend on others (not every frame is a key frame).
constexpr uint32_t VIDCF_TEMPORAL = 0x0004;

// 568 bytes, the names in UTF-16 as the platform keeps them.
struct ICINFO {
    uint32_t dwSize;
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwVersion;
    uint32_t dwVersionICM;
    char16_t szName[16];
    char16_t szDescription[128];
    char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

struct ICDECOMPRESS {
    uint32_t dwFlags;
    const BITMAPINFOHEADER* lpbiInput; // biSize counts the codec's extra bytes behind it
    const void* lpInput;
    uint32_t cbInput;
    const BITMAPINFOHEADER* lpbiOutput;
    void* lpOutput;
    uint32_t ckid;
};

// Null when no decoder takes the FOURCC (or the type is not ICTYPE_VIDEO).
HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode);
long ICClose(HIC hic);
// Bytes written into info (at most size), 0 on failure.
uint32_t ICGetInfo(HIC hic, ICINFO* info, uint32_t size);

// The size of the output format record, or a negative ICERR.
long ICDecompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* input);
long ICDecompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
long ICDecompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
long ICDecompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
long ICDecompress(HIC hic, const ICDECOMPRESS* args);
// After the last packet: the next picture a decoder with delay still holds, into output.
// ICERR_OK with one, ICERR_UNSUPPORTED when none is left.
long ICDecompressFlush(HIC hic, void* output);
long ICDecompressEnd(HIC hic);
