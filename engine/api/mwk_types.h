// Types and codes that the engine shares with its callers: how it signals them, the messages it
// posts, the conversion step bits, the result codes, the clip record and the file types.
#pragma once

#include <cstdint>

// How the engine tells its caller about a conversion's progress and end. The fixed type lets a
// caller's out-of-range value arrive intact, to be refused by the API.
enum _UISignalType : int {
    UISIGNAL_EVENT = 1,   // sets an event (end signal only)
    UISIGNAL_WINDOW = 2,  // posts a message to a window
    UISIGNAL_THREAD = 3,  // posts a message to a thread (end signal only at the API)
    UISIGNAL_CALLBACK = 4 // calls a UISignalCallback on the conversion thread
};

// A signal receiver that is a function: (message, wParam, lParam, user word). The end signal
// passes 0 as the user word. Arguments are pointer-sized, so a user word may carry a pointer.
using UISignalCallback = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                  uintptr_t user);

// Messages to the progress receiver (the end message's id is the caller's choice).
constexpr uint32_t WM_CONVERSION_STEP_BEGIN = 2025; // wParam scaled step length, lParam step bit
constexpr uint32_t WM_CONVERSION_PROGRESS = 2026;   // wParam scaled position in the step
constexpr uint32_t WM_CONVERSION_STEP_END = 2027;
constexpr uint32_t WM_CONVERSION_SET_RANGE = 2028; // wParam the new scaled step length

// Messages a player posts to its owner window; lParam is always 0.
constexpr uint32_t WM_PLAYER_GRAPH_EVENT = 0x84C; // a graph event waits: call plyGetPlayerEvent
constexpr uint32_t WM_PLAYER_POSITION = 0x84D;    // wParam the position in ms
constexpr uint32_t WM_PLAYER_ENDED = 0x856;       // the own player's streams have finished
constexpr uint32_t WM_PLAYER_DURATION = 0x857;    // wParam the duration in ms
constexpr uint32_t WM_PLAYER_FINISHED = 0x858;    // wParam 1: reached the end or stopped
constexpr uint32_t WM_PLAYER_BUFFERING = 0x859;   // wParam nonzero while the source buffers

// Conversion steps, as announced by cnvGetConversionSteps and in WM_CONVERSION_STEP_BEGIN.
constexpr uint8_t CONVERSION_STEP_PREPROCESS_VIDEO = 0x01;
constexpr uint8_t CONVERSION_STEP_DECODE_VIDEO = 0x02;
constexpr uint8_t CONVERSION_STEP_ENCODE_VIDEO = 0x04;
constexpr uint8_t CONVERSION_STEP_PREPROCESS_AUDIO = 0x08;
constexpr uint8_t CONVERSION_STEP_FILTER_AUDIO = 0x10;
constexpr uint8_t CONVERSION_STEP_ENCODE_AUDIO = 0x20;

// Result codes of the cnv... and ply... functions.
constexpr int CNV_OK = 0;
constexpr int CNV_ERR_CORRUPTED_FILE = 1;
constexpr int CNV_ERR_UNSUPPORTED_FORMAT = 2;
constexpr int CNV_ERR_AUDIO_NOT_SUPPORTED = 3;
constexpr int CNV_ERR_VIDEO_NOT_SUPPORTED = 4;
constexpr int CNV_ERR_UNKNOWN_FORMATS = 5;
constexpr int CNV_ERR_OUT_OF_MEMORY = 6;
constexpr int CNV_ERR_INTERNAL = 7;
constexpr int CNV_WARN_MULTIPLE_AUDIO = 8;
constexpr int CNV_WARN_MULTIPLE_VIDEO = 9;
constexpr int CNV_ERR_FILE_OPERATION = 10;
constexpr int CNV_ERR_INVALID_CALL = 11;
constexpr int CNV_ERR_NOT_ALLOWED = 12;
constexpr int CNV_CANCELLED = 15;
constexpr int CNV_ERR_AUDIO_DEVICE = 20;

// Clip information, owned by the conversion or player handle that returns it.
struct _FileInfoStruct {
    uint32_t videoWidth;
    uint32_t videoHeight;
    uint32_t fileSize; // bytes
    uint32_t duration; // ms
    uint32_t audioSampleRate;
    uint16_t audioChannels;
    char videoCodecName[128];
    char audioCodecName[34];
    uint32_t audioFormat; // FORMAT_ codes
    uint32_t videoFormat;
    double frameRate;
};

// File types: what cnvCheckFileType and cnvOpenInputFile report and what plyOpenFile takes.
constexpr uint8_t FILE_TYPE_UNKNOWN = 0, FILE_TYPE_AVI = 1, FILE_TYPE_WAV = 2, FILE_TYPE_MPEG = 3,
                  FILE_TYPE_QVM = 4, FILE_TYPE_QUICKTIME = 5, FILE_TYPE_MP3 = 6, FILE_TYPE_WMA = 7,
                  FILE_TYPE_WMV = 8, FILE_TYPE_ASF = 9, FILE_TYPE_REALMEDIA = 10,
                  FILE_TYPE_MP4 = 11, FILE_TYPE_3GP = 12;
