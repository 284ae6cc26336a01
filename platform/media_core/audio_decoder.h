// The FFmpeg core's sound decoding: one stream's coded bytes in, interleaved 16-bit PCM out, at
// the source's rate and in at most two channels (more are mixed down as ffmpeg's -ac 2 mixes
// them). libswresample follows the stream when a frame changes its layout, rate or sample
// format, and writes behind a canary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace mcore
{

struct AudioSource {
    int codecId = 0; // AVCodecID
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0; // 0: the default layout of that many channels
    int blockAlign = 0;
    int64_t bitRate = 0;
    int bitsPerCodedSample = 0;
    const uint8_t* extradata = nullptr;
    size_t extradataSize = 0;
};

class AudioDecoder
{
public:
    // Null when libavcodec has no decoder for the source or cannot open it.
    static std::unique_ptr<AudioDecoder> Open(const AudioSource& source);
    static std::unique_ptr<AudioDecoder> Open(const AVCodecParameters* parameters);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    uint16_t OutputChannels() const { return m_outChannels; }
    int Rate() const { return m_rate; }
    // Whether the codec cuts a byte stream into its own frames (MP3, …): DecodeStream then
    // takes bytes in any pieces, not only whole packets.
    bool HasParser() const { return m_parser != nullptr; }
    // The samples a packet of that many bytes holds, 0 when the codec does not say.
    int SamplesInPacket(int bytes) const;

    // One whole packet; its PCM is appended to out. Damaged packets are passed over, as
    // players and ffmpeg pass them over; false when decoding fails for good.
    bool DecodePacket(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    // A demuxed packet as the demuxer gave it: its side data (the samples an encoder's delay
    // or an edit list leaves out) go with it.
    bool DecodePacket(const AVPacket* packet, std::vector<uint8_t>& out);
    // Bytes of a stream cut by the codec's parser (HasParser), in pieces of any size.
    bool DecodeStream(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

private:
    AudioDecoder() = default;
    bool Start(int sampleRate, int channels);
    bool Send(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    bool SendPacket(const AVPacket* packet, std::vector<uint8_t>& out);
    bool Convert(std::vector<uint8_t>& out);
    bool Resample(const uint8_t** input, int samples, std::vector<uint8_t>& out);

    AVCodecContext* m_ctx = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwrContext* m_swr = nullptr;
    struct Layouts;
    std::unique_ptr<Layouts> m_layouts; // what m_swr was made for, and the output's
    int m_inRate = 0;
    int m_inFormat = -1;
    std::vector<uint8_t> m_buffer; // a packet with the padding libavcodec reads into
    std::vector<uint8_t> m_input;  // the parser's input, padded likewise
    int m_rate = 0;
    uint16_t m_outChannels = 0;
};

} // namespace mcore
