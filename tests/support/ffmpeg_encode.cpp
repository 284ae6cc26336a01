#include "tests/support/ffmpeg_encode.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace mwktest
{

namespace
{

bool drain(AVCodecContext* ctx, AVPacket* pkt, FfmpegEncoded* out)
{
    for (;;) {
        const int r = avcodec_receive_packet(ctx, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        out->packets.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
}

} // namespace

FfmpegEncoded ffmpegEncodeH263(const std::vector<YuvFrame>& frames, int qscale, int gop)
{
    FfmpegEncoded out;
    if (frames.empty()) return out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = ctx && frame && pkt;
    if (ok) {
        ctx->width = frames[0].width;
        ctx->height = frames[0].height;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = AVRational{1, 30};
        ctx->framerate = AVRational{30, 1};
        ctx->gop_size = gop;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * qscale;
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    if (ok) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = ctx->width;
        frame->height = ctx->height;
        ok = av_frame_get_buffer(frame, 0) == 0;
    }
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        ok = av_frame_make_writable(frame) == 0;
        const YuvFrame& f = frames[i];
        for (int p = 0; ok && p < 3; ++p) {
            const int w = p ? f.width / 2 : f.width, h = p ? f.height / 2 : f.height;
            const uint8_t* src = p == 0 ? f.y.data() : (p == 1 ? f.u.data() : f.v.data());
            for (int r = 0; r < h; ++r)
                std::memcpy(frame->data[p] + static_cast<ptrdiff_t>(r) * frame->linesize[p],
                            src + static_cast<size_t>(r) * w, static_cast<size_t>(w));
        }
        frame->pts = static_cast<int64_t>(i);
        frame->quality = ctx->global_quality;
        ok = ok && avcodec_send_frame(ctx, frame) == 0 && drain(ctx, pkt, &out);
    }
    if (ok) ok = avcodec_send_frame(ctx, nullptr) == 0 && drain(ctx, pkt, &out);
    if (!ok) out.packets.clear();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

PaddedPackets padPackets(const std::vector<std::vector<uint8_t>>& packets)
{
    PaddedPackets p;
    for (const auto& packet : packets) {
        p.data.emplace_back(packet);
        p.data.back().resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        p.sizes.push_back(static_cast<int>(packet.size()));
    }
    return p;
}

bool lavcDecodeH263(const PaddedPackets& packets, SwsContext* toBgr, uint8_t* bgr)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = ctx && frame && pkt;
    if (ok) {
        ctx->thread_count = 1;
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    for (size_t i = 0; ok && i <= packets.data.size(); ++i) {
        if (i < packets.data.size()) {
            // The decoder only reads the packet.
            pkt->data = const_cast<uint8_t*>(packets.data[i].data());
            pkt->size = packets.sizes[i];
            ok = avcodec_send_packet(ctx, pkt) == 0;
        } else {
            ok = avcodec_send_packet(ctx, nullptr) == 0;
        }
        while (ok && avcodec_receive_frame(ctx, frame) == 0) {
            if (toBgr) {
                uint8_t* dst[1] = {bgr};
                const int stride[1] = {frame->width * 3};
                sws_scale(toBgr, frame->data, frame->linesize, 0, frame->height, dst, stride);
            }
            av_frame_unref(frame);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok;
}

} // namespace mwktest
