// The string table keeps every text as the program has always had it, and gives "" for an id it
// does not hold.
#include "app/string_table.h"

#include <gtest/gtest.h>

namespace
{

TEST(StringTable, TextsStandVerbatim)
{
    const struct {
        unsigned id;
        const char* text;
    } cases[] = {
        {57344, "Quorvel Tessaly"},
        {61501, "Unsupported or corrupted file."},
        {65247, "Smooth motion,\nsmall image size"},
        {65271, "Supported files |*.avi;*.wav;*.qvm"}, // the blank before the bar
        {57601, "Open an existing document\nOpen"},
        {65269, "|All Files (*.*)|*.*||"},
        {65254, "Music, low compression"}, // no code shows it; it is kept all the same
        {61554, "Decoding video..."},
        {65264, "&Yes"},
        {128, "Quorvel Tessaly\n\nTessaly\n\n\nTessaly.Document\nTessaly Document"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadString(c.id), QString::fromUtf8(c.text)) << c.id;
    EXPECT_TRUE(LoadString(61530).contains("discontinous playback on your Pocketeer"));
}

TEST(StringTable, MissingIdsGiveEmptyText)
{
    for (unsigned id : {0u, 61500u, 61511u, 61513u, 61515u, 65249u, 99999u})
        EXPECT_TRUE(LoadString(id).isEmpty()) << id;
}

} // namespace
