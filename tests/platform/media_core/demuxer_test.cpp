// The demuxer that passes over packet bytes: on every shape of AVI ffmpeg makes (rows of every
// kind and padding, compressed pictures no parser splits, odd and high rates, dropped frames, no
// index, a file cut inside a chunk), the packets it passes over are exactly the packets a reading
// demuxer gives, and it reads less than half of what they hold; what a parser splits is read as
// it is.
#include "platform/media_core/demuxer.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
}

namespace
{

using mwktest::shellQuote;

struct Seen {
    int stream, size, flags;
    int64_t pts, dts, duration, pos;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << "{stream " << s.stream << " size " << s.size << " pts " << s.pts << " dts "
              << s.dts << " duration " << s.duration << " pos " << s.pos << " flags " << s.flags
              << "}";
}

enum class Way { Read, ReadPassable, Pass };

// The bytes this process has read from files so far.
uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

struct Pass {
    std::vector<Seen> packets;
    std::vector<uint32_t> crcs; // of each packet's bytes, where they were read
    uint64_t bytesRead = 0;     // by the packet reads alone
    bool passes = false;
};

// The video stream's packets, read one of the three ways.
Pass Packets(const std::string& path, Way way)
{
    Pass pass;
    const std::unique_ptr<mcore::Demuxer> d = way == Way::Read
                                                  ? mcore::Demuxer::Open(path, nullptr)
                                                  : mcore::Demuxer::OpenPassable(path, nullptr);
    if (!d) {
        ADD_FAILURE() << "cannot open " << path;
        return pass;
    }
    int video = -1;
    for (const mcore::StreamInfo& s : d->Streams())
        if (s.kind == mcore::StreamKind::Video) video = s.index;
    d->ReadOnly(video);
    AVPacket* packet = av_packet_alloc();
    const uint64_t before = BytesRead();
    while (way == Way::Pass ? d->PassPacket(packet) : d->ReadPacket(packet)) {
        pass.packets.push_back({packet->stream_index, packet->size, packet->flags, packet->pts,
                                packet->dts, packet->duration, packet->pos});
        if (way != Way::Pass)
            pass.crcs.push_back(
                av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, packet->data, size_t(packet->size)));
    }
    pass.bytesRead = BytesRead() - before;
    av_packet_free(&packet);
    return pass;
}

// The AVI with its old-style index renamed to padding, so that the demuxer finds none.
void DropIndex(const std::string& path)
{
    std::vector<uint8_t> bytes = mwktest::readFile(path);
    size_t movi = 12;
    while (movi + 4 <= bytes.size() && std::memcmp(&bytes[movi], "movi", 4) != 0) ++movi;
    ASSERT_LT(movi + 4, bytes.size());
    const uint32_t size = uint32_t(bytes[movi - 4]) | uint32_t(bytes[movi - 3]) << 8 |
                          uint32_t(bytes[movi - 2]) << 16 | uint32_t(bytes[movi - 1]) << 24;
    const size_t index = movi + size + (size & 1);
    ASSERT_LT(index + 4, bytes.size());
    ASSERT_EQ(std::memcmp(&bytes[index], "idx1", 4), 0);
    std::memcpy(&bytes[index], "JUNK", 4);
    ASSERT_TRUE(mwktest::writeFile(path, bytes));
}

TEST(Demuxer, PassedOverPacketsAreTheReadPackets)
{
    mwktest::TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=44100:d=2 -ac 2 -c:a pcm_s16le ";
    auto pictures = [](const char* size, const char* rate, const char* seconds) {
        return std::string("-f lavfi -i testsrc=s=") + size + ":r=" + rate + ":d=" + seconds + " ";
    };
    // Frames 3 to 5 and 9 dropped: their chunks are empty.
    const std::string dropped = "-vf \"select='not(between(n\\,3\\,5))*not(eq(n\\,9))'\" "
                                "-fps_mode passthrough ";
    struct Case {
        const char* name;
        std::string args;
        bool passes = true; // its bytes are passed over
        bool noIndex = false;
        size_t cutTo = 0; // bytes the clip is cut to, 0 for the whole clip
    } cases[] = {
        {"bgr24.avi", pictures("320x240", "25", "2") + sound + "-c:v rawvideo -pix_fmt bgr24"},
        {"padded.avi", pictures("321x241", "25", "2") + sound + "-c:v rawvideo -pix_fmt bgr24"},
        {"bgra.avi", pictures("320x240", "30000/1001", "2") + "-c:v rawvideo -pix_fmt bgra"},
        {"yuv420p.avi",
         pictures("320x240", "7/3", "20") + sound + "-c:v rawvideo -pix_fmt yuv420p"},
        {"dropped.avi",
         pictures("320x240", "25", "2") + sound + dropped + "-c:v rawvideo -pix_fmt bgr24"},
        // Every other frame dropped: the rate the stream is timed by is twice its frames'.
        {"halved.avi", pictures("320x240", "50", "2") +
                           "-vf \"select='not(mod(n\\,2))'\" -fps_mode passthrough "
                           "-c:v rawvideo -pix_fmt bgr24"},
        // The packets the opening read to learn the streams have no duration yet.
        {"fast.avi", pictures("320x240", "1000", "0.1") + sound + "-c:v rawvideo -pix_fmt bgr24"},
        {"noindex.avi", pictures("320x240", "25", "2") + sound + "-c:v rawvideo -pix_fmt bgr24",
         true, true},
        {"cut.avi", pictures("320x240", "25", "2") + sound + "-c:v rawvideo -pix_fmt bgr24", true,
         false, 3000000},
        // Compressed pictures that stand alone, no parser.
        {"huffyuv.avi", pictures("320x240", "25", "2") + sound + "-c:v huffyuv"},
        {"mjpeg.avi", pictures("640x480", "25", "2") + sound + "-c:v mjpeg -q:v 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(c.name);
        mwktest::runFfmpeg(c.args + " " + shellQuote(clip));
        if (c.noIndex) DropIndex(clip);
        if (c.cutTo) {
            std::vector<uint8_t> bytes = mwktest::readFile(clip);
            ASSERT_GT(bytes.size(), c.cutTo);
            bytes.resize(c.cutTo);
            ASSERT_TRUE(mwktest::writeFile(clip, bytes));
        }
        const Pass read = Packets(clip, Way::Read);
        ASSERT_GT(read.packets.size(), 4u);
        const Pass readPassable = Packets(clip, Way::ReadPassable);
        EXPECT_EQ(readPassable.packets, read.packets);
        EXPECT_EQ(readPassable.crcs, read.crcs);
        const Pass passed = Packets(clip, Way::Pass);
        EXPECT_EQ(passed.packets, read.packets);
        if (c.passes) {
            EXPECT_LT(passed.bytesRead * 2, readPassable.bytesRead);
        } else {
            EXPECT_EQ(passed.bytesRead, readPassable.bytesRead);
        }
    }
}

} // namespace
