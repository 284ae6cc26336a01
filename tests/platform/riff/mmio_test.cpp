#include "platform/riff/mmio.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace
{

constexpr FOURCC kWave = riffFourcc('W', 'A', 'V', 'E');
constexpr FOURCC kOdd = riffFourcc('o', 'd', 'd', ' ');
constexpr FOURCC kData = riffFourcc('d', 'a', 't', 'a');

TEST(Mmio, WritesChunksWithPadsAndPatchedSizesAndReadsThemBack)
{
    mwktest::TempDir dir;
    const std::string path = dir.file("a.riff");
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_WRITE);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff;
    riff.fccType = kWave;
    ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    MMCKINFO odd;
    odd.ckid = kOdd;
    ASSERT_EQ(mmioCreateChunk(h, &odd, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(h, "abc", 3), 3);
    ASSERT_EQ(mmioAscend(h, &odd, 0), MMSYSERR_NOERROR); // size 0 -> 3, then a pad byte
    EXPECT_EQ(odd.cksize, 3u);
    MMCKINFO data;
    data.ckid = kData;
    data.cksize = 4;
    ASSERT_EQ(mmioCreateChunk(h, &data, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioWrite(h, "wxyz", 4), 4);
    ASSERT_EQ(mmioAscend(h, &riff, 0), MMSYSERR_NOERROR);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing under the name before the close";
    ASSERT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);

    const std::vector<uint8_t> f = mwktest::readFile(path);
    const uint8_t want[] = {'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E',
                            'o', 'd', 'd', ' ', 3,  0, 0, 0, 'a', 'b', 'c', 0,
                            'd', 'a', 't', 'a', 4,  0, 0, 0, 'w', 'x', 'y', 'z'};
    ASSERT_EQ(f.size(), sizeof want);
    EXPECT_EQ(std::memcmp(f.data(), want, sizeof want), 0);

    h = mmioOpen(path.c_str(), MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr);
    MMCKINFO r;
    r.fccType = kWave;
    ASSERT_EQ(mmioDescend(h, &r, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(r.cksize, 28u);
    EXPECT_EQ(r.dwFlags, 0u);
    MMCKINFO c;
    c.ckid = kData;
    ASSERT_EQ(mmioDescend(h, &c, &r, MMIO_FINDCHUNK), MMSYSERR_NOERROR) << "skips odd + pad";
    EXPECT_EQ(c.dwDataOffset, 32u);
    char buf[8] = {};
    EXPECT_EQ(mmioRead(h, buf, 8), 4) << "short at the end of the file";
    EXPECT_EQ(std::string(buf), "wxyz");
    EXPECT_EQ(mmioDescend(h, &c, &r, 0), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 36);
    EXPECT_EQ(mmioSeek(h, -40, SEEK_CUR), -1);
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
}

TEST(Mmio, SizesAreClampedToTheParentAndTheFile)
{
    mwktest::TempDir dir;
    const std::string path = dir.file("b.riff");
    // RIFF size 0xFFFFFFFF; a chunk that claims more than the RIFF; a data size past the end.
    const uint8_t bytes[] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E',
                             'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1,   2,   3};
    ASSERT_TRUE(mwktest::writeFile(path, bytes, sizeof bytes));
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO r;
    r.fccType = kWave;
    ASSERT_EQ(mmioDescend(h, &r, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(r.cksize, 15u);
    EXPECT_EQ(r.dwFlags, MMIO_CUTSHORT) << "the claim is kept as a flag";
    MMCKINFO c;
    ASSERT_EQ(mmioDescend(h, &c, &r, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(c.cksize, 3u);
    EXPECT_EQ(c.dwFlags, MMIO_CUTSHORT);
    MMCKINFO inner = c;
    inner.cksize = 1; // a parent of one byte holds no chunk header
    EXPECT_EQ(mmioDescend(h, &c, &inner, 0), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h, 0);
    // A form that is not the one looked for.
    h = mmioOpen(path.c_str(), MMIO_READ);
    r.fccType = riffFourcc('A', 'V', 'I', ' ');
    EXPECT_EQ(mmioDescend(h, &r, nullptr, MMIO_FINDRIFF), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h, 0);
    EXPECT_EQ(mmioOpen(dir.file("none").c_str(), MMIO_READ), nullptr);
    EXPECT_EQ(mmioOpen(dir.path().c_str(), MMIO_READ), nullptr) << "a directory";
}

TEST(Mmio, DiscardedAndFailedWritesLeaveTheTargetAlone)
{
    mwktest::TempDir dir;
    const std::string path = dir.file("c.riff");
    ASSERT_TRUE(mwktest::writeFile(path, "old", 3));
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_WRITE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(mmioWrite(h, "new data", 8), 8);
    EXPECT_EQ(mmioClose(h, MMIO_DISCARD), MMSYSERR_NOERROR);
    EXPECT_EQ(mwktest::readFile(path).size(), 3u);
    // A folder that cannot be written into.
    EXPECT_EQ(mmioOpen(dir.file("no/such/dir.riff").c_str(), MMIO_CREATE | MMIO_WRITE), nullptr);
    // Read handles do not write.
    h = mmioOpen(path.c_str(), MMIO_READ);
    EXPECT_EQ(mmioWrite(h, "x", 1), -1);
    mmioClose(h, 0);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left";
}

} // namespace
