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
constexpr unsigned IDS_CONVERTING = 65226;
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
constexpr unsigned IDS_CANCEL = 65266;
} // namespace ids
