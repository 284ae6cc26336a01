// The FFmpeg core's video decoding: one stream's packets in, frames out, in presentation order.
#pragma once

#include <memory>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace mcore
{

class VideoDecoder
{
public:
    // Null when libavcodec has no decoder for the parameters or cannot open it.
    static std::unique_ptr<VideoDecoder> Open(const AVCodecParameters* parameters);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // One packet in; null starts the drain. Damaged packets are passed over, as players pass
    // them over; false only when the decoder fails for good.
    bool Send(const AVPacket* packet);
    // The next decoded frame (valid until the next call), null when none is ready.
    const AVFrame* Receive();

private:
    VideoDecoder() = default;
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_pending = nullptr; // a packet the decoder had no room for yet
    bool m_hasPending = false;
};

} // namespace mcore
