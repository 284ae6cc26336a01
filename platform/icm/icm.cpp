#include "platform/icm/icm.h"

#include "platform/avlog/avlog.h"
#include "platform/icm/icm_test_hooks.h"
#include "platform/media_core/picture_converter.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct IcmInstance {
    const AVCodec* codec = nullptr;
    uint32_t fourcc = 0;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* last = nullptr;  // the last decoded picture
    bool lastPending = false; // decoded but not yet delivered (hurried)
    // Intra-only codecs: a hurried packet is kept and decoded only when its picture is wanted.
    bool intraOnly = false;
    std::vector<uint8_t> heldPacket;
    bool heldKey = false;
    mcore::PictureConverter converter;
    int32_t width = 0, height = 0; // source size
    bool outTopDown = false;
    bool draining = false;
};

namespace
{

constexpr uint32_t kMaxSide = 16384;

std::atomic<long> g_injectedFormatSize{0};

const AVCodec* FindDecoder(uint32_t fourcc)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av_codec_get_id(tables, fourcc);
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
}

bool SourceUsable(const BITMAPINFOHEADER* in)
{
    return in && in->biSize >= sizeof(BITMAPINFOHEADER) && in->biWidth > 0 &&
           uint32_t(in->biWidth) <= kMaxSide && in->biHeight != 0 &&
           uint32_t(in->biHeight < 0 ? -int64_t(in->biHeight) : in->biHeight) <= kMaxSide;
}

int32_t Rows(int32_t h)
{
    return h < 0 ? -h : h;
}
uint32_t Stride(int32_t w)
{
    return uint32_t(mcore::DibStride(w));
}

void CopyName(char16_t* dst, size_t room, const char* src)
{
    size_t i = 0;
    for (; src && src[i] && i + 1 < room; ++i)
        dst[i] = char16_t(static_cast<unsigned char>(src[i]));
    dst[i] = 0;
}

void CloseDecoder(IcmInstance* h)
{
    av_frame_free(&h->frame);
    av_frame_free(&h->last);
    h->lastPending = false;
    h->heldPacket.clear();
    av_packet_free(&h->packet);
    avcodec_free_context(&h->context);
    h->draining = false;
}

// The decoded frame into the caller's DIB: the source's size, rows padded to 4 bytes.
long ConvertFrame(IcmInstance* h, AVFrame* f, void* output)
{
    const mcore::PictureLayout layout{h->width, Rows(h->height), ptrdiff_t(Stride(h->width)),
                                      h->outTopDown, 0};
    return h->converter.Convert(f, static_cast<uint8_t*>(output), layout) ? ICERR_OK : ICERR_ERROR;
}

// One packet through the decoder; a picture that comes out becomes the last one. ICERR_DONTDRAW
// when none came out.
long DecodePacket(IcmInstance* h, const void* data, uint32_t bytes, bool key)
{
    if (av_new_packet(h->packet, int(bytes)) < 0) return ICERR_MEMORY;
    std::memcpy(h->packet->data, data, bytes);
    if (key) h->packet->flags |= AV_PKT_FLAG_KEY;
    int sent = avcodec_send_packet(h->context, h->packet);
    // A decoder that still holds pictures takes no packet before one is given out: that one is
    // this call's picture, and the packet goes in after it rather than being lost.
    int got = AVERROR(EAGAIN);
    if (sent == AVERROR(EAGAIN)) {
        got = avcodec_receive_frame(h->context, h->frame);
        if (got == 0) sent = avcodec_send_packet(h->context, h->packet);
    }
    av_packet_unref(h->packet);
    if (sent < 0) return ICERR_ERROR;
    // One picture per packet: the first that comes out; a decoder with delay catches up at the
    // flush.
    if (got != 0) got = avcodec_receive_frame(h->context, h->frame);
    if (got < 0 && got != AVERROR(EAGAIN)) return ICERR_ERROR;
    if (got != 0) return ICERR_DONTDRAW;
    av_frame_unref(h->last);
    av_frame_move_ref(h->last, h->frame);
    h->lastPending = true;
    return ICERR_OK;
}

} // namespace

void mwkicm::InjectDecompressFormatSize(long bytes)
{
    g_injectedFormatSize.store(bytes);
}

HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode)
{
    if (fccType != ICTYPE_VIDEO || (mode != ICMODE_DECOMPRESS && mode != ICMODE_FASTDECOMPRESS))
        return nullptr;
    avlog::RouteFfmpegLog();
    const AVCodec* codec = FindDecoder(fccHandler);
    if (!codec) return nullptr;
    auto* h = new (std::nothrow) IcmInstance;
    if (!h) return nullptr;
    h->codec = codec;
    h->fourcc = fccHandler;
    return h;
}

long ICClose(HIC hic)
{
    if (!hic) return ICERR_ERROR;
    CloseDecoder(hic);
    delete hic;
    return ICERR_OK;
}

uint32_t ICGetInfo(HIC hic, ICINFO* info, uint32_t size)
{
    if (!hic || !info || size < sizeof(ICINFO)) return 0;
    std::memset(info, 0, sizeof(ICINFO));
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = hic->fourcc;
    const AVCodecDescriptor* d = avcodec_descriptor_get(hic->codec->id);
    if (!d || !(d->props & AV_CODEC_PROP_INTRA_ONLY)) info->dwFlags |= VIDCF_TEMPORAL;
    CopyName(info->szName, 16, hic->codec->name);
    CopyName(info->szDescription, 128,
             hic->codec->long_name ? hic->codec->long_name : hic->codec->name);
    CopyName(info->szDriver, 128, "libavcodec");
    return sizeof(ICINFO);
}

long ICDecompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* input)
{
    if (!hic) return ICERR_ERROR;
    if (const long injected = g_injectedFormatSize.load()) return injected;
    return SourceUsable(input) ? long(sizeof(BITMAPINFOHEADER)) : ICERR_BADFORMAT;
}

long ICDecompressGetFormat(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output)
{
    if (!hic || !output) return ICERR_ERROR;
    if (!SourceUsable(input)) return ICERR_BADFORMAT;
    std::memset(output, 0, sizeof(BITMAPINFOHEADER));
    output->biSize = sizeof(BITMAPINFOHEADER);
    output->biWidth = input->biWidth;
    output->biHeight = Rows(input->biHeight);
    output->biPlanes = 1;
    output->biBitCount = 24;
    output->biCompression = BI_RGB;
    output->biSizeImage = Stride(input->biWidth) * uint32_t(Rows(input->biHeight));
    return ICERR_OK;
}

long ICDecompressQuery(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output)
{
    if (!hic) return ICERR_ERROR;
    if (!SourceUsable(input)) return ICERR_BADFORMAT;
    if (!output) return ICERR_OK;
    const bool ok = output->biCompression == BI_RGB && output->biBitCount == 24 &&
                    output->biWidth == input->biWidth &&
                    Rows(output->biHeight) == Rows(input->biHeight);
    return ok ? ICERR_OK : ICERR_BADFORMAT;
}

long ICDecompressBegin(HIC hic, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output)
{
    if (!hic) return ICERR_ERROR;
    if (ICDecompressQuery(hic, input, output) != ICERR_OK || !output) return ICERR_BADFORMAT;
    CloseDecoder(hic);
    hic->context = avcodec_alloc_context3(hic->codec);
    hic->packet = av_packet_alloc();
    hic->frame = av_frame_alloc();
    hic->last = av_frame_alloc();
    if (!hic->context || !hic->packet || !hic->frame || !hic->last) {
        CloseDecoder(hic);
        return ICERR_MEMORY;
    }
    AVCodecContext* c = hic->context;
    c->width = input->biWidth;
    c->height = Rows(input->biHeight);
    c->codec_tag = input->biCompression;
    c->bits_per_coded_sample = input->biBitCount;
    // One thread: frame threading would add a delay of its own.
    c->thread_count = 1;
    const uint32_t extra = input->biSize - uint32_t(sizeof(BITMAPINFOHEADER));
    if (extra > 0) {
        c->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) {
            CloseDecoder(hic);
            return ICERR_MEMORY;
        }
        std::memcpy(c->extradata,
                    reinterpret_cast<const uint8_t*>(input) + sizeof(BITMAPINFOHEADER), extra);
        c->extradata_size = int(extra);
    }
    if (avcodec_open2(c, hic->codec, nullptr) < 0) {
        CloseDecoder(hic);
        return ICERR_BADFORMAT;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(hic->codec->id);
    hic->intraOnly = d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
    hic->width = input->biWidth;
    hic->height = input->biHeight;
    hic->outTopDown = output->biHeight < 0;
    return ICERR_OK;
}

long ICDecompress(HIC hic, const ICDECOMPRESS* args)
{
    if (!hic || !hic->context || !args || !args->lpOutput) return ICERR_ERROR;
    const bool hurry = (args->dwFlags & ICDECOMPRESS_HURRYUP) != 0;
    const bool null = (args->dwFlags & ICDECOMPRESS_NULLFRAME) || args->cbInput == 0;
    const bool key = !(args->dwFlags & ICDECOMPRESS_NOTKEYFRAME);
    if (!null && !hic->draining) {
        if (!args->lpInput) return ICERR_ERROR;
        if (hurry && hic->intraOnly) {
            // No later picture depends on this one: it is decoded only if it is wanted.
            const auto* bytes = static_cast<const uint8_t*>(args->lpInput);
            try {
                hic->heldPacket.assign(bytes, bytes + args->cbInput);
            } catch (const std::bad_alloc&) {
                return ICERR_MEMORY;
            }
            hic->heldKey = key;
            return ICERR_OK;
        }
        hic->heldPacket.clear();
        if (const long r = DecodePacket(hic, args->lpInput, args->cbInput, key)) return r;
    }
    if (hurry) return ICERR_OK;
    if (!hic->heldPacket.empty()) {
        const long r = DecodePacket(hic, hic->heldPacket.data(), uint32_t(hic->heldPacket.size()),
                                    hic->heldKey);
        hic->heldPacket.clear();
        if (r) return r;
    }
    // The output shows the last decoded picture once somebody wants it.
    if (!hic->lastPending) return ICERR_OK;
    const long r = ConvertFrame(hic, hic->last, args->lpOutput);
    if (r == ICERR_OK) hic->lastPending = false;
    return r;
}

long ICDecompressFlush(HIC hic, void* output)
{
    if (!hic || !hic->context || !output) return ICERR_ERROR;
    if (!hic->draining) {
        avcodec_send_packet(hic->context, nullptr);
        hic->draining = true;
    }
    if (avcodec_receive_frame(hic->context, hic->frame) < 0) return ICERR_UNSUPPORTED;
    const long r = ConvertFrame(hic, hic->frame, output);
    av_frame_unref(hic->frame);
    return r;
}

long ICDecompressEnd(HIC hic)
{
    if (!hic) return ICERR_ERROR;
    CloseDecoder(hic);
    return ICERR_OK;
}
