/*
 * Tells a clip's type from its content, falling back on the extension when the content says
 * nothing, and translates internal codes into the API's through plain switches. No state is kept
 * between calls.
 */
#include "engine/probe/file_type.h"

#include "engine/api/mwk_types.h"
#include "engine/media/mwk_avi_rd_wr.h"
#include "engine/media/mwk_qvm_rd_wr.h"
#include "engine/media/mwk_wav_rd_wr.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

struct ExtensionEntry {
    const char* extension;
    uint8_t type;
};

// Compared in this order.
constexpr ExtensionEntry kExtensions[] = {
    {"avi", FT_AVI},      {"wav", FT_WAV},       {"mpg", FT_MPEG},     {"mpe", FT_MPEG},
    {"mpeg", FT_MPEG},    {"mov", FT_QUICKTIME}, {"qt", FT_QUICKTIME}, {"mp3", FT_MP3},
    {"asf", FT_ASF},      {"wmv", FT_WMV},       {"wma", FT_WMA},      {"qvm", FT_QVM},
    {"ra", FT_REALMEDIA}, {"rt", FT_REALMEDIA},  {"rm", FT_REALMEDIA}, {"3gp", FT_3GP},
    {"mp4", FT_MP4},
};

uint8_t TypeByExtension(const char* path)
{
    const size_t length = std::strlen(path);
    // The dot of a three-, four- or two-letter extension, in that order; the first dot found
    // decides, whether its extension is known or not.
    for (const size_t back : {size_t(4), size_t(5), size_t(3)}) {
        // The length test comes first so that the index cannot wrap. For "clip.mpeg" (9
        // characters), 4 back is 'm' and 5 back is the dot, which gives "mpeg".
        if (length < back || path[length - back] != '.') continue;
        std::string extension(path + length - back + 1);
        // tolower needs a value in the range of unsigned char; a negative char would be undefined.
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const ExtensionEntry& e : kExtensions)
            if (extension == e.extension) return e.type;
        return FT_UNKNOWN;
    }
    return FT_UNKNOWN;
}

} // namespace

int CheckFileType(const char* path, uint8_t* type)
{
    *type = FT_UNKNOWN;
    if (!path) return 1;
    if (mwkAviRdWr::IsAviFile(path)) {
        *type = FT_AVI;
        return 0;
    }
    if (mwkWavRdWr::IsWavFile(path)) {
        *type = FT_WAV;
        return 0;
    }
    if (mwkQvmRdWr::IsQvmFile(path)) {
        *type = FT_QVM;
        return 0;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    uint8_t b[8] = {};
    const size_t got = std::fread(b, 1, sizeof(b), f);
    std::fclose(f);
    // The count read guards each test, as a file may be shorter than the signature. QuickTime
    // files start with a four-byte atom size, so the atom's name is looked for at offset 4.
    if (got >= 4 && (std::memcmp(b, ".RMF", 4) == 0 || std::memcmp(b, ".ra\xFD", 4) == 0))
        *type = FT_REALMEDIA;
    else if (got >= 8 && (std::memcmp(b + 4, "moov", 4) == 0 || std::memcmp(b + 4, "mdat", 4) == 0))
        *type = FT_QUICKTIME;
    return 0;
}

int CheckFileTypeByName(const char* path, uint8_t* type)
{
    if (const int r = CheckFileType(path, type)) return r;
    // Content wins over the name: an AVI file called clip.mpg stays FT_AVI. A type still unknown
    // after this returns 0, not an error.
    if (*type == FT_UNKNOWN) *type = TypeByExtension(path);
    return *type == FT_WMV || *type == FT_REALMEDIA ? 2 : 0;
}

uint8_t MapFileType(uint8_t code, bool toApi)
{
    if (code >= 1 && code <= 10) return code;
    // The two directions undo each other: internal 13 (MP4) becomes API 11, and API 11 becomes 13
    // again.
    switch (code) {
    case 11:
        return toApi ? 14 : 13;
    case 12:
        return toApi ? 13 : 14;
    case 13:
        return toApi ? 11 : 12;
    case 14:
        return toApi ? 12 : 11;
    default:
        return 0;
    }
}

uint32_t MapFormatCode(uint32_t code)
{
    // 2 is the catch-all, so 11 and everything above it end there along with 2 itself.
    return code <= 1 || (code >= 3 && code <= 10) ? code : 2;
}

int MapResultCode(int code)
{
    switch (code) {
    case 0:
        return CNV_OK;
    case 1:
    case 2:
        return CNV_ERR_CORRUPTED_FILE;
    case 3:
        return CNV_ERR_AUDIO_NOT_SUPPORTED;
    case 4:
        return CNV_ERR_VIDEO_NOT_SUPPORTED;
    case 5:
        return CNV_ERR_UNSUPPORTED_FORMAT;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 14:
    case 15:
        return code;
    case 13:
        return CNV_ERR_AUDIO_DEVICE;
    // 16 takes the number 13, so an internal 13 cannot join the codes passed through unchanged
    // above.
    case 16:
        return 13;
    default:
        return CNV_ERR_INTERNAL;
    }
}
