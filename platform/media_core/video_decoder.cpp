/*
 * Decodes one video stream through libavcodec's separate send and receive calls. Open builds the
 * context, the frame and the parking packet; after that Send feeds a packet and Receive hands back
 * pictures until it returns null. A packet refused because pictures are waiting is parked in
 * m_pending, and Receive submits it once the decoder has run dry, so Receive is to be called until
 * null after each Send.
 */
#include "platform/media_core/video_decoder.h"

#include "platform/avlog/avlog.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mcore
{

std::unique_ptr<VideoDecoder> VideoDecoder::Open(const AVCodecParameters* par)
{
    if (!par) return nullptr;
    avlog::RouteFfmpegLog();
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<VideoDecoder> d(new VideoDecoder);
    d->m_ctx = avcodec_alloc_context3(codec);
    d->m_frame = av_frame_alloc();
    d->m_pending = av_packet_alloc();
    // On an early return the destructor frees whatever was allocated; the free calls accept null
    // members.
    if (!d->m_ctx || !d->m_frame || !d->m_pending) return nullptr;
    if (avcodec_parameters_to_context(d->m_ctx, par) < 0) return nullptr;
    // One thread: the pictures come out as the packets go in, the same on every machine.
    d->m_ctx->thread_count = 1;
    if (avcodec_open2(d->m_ctx, codec, nullptr) < 0) return nullptr;
    return d;
}

VideoDecoder::~VideoDecoder()
{
    av_packet_free(&m_pending);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
}

bool VideoDecoder::Send(const AVPacket* packet)
{
    const int r = avcodec_send_packet(m_ctx, packet);
    if (r == AVERROR(EAGAIN)) {
        // Pictures are waiting: the packet goes in once they are taken.
        if (packet && av_packet_ref(m_pending, packet) < 0) return false;
        m_hasPending = packet != nullptr;
        return true;
    }
    return r >= 0 || r == AVERROR_INVALIDDATA || r == AVERROR_EOF;
}

const AVFrame* VideoDecoder::Receive()
{
    for (;;) {
        av_frame_unref(m_frame);
        const int r = avcodec_receive_frame(m_ctx, m_frame);
        if (r == 0) return m_frame;
        if (r == AVERROR(EAGAIN) && m_hasPending) {
            m_hasPending = false;
            // After a parked null this packet is still blank, which libavcodec takes as the start
            // of the drain.
            const int s = avcodec_send_packet(m_ctx, m_pending);
            av_packet_unref(m_pending);
            if (s < 0 && s != AVERROR_INVALIDDATA) return nullptr;
            continue;
        }
        if (r == AVERROR_INVALIDDATA) continue;
        return nullptr;
    }
}

} // namespace mcore
