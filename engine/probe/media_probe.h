// What a clip holds and what this machine can decode: codec names and format codes by WAVE
// format tag and by FOURCC, file sizes, and whether DirectShow and QuickTime are usable.
#pragma once

#include <cstdint>

// Stream format codes of the clip record (the API's FORMAT_ codes).
enum : uint32_t {
    FORMAT_NONE = 0,
    FORMAT_CODEC = 1,
    FORMAT_UNKNOWN = 2,
    FORMAT_MPEG1_VIDEO = 3,
    FORMAT_MPEG1_AUDIO = 4,
    FORMAT_MPEG2_VIDEO = 5,
    FORMAT_MPEG2_AUDIO = 6,
    FORMAT_UNCOMPRESSED = 7,
    FORMAT_UNSUPPORTED = 8,
    FORMAT_H263 = 9,
    FORMAT_AMR = 10,
};

constexpr uint32_t kFourCC_QVG1 = 0x31475651; // "QVG1", the engine's own H.263 video

class CMediaProbe
{
public:
    explicit CMediaProbe(uintptr_t module = 0) : m_module(module) {}
    virtual ~CMediaProbe() = default;

protected:
    uintptr_t m_module;
};

// The standard converter's and own player's probe: streams are described by the two look-ups.
class CAviProbe : public CMediaProbe
{
public:
    using CMediaProbe::CMediaProbe;
};

// 0, or 3 when no installed decoder knows the tag (code FORMAT_UNSUPPORTED). name holds at
// least 34 characters; it is written only for FORMAT_CODEC. formatCode may be null.
int GetAudioFormatNameByTag(uint16_t tag, char* name, uint32_t* formatCode);
// 0, or 4 when no installed decompressor takes the FOURCC (code untouched) or its information
// cannot be read (FORMAT_UNSUPPORTED). name holds at least 128 characters.
int GetVideoCodecNameByFourCC(uint32_t fourcc, char* name, uint32_t* formatCode);

// Bytes, clamped to 32 bits; 0 when the file cannot be opened.
uint32_t GetFileSizeByName(const char* path);

// A new zero-terminated copy of a length-prefixed string (delete[] it); null without one.
char* CopyCountedString(const unsigned char* counted);

// QuickTime 5.0.1 or later can be used; asked afresh at every call.
int IsQuickTimeAvailable();
// DirectShow can be used.
int IsDirectShowAvailable();
