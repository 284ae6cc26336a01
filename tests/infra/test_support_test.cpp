// The outside tools that the suites use as oracles are installed, and the support helpers work.
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(TestSupport, OutsideToolsArePresent)
{
    for (const char* tool : {"ffmpeg", "ffprobe", "sox", "espeak-ng"})
        EXPECT_TRUE(mwktest::requireTool(tool)) << tool;
}

TEST(TestSupport, TempDirIsRemovedWithItsFiles)
{
    std::string path;
    {
        mwktest::TempDir dir;
        path = dir.path();
        ASSERT_TRUE(mwktest::writeFile(dir.file("a.bin"), "xyz", 3));
        EXPECT_EQ(mwktest::readFile(dir.file("a.bin")).size(), 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
