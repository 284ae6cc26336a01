// The program's string table: every text the program shows, by its resource id. The texts stand
// as the program has always had them, spaces, tabs, line breaks and spelling included.
#pragma once

#include <QString>

// The text of a string id; an id without a text gives "", never the number.
QString LoadString(unsigned id);

// Ids that code names; the rest are reached as 61500 + a result code.
namespace ids
{
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDS_APP_TITLE = 57344;
constexpr unsigned IDS_IDLE = 57345;
constexpr unsigned IDS_ERROR_BASE = 61500; // + a result code: that code's message
constexpr unsigned IDS_STEP_ENCODE_AUDIO = 61551;
constexpr unsigned IDS_STEP_PREPROCESS_AUDIO = 61552;
constexpr unsigned IDS_STEP_ENCODE_VIDEO = 61553;
constexpr unsigned IDS_STEP_PREPROCESS_VIDEO = 61555;
constexpr unsigned IDS_STEP_FILTER_AUDIO = 61556;
constexpr unsigned IDS_NO_AUDIO = 61570; // + a format code: that format's name
constexpr unsigned IDS_NO_VIDEO = 61571;
constexpr unsigned IDS_OPENING = 65225;
constexpr unsigned IDS_CONVERTING = 65226;
constexpr unsigned IDS_OPEN_FILTER_BASE = 65227;
constexpr unsigned IDS_SAVE_FILTER_QVM = 65228;
constexpr unsigned IDS_SAVE_FILTER_WAV = 65229;
constexpr unsigned IDS_ORIGINAL_FILE = 65231;
constexpr unsigned IDS_CONVERTED_FILE = 65232;
constexpr unsigned IDS_PREVIEW_WINDOW = 65234;
constexpr unsigned IDS_BYTES = 65235;
constexpr unsigned IDS_KB = 65236;
constexpr unsigned IDS_MB = 65237;
constexpr unsigned IDS_MSEC = 65238;
constexpr unsigned IDS_SEC = 65239;
constexpr unsigned IDS_MIN = 65240;
constexpr unsigned IDS_VIDEO_FORMAT_LABEL = 65241;
constexpr unsigned IDS_AUDIO_FORMAT_LABEL = 65242;
constexpr unsigned IDS_SIZE_LABEL = 65243;
constexpr unsigned IDS_PLAY_TIME_LABEL = 65244;
constexpr unsigned IDS_VIDEO_QUALITY = 65245;
constexpr unsigned IDS_AUDIO_FORMAT = 65246;
constexpr unsigned IDS_SMOOTH_MOTION = 65247;
constexpr unsigned IDS_NORMAL_MOTION = 65248;
constexpr unsigned IDS_VOICE_HIGH = 65253;
constexpr unsigned IDS_MUSIC_NORMAL = 65255;
constexpr unsigned IDS_LOW_COMPRESSION = 65256;
constexpr unsigned IDS_NORMAL_COMPRESSION = 65257;
constexpr unsigned IDS_MODIFIED = 65260;
constexpr unsigned IDS_SAVE_QUESTION = 65261;
constexpr unsigned IDS_CONVERT = 65258;
constexpr unsigned IDS_OPEN_FILTER_DIRECTSHOW = 65262;
constexpr unsigned IDS_CANCEL = 65266;
constexpr unsigned IDS_BUFFERING = 65268;
constexpr unsigned IDS_OPEN_FILTER_ALL = 65269;
constexpr unsigned IDS_OPEN_FILTER_QUICKTIME = 65270;
constexpr unsigned IDS_OPEN_FILTER_SUPPORTED = 65271;
constexpr unsigned IDS_OPEN_PATTERNS_DIRECTSHOW = 65272;
constexpr unsigned IDS_OPEN_PATTERNS_QUICKTIME = 65273;
} // namespace ids
