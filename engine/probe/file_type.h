// What kind of clip a file is, by its content first and then by its name, and the mappings from
// the engine's internal codes to the API's result, file-type and stream-format codes.
#pragma once

#include <cstdint>

// Internal file types: the API's FILE_TYPE_ codes for 0 to 10; MP4 and 3GP differ.
enum : uint8_t {
    FT_UNKNOWN = 0,
    FT_AVI = 1,
    FT_WAV = 2,
    FT_MPEG = 3,
    FT_QVM = 4,
    FT_QUICKTIME = 5,
    FT_MP3 = 6,
    FT_WMA = 7,
    FT_WMV = 8,
    FT_ASF = 9,
    FT_REALMEDIA = 10,
    FT_MP4 = 13,
    FT_3GP = 14,
};

// The content test: 0 (type set, 0 when nothing matched) or 1 (the file cannot be read).
int CheckFileType(const char* path, uint8_t* type);
// The content test, then the extension for a file whose content gave no type: 0, 1, or 2 for
// WMV and RealMedia, which are recognised and refused.
int CheckFileTypeByName(const char* path, uint8_t* type);

// toApi true: internal to API; false: API to internal.
uint8_t MapFileType(uint8_t code, bool toApi);
uint32_t MapFormatCode(uint32_t code);
// Internal result codes to API codes. Codes the table does not know are internal failures,
// never success.
int MapResultCode(int code);
