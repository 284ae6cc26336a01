// File typing by content and name, and the code maps.
#include "engine/probe/file_type.h"
#include "engine/probe/media_probe.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{

// Checks the functions that type a file, translate codes and name codecs, mostly through small
// tables of input and expected output. Temporary files supply the content and names, and outputs
// are preset to odd values where it matters whether a call writes them. The last test also
// switches DirectShow off and on through an environment variable, which it must clear again
// because the whole process shares it.
TEST(FileType, ContentFirstThenTheName)
{
    mwktest::TempDir dir;
    // Type and result are separate: RealMedia and WMV are recognised, yet return 2. "0123notmoov"
    // has its "moov" at offset 7 and not at 4, so the name decides there. Contents with zero bytes
    // are given an explicit length, as the string would otherwise end at the first zero.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        uint8_t type;
    } cases[] = {
        {"riff.wav",
         std::string("RIFF\x04\x00\x00\x00"
                     "AVI ",
                     12),
         0, FT_AVI}, // content wins
        {"clip.AVI", "text", 0, FT_AVI},
        {"movie.qt", "0123notmoov", 0, FT_QUICKTIME},
        {"x.bin", std::string("\0\0\0\x08moov", 8), 0, FT_QUICKTIME},
        {"x.bin", std::string("\0\0\0\x08mdat", 8), 0, FT_QUICKTIME},
        {"any.avi", ".RMF0000", 2, FT_REALMEDIA},
        {"any.wav", std::string(".ra\xFD", 4), 2, FT_REALMEDIA},
        {"a.mpeg", "xx", 0, FT_MPEG},
        {"a.jpeg", "xx", 0, FT_UNKNOWN},
        {"a.mp4", "xx", 0, FT_MP4},
        {"a.3gp", "xx", 0, FT_3GP},
        {"a.rm", "xx", 2, FT_REALMEDIA},
        {"a.wmv", "xx", 2, FT_WMV},
        {"a.asf", "xx", 0, FT_ASF},
        {"short", "a", 0, FT_UNKNOWN},
        {"noext", "", 0, FT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(mwktest::writeFile(path, c.bytes.data(), c.bytes.size()));
        uint8_t type = 99;
        EXPECT_EQ(CheckFileTypeByName(path.c_str(), &type), c.result);
        EXPECT_EQ(type, c.type);
    }
    // A missing file returns 1 and does not get typed by its name: the type is set to 0 although
    // the extension is a known one.
    uint8_t type = 99;
    EXPECT_EQ(CheckFileTypeByName(dir.file("missing.avi").c_str(), &type), 1);
    EXPECT_EQ(type, 0);
}

TEST(FileType, CodeMaps)
{
    // Pairs of input and expected output. Codes do not simply pass through: 5 becomes 2, 13
    // becomes 20, 16 becomes 13, and 11 shares the answer 7 with the unlisted 99.
    const int results[][2] = {{0, 0},   {1, 1},   {2, 1},   {3, 3},   {4, 4},   {5, 2},
                              {6, 6},   {7, 7},   {8, 8},   {9, 9},   {10, 10}, {12, 12},
                              {13, 20}, {14, 14}, {15, 15}, {16, 13}, {11, 7},  {99, 7}};
    for (const auto& r : results) EXPECT_EQ(MapResultCode(r[0]), r[1]) << r[0];
    // The flag gives the direction: 13 and 14 become 11 and 12 with true, and turn back with
    // false.
    EXPECT_EQ(MapFileType(13, true), 11);
    EXPECT_EQ(MapFileType(14, true), 12);
    EXPECT_EQ(MapFileType(11, false), 13);
    EXPECT_EQ(MapFileType(12, false), 14);
    EXPECT_EQ(MapFileType(4, true), 4);
    EXPECT_EQ(MapFileType(0, true), 0);
    EXPECT_EQ(MapFileType(15, true), 0);
    // Of the codes 0 to 11 only 11 changes, to 2.
    for (uint32_t c = 0; c < 12; ++c) EXPECT_EQ(MapFormatCode(c), c == 2 || c == 11 ? 2u : c);
}

TEST(MediaProbe, CodecNamesAndSizes)
{
    // The text shows whether a call writes the name: the AMR tag sets the code, returns 0 and
    // leaves the buffer alone.
    char name[128] = "untouched";
    uint32_t code = 0;
    EXPECT_EQ(GetAudioFormatNameByTag(0x4201, name, &code), 0);
    EXPECT_EQ(code, FORMAT_AMR);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(GetAudioFormatNameByTag(1, name, &code), 0);
    EXPECT_EQ(code, FORMAT_UNCOMPRESSED);
    for (const uint16_t tag : {uint16_t(6), uint16_t(0x11)}) {
        EXPECT_EQ(GetAudioFormatNameByTag(tag, name, &code), 0);
        EXPECT_EQ(code, FORMAT_CODEC);
        EXPECT_GT(std::strlen(name), 0u);
        // With its terminator the name has to fit a buffer of 34 characters.
        EXPECT_LT(std::strlen(name), 34u);
    }
    EXPECT_EQ(GetAudioFormatNameByTag(0x7777, name, &code), 3);
    // An unknown audio tag fails with 3 but still sets the code, unlike the unknown FOURCC further
    // down.
    EXPECT_EQ(code, FORMAT_UNSUPPORTED);
    EXPECT_EQ(GetVideoCodecNameByFourCC(kFourCC_QVG1, name, &code), 0);
    EXPECT_EQ(code, FORMAT_H263);
    EXPECT_EQ(GetVideoCodecNameByFourCC(0, name, &code), 0);
    EXPECT_EQ(code, FORMAT_UNCOMPRESSED);
    code = 42;
    EXPECT_EQ(GetVideoCodecNameByFourCC(0x5A5A5A5A, name, &code), 4);
    EXPECT_EQ(code, 42u); // no decompressor: the code is the caller's
    EXPECT_EQ(GetVideoCodecNameByFourCC(0x67706A6D /* "mjpg", any case */, name, &code), 0);
    EXPECT_EQ(code, FORMAT_CODEC);
    mwktest::TempDir dir;
    EXPECT_EQ(GetFileSizeByName(dir.file("none").c_str()), 0u);
    mwktest::writeFile(dir.file("five"), "12345", 5);
    EXPECT_EQ(GetFileSizeByName(dir.file("five").c_str()), 5u);
    // DirectShow is there unless the switch turns it off, and the answer follows the switch.
    unsetenv("MWK_NO_DIRECTSHOW");
    // The switch is judged by its value, not by its presence: "1" turns DirectShow off, "0" leaves
    // it on.
    EXPECT_EQ(IsDirectShowAvailable(), 1);
    setenv("MWK_NO_DIRECTSHOW", "1", 1);
    EXPECT_EQ(IsDirectShowAvailable(), 0);
    setenv("MWK_NO_DIRECTSHOW", "0", 1);
    EXPECT_EQ(IsDirectShowAvailable(), 1);
    unsetenv("MWK_NO_DIRECTSHOW");
    // The first byte is the length and no zero follows the text, so the terminator must come from
    // the copy, which the caller frees with delete[].
    const unsigned char counted[] = {3, 'a', 'b', 'c'};
    char* copy = CopyCountedString(counted);
    EXPECT_STREQ(copy, "abc");
    delete[] copy;
}

} // namespace
