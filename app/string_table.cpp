/*
 * Finds a text by binary search in a constant table ordered by id. The compiler checks the order,
 * so a misplaced entry stops the build instead of making some ids unfindable at run time. The
 * table is built at compile time and never changes, so a lookup depends on no earlier call and
 * shares no state with another.
 */
#include "app/string_table.h"

#include <algorithm>
#include <iterator>

namespace
{

// One text and its id. Line breaks and bars inside a text are part of it and reach the caller
// unchanged, as in 65247, whose label takes two lines.
struct Entry {
    // The search key: a new entry goes between its numeric neighbours, not at the end of the
    // table.
    unsigned id;
    // Read as UTF-8 up to the first zero byte, so a text can't hold a zero character.
    const char* text;
};

// Sorted by id. Some texts are in the table though no code shows them; they stay, as the
// program's resources have always held them.
constexpr Entry kStrings[] = {
    {128, "Quorvel Tessaly\n\nTessaly\n\n\nTessaly.Document\nTessaly Document"},
    {32777, "Stretch the image"},
    {32783, "Converted file information dialog\nConverted info"},
    {32784, "Original file information dialog\nOriginal info"},
    {57344, "Quorvel Tessaly"},
    {57345, "Ready"},
    {57601, "Open an existing document\nOpen"},
    {57604, "Save the converted file with a new name\nSave As"},
    {57665, "Quit the application; prompts to save documents\nExit"},
    {57670, "List help topics\nHelp Topics"},
    {61501, "Unsupported or corrupted file."},
    {61502, "Unsupported file format."},
    {61503, "Audio format is not supported. Only video can be converted. Do you want to continue?"},
    {61504, "Video format is not supported. Only audio can be converted. Do you want to continue?"},
    {61505, "Audio and video formats are unknown."},
    {61506, "Cannot allocate memory. Please exit other applications and try again."},
    {61507, "Internal error"},
    {61508,
     "There are multiple audio tracks in the file. The first audio track will be converted."},
    {61509,
     "There are multiple video tracks in the file. The first video track will be converted."},
    {61510, "An internal error occurred during the file operation."},
    {61512, "Converting is not allowed."},
    {61520, "Cannot open audio device! Please shut down any programs that are outputting audio."},
    {61521, "Cannot open audio device! The playback will continue without audio."},
    {61522, "Cannot open audio device! The playback is not possible."},
    {61526, "Please drop one file at a time."},
    {61527, "Display colour resolution is 256 colours. You may see artifacts on video preview "
            "windows. For best performance, use at least 65536 colour mode. See Display Settings "
            "in Control Panel to set the colour resolution."},
    {61528, "Frame rate in Video tab is not valid. Please select it again."},
    {61529, "Audio bit rate in Audio tab is not valid. Please select it again."},
    {61530, "The selected combination of frame rate and image size may cause discontinous "
            "playback on your Pocketeer. Please see the Custom Video Conversion section of the "
            "Help. Do you want to continue?"},
    {61550, "Uncompressed"},
    {61551, "Encoding audio..."},
    {61552, "Preprocessing audio..."},
    {61553, "Encoding video..."},
    {61554, "Decoding video..."},
    {61555, "Preprocessing video..."},
    {61556, "Filtering audio..."},
    {61570, "No Audio"},
    {61571, "No Video"},
    {61572, "Unknown"},
    {61573, "MPEG-1 video"},
    {61574, "MPEG-1 audio"},
    {61575, "MPEG-2 Video"},
    {61576, "MPEG-2 Audio"},
    {61577, "Uncompressed"},
    {61578, "Unsupported"},
    {61579, "H.263"},
    {61580, "AMR"},
    {65225, "Opening"},
    {65226, "Converting"},
    {65227, "|AVI files (*.avi)|*.avi|WAV files (*.wav)|*.wav|QVM files (*.qvm)|*.qvm"},
    {65228, "QVM files (*.qvm)|*.qvm||"},
    {65229, "WAV files (*.wav)|*.wav||"},
    {65230, "(saved)"},
    {65231, "Original file"},
    {65232, "Converted file"},
    {65233, "file"},
    {65234, "Preview window"},
    {65235, "bytes"},
    {65236, "KB"},
    {65237, "MB"},
    {65238, "msec"},
    {65239, "sec"},
    {65240, "min"},
    {65241, "Video format :"},
    {65242, "Audio format :"},
    {65243, "Size :"},
    {65244, "Play time :"},
    {65245, "Video quality"},
    {65246, "Audio format"},
    {65247, "Smooth motion,\nsmall image size"},
    {65248, "Normal motion,\nnormal image size"},
    {65253, "Voice, high compression"},
    {65254, "Music, low compression"},
    {65255, "Music, normal compression"},
    {65256, "Low compression"},
    {65257, "Normal compression"},
    {65258, "Convert"},
    {65259, "Error"},
    {65260, "Modified"},
    {65261, "Save the converted version of original file"},
    {65262, "|MPG files(*.mpg)|*.mp*|MP3 files (*.mp3)|*.mp3|WMA Files(*.wma)|*.wma"},
    {65263, "OK"},
    {65264, "&Yes"},
    {65265, "&No"},
    {65266, "Cancel"},
    {65267, "About"},
    {65268, "Buffering data"},
    {65269, "|All Files (*.*)|*.*||"},
    {65270, "|QuickTime Files (*.mov;*.qt)|*.qt;*.mov"},
    {65271, "Supported files |*.avi;*.wav;*.qvm"},
    {65272, ";*.mpg;*.mpe*;*.mp3;*.wma"},
    {65273, ";*.qt;*.mov"},
};

// Equal neighbours pass this check, since neither id is less than the other. A second entry with
// an id already in the table would therefore compile, but the search stops at the first of the two
// and the second text would never be returned.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

} // namespace

// Callers may pass a computed id: result code 27 gives 61500 + 27 = 61527, the message about 256
// colours. Codes without a message need no check beforehand, as they give an empty string.
QString LoadString(unsigned id)
{
    // Gives the first entry whose id is not less than the one sought, which is not necessarily a
    // match. For 65249 it stops at 65253, the next id in the table.
    const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                     [](const Entry& e, unsigned v) { return e.id < v; });
    // The end test must come first, because there is no entry to read there: an id above 65273,
    // the last one, ends up at that place. The second test turns away ids that fall into a gap,
    // such as 61511, where the search stops at 61512 and would otherwise return that entry's text.
    if (it == std::end(kStrings) || it->id != id) return QString();
    // Makes a new string from the bytes, so the caller can change the result without touching the
    // table.
    return QString::fromUtf8(it->text);
}
