// The engine's clip record becomes the API's record: codes through the API's map, names only
// for installed codecs and never past their fields.
#include "engine/api/file_info.h"
#include "engine/probe/media_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Both source arrays are filled to the last byte, so the copy cannot rely on finding a terminator
// and has to stop one short of the destination field: 127 and 33 characters arrive.
TEST(FillFileInfo, NamesAreCutToTheirFieldsAndTerminated)
{
    FileInfoRecord src;
    std::memset(src.videoCodecName, 'v', sizeof(src.videoCodecName)); // no terminator at all
    std::memset(src.audioCodecName, 'a', sizeof(src.audioCodecName));
    src.videoFormat = src.audioFormat = FORMAT_CODEC;
    _FileInfoStruct dst;
    // The 0x55 fill makes a missing terminator visible: std::string would read on into 'U'
    // characters and the lengths would no longer match.
    std::memset(&dst, 0x55, sizeof(dst));
    FillFileInfo(&dst, src);
    EXPECT_EQ(std::string(dst.videoCodecName), std::string(127, 'v'));
    EXPECT_EQ(std::string(dst.audioCodecName), std::string(33, 'a'));
}

// The first fill carries FORMAT_H263 and an unlisted code, so neither name is touched while the
// numbers are copied. The names put in beforehand tell an untouched field from a cleared one.
TEST(FillFileInfo, OnlyCodecFormatsCarryNamesAndUnknownCodesBecomeUnknown)
{
    _FileInfoStruct dst{};
    std::strcpy(dst.videoCodecName, "earlier video");
    std::strcpy(dst.audioCodecName, "earlier audio");
    FileInfoRecord src;
    std::strcpy(src.videoCodecName, "new video");
    std::strcpy(src.audioCodecName, "new audio");
    src.videoWidth = 112;
    src.videoHeight = 80;
    src.fileSize = 12345;
    src.duration = 1500;
    src.audioSampleRate = 8000;
    src.audioChannels = 2;
    src.frameRate = 7.5;
    src.videoFormat = FORMAT_H263;
    src.audioFormat = 77; // no FORMAT_ code
    FillFileInfo(&dst, src);
    EXPECT_STREQ(dst.videoCodecName, "earlier video");
    EXPECT_STREQ(dst.audioCodecName, "earlier audio");
    EXPECT_EQ(dst.videoFormat, uint32_t(FORMAT_H263));
    EXPECT_EQ(dst.audioFormat, uint32_t(FORMAT_UNKNOWN));
    EXPECT_EQ(dst.videoWidth, 112u);
    EXPECT_EQ(dst.videoHeight, 80u);
    EXPECT_EQ(dst.fileSize, 12345u);
    EXPECT_EQ(dst.duration, 1500u);
    EXPECT_EQ(dst.audioSampleRate, 8000u);
    EXPECT_EQ(dst.audioChannels, 2);
    EXPECT_EQ(dst.frameRate, 7.5);

    // Only the audio code changes in the same record, and now the name gets through.
    src.audioFormat = FORMAT_CODEC;
    FillFileInfo(&dst, src);
    EXPECT_STREQ(dst.audioCodecName, "new audio");
}

} // namespace
