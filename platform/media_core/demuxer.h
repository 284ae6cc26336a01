// The FFmpeg core's reading half: opens a clip with libavformat, describes its audio and video
// streams as the stand-ins need them (sizes turned upright by the display matrix, the container's
// tag or the RIFF tag of the codec), and hands out its packets in file order. DirectShow's
// graph, the ICM and ACM stand-ins and the QuickTime stand-in share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecParameters;
struct AVPacket;

namespace mcore
{

enum class StreamKind { Video, Audio, Other };

struct StreamInfo {
    int index = 0; // the container's stream number
    StreamKind kind = StreamKind::Other;
    int codecId = 0;         // AVCodecID; 0 when FFmpeg does not know the codec
    std::string codecName;   // FFmpeg's short name, "unknown" without one
    uint32_t codecTag = 0;   // the container's tag, else the RIFF tag of the codec
    bool decodable = false;  // libavcodec has a decoder for it
    int64_t bitRate = 0;     // bits per second, 0 when unknown
    int64_t durationUs = -1; // -1 when unknown
    std::vector<uint8_t> extradata;

    // Video: the displayed size (turned by quarterTurns), the coded one, and the clockwise
    // quarter turns that make the picture upright.
    int width = 0, height = 0;
    int codedWidth = 0, codedHeight = 0;
    int quarterTurns = 0;
    int bitsPerCodedSample = 0;
    int frameRateNum = 0, frameRateDen = 0; // the average rate; 0/0 when unknown

    // Audio.
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0; // of the coded samples, 0 for compressed formats
};

enum class OpenResult {
    Ok,
    Unreadable, // missing, not readable, not a regular file
    NotMedia,   // no demuxer reads it, or it holds no audio or video stream
};

class Demuxer
{
public:
    // Null with the reason in *result. With a format name ("mov", …) only that demuxer is
    // tried; without one libavformat picks by content and name.
    static std::unique_ptr<Demuxer> Open(const std::string& path, OpenResult* result,
                                         const char* formatName = nullptr);
    // The same, reading the file through a reader of our own, so that PassPacket can pass over
    // the bytes of packets.
    static std::unique_ptr<Demuxer> OpenPassable(const std::string& path, OpenResult* result);
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // The audio and video streams in stream order; attached pictures (cover art), data and
    // subtitle streams are left out.
    const std::vector<StreamInfo>& Streams() const { return m_streams; }
    // libavformat's demuxer name ("avi", "mov,mp4,m4a,3gp,3g2,mj2", …).
    const std::string& FormatName() const { return m_formatName; }
    int64_t DurationUs() const; // -1 when unknown
    // The earliest stream start, in µs (0 when unknown): the clip's clock starts there.
    int64_t StartTimeUs() const;

    const AVCodecParameters* CodecParameters(int streamIndex) const;
    // The stream's time base as num/den.
    void TimeBase(int streamIndex, int* num, int* den) const;

    // The next packet of the file into packet (the caller's, unreferenced first); false at the
    // end or on a read error.
    bool ReadPacket(AVPacket* packet);
    // From now on only that stream's packets are read: the bytes of the others are passed over
    // in the file, not read (a reader of the sound alone skips a raw video's megabytes).
    void ReadOnly(int streamIndex);
    // The next packet as ReadPacket gives it, its bytes passed over in the file rather than read
    // where the demuxer would copy them straight from the file into the packet: its stream,
    // times, size, flags and position are what ReadPacket gives, its data is not the file's and
    // must not be looked at. That is so only where the demuxer was opened passable, reads one
    // stream alone (ReadOnly) and that stream's packets are told apart by the container alone:
    // an AVI stream no parser splits, whose chunks the demuxer counts and times by their headers.
    // Anywhere else it reads the packet as ReadPacket does.
    bool PassPacket(AVPacket* packet);
    // Where PassPacket passes over packet bytes.
    bool PassesOver() const { return m_passes; }
    // The file's bytes as they lie, on a demuxer opened passable: `rows` pieces of rowBytes each,
    // the first at pos and each next one `step` bytes (which may be negative) after it, into
    // dst's rows `pitch` apart. False where they cannot all be read.
    bool ReadRows(int64_t pos, int64_t step, int rows, size_t rowBytes, uint8_t* dst,
                  ptrdiff_t pitch) const;
    // Moves the read position to the last key packet of the stream at or before timestamp (in
    // the stream's time base); false when the demuxer cannot seek there.
    bool Seek(int streamIndex, int64_t timestamp);

private:
    struct FileReader;
    Demuxer() = default;
    static std::unique_ptr<Demuxer> OpenWith(const std::string& path, OpenResult* result,
                                             const char* formatName, bool passable);
    bool OpenReader(const std::string& path);
    AVFormatContext* m_ctx = nullptr;
    std::unique_ptr<FileReader> m_reader; // ours when opened passable
    bool m_passes = false;                // PassPacket passes over packet bytes
    std::vector<StreamInfo> m_streams;
    std::string m_formatName;
};

} // namespace mcore
