// The pictures behind a video decoder's output pin (internal to platform/dshow): the stream
// read from its own opening of the file, decoded by libavcodec or by a registered decoder,
// turned upright and converted to top-down B, G, R rows. Opening the same file again gives the
// same pictures with the same times.
#pragma once

#include "platform/dshow/graph_objects.h"
#include "platform/media_core/demuxer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace mcore
{
class PictureConverter;
class VideoDecoder;
} // namespace mcore

namespace dshow
{

class ExternalVideoDecoder;

// A decoder of a stream's packets of its own, where every picture stands alone: a packet into the
// picture the frame source's ReadPicture gives for it.
class LoneDecoder
{
public:
    // Null when libavcodec cannot open a decoder for the stream.
    static std::unique_ptr<LoneDecoder> Open(const AVCodecParameters* parameters,
                                             const mcore::StreamInfo& stream);
    ~LoneDecoder();
    LoneDecoder(const LoneDecoder&) = delete;
    LoneDecoder& operator=(const LoneDecoder&) = delete;
    // S_OK; S_FALSE when the packet gives no picture by itself (a damaged one); E_FAIL.
    HRESULT Decode(const AVPacket* packet, uint8_t* dst, int32_t pitch);

private:
    LoneDecoder() = default;
    std::unique_ptr<mcore::VideoDecoder> m_decoder;
    std::unique_ptr<mcore::PictureConverter> m_converter;
    int m_width = 0, m_height = 0, m_quarterTurns = 0;
};

class VideoFrameSource final : public Object<IVideoFrameSource>
{
public:
    // format: the splitter pin's BITMAPINFOHEADER and the codec's bytes behind it.
    VideoFrameSource(std::string path, const mcore::StreamInfo& stream,
                     std::vector<uint8_t> format);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetPictureSize(int32_t* width, int32_t* height) override;
    HRESULT ReadPicture(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                        REFERENCE_TIME* end) override;
    HRESULT ReadTimes(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SkipPicture() override;
    HRESULT TakePacket(AVPacket* packet, uint64_t* number) override;
    std::unique_ptr<LoneDecoder> NewLoneDecoder() override;
    HRESULT ResumeAfter(uint64_t number) override;

private:
    ~VideoFrameSource() override;
    bool Start();
    // The next picture with its times; its pixels at dst unless dst is null.
    HRESULT Advance(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* end);
    // The next decoded frame (valid until the next call); S_FALSE after the last one.
    HRESULT DecodeNext(const AVFrame** frame);
    // The next picture (pixels unless dst is null), its start and (when the stream says) its
    // length.
    HRESULT ReadDecoded(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* length);
    HRESULT ReadExternal(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                         REFERENCE_TIME* length);
    // The next packet of the stream that holds data; false at the end. Where its bytes will not
    // be used, the demuxer may pass over them (the packet's size and times stay the file's).
    bool NextStreamPacket(mcore::Demuxer* demuxer, AVPacket* packet, bool bytesUnused) const;
    // The decoding cursor's next packet into m_packet, counted.
    bool NextDecodingPacket(bool bytesUnused = false);
    // The decoding cursor at the stream's start, as a new opening of the file has it.
    bool OpenDecoding();
    // Learns from a decoded picture whether raw pictures lie in the file as their rows: then
    // later packets of its size are read straight into the caller's rows.
    void LearnRows(const AVFrame* frame);
    // The next picture read straight from the file; S_FALSE where it is to be decoded (its
    // packet then in m_packet, bytes and all), or at the stream's end.
    HRESULT ReadRowsOf(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* length,
                       bool* read);
    // The stream's time base and the clip's start (100 ns), as one opening of the file says.
    struct Clock {
        int tbNum = 1, tbDen = 1;
        REFERENCE_TIME origin = 0;
        explicit Clock(const mcore::Demuxer& demuxer, int stream);
        Clock() = default;
        REFERENCE_TIME ToUnits(int64_t duration) const;
    };
    // A stream time on the clip's clock; a picture without one follows the one before it.
    REFERENCE_TIME ToClock(const Clock& clock, int64_t pts, REFERENCE_TIME last) const;
    // The pictures' times as the decoder gives them; false when only decoding tells them.
    bool ListPacketTimes();
    // The same from the file itself, read through.
    bool ReadPacketTimes();
    // Start times never run backwards and every picture lasts.
    static void Order(REFERENCE_TIME* start, REFERENCE_TIME* end, REFERENCE_TIME length,
                      REFERENCE_TIME* last);

    std::string m_path;
    mcore::StreamInfo m_stream;
    std::vector<uint8_t> m_format;
    bool m_started = false, m_failed = false, m_draining = false, m_done = false;
    bool m_packetHeld = false; // m_packet is read and waits to be decoded
    std::unique_ptr<mcore::Demuxer> m_demuxer;
    std::unique_ptr<mcore::VideoDecoder> m_decoder;
    std::unique_ptr<ExternalVideoDecoder> m_external;
    std::unique_ptr<mcore::PictureConverter> m_converter;
    AVPacket* m_packet = nullptr;
    uint64_t m_packetsRead = 0;     // by the decoding cursor
    std::vector<uint8_t> m_scratch; // what our own decoders write a passed-over picture into
    // Each cursor has its own, so that they may run on two threads.
    Clock m_decodeClock, m_timesClock;
    REFERENCE_TIME m_frameTime = 0; // from the average rate; 0 when unknown
    REFERENCE_TIME m_lastStart = -1;
    bool m_intraOnly = false; // every packet decodes to a picture of its own
    // Where a raw picture's rows lie in its packet (and the packet as it lies in the file): row
    // r at offset + r × step, for packets of `size` bytes.
    struct RawRows {
        bool learnt = false, usable = false;
        int size = 0;
        int64_t offset = 0, step = 0;
    } m_rawRows;
    struct PacketTime {
        int64_t pts, duration; // in the stream's time base; pts AV_NOPTS_VALUE when unknown
    };
    bool m_timesListed = false, m_timesUsable = false;
    std::vector<PacketTime> m_packetTimes;
    struct Listing;
    static std::mutex s_listingLock;
    static std::unique_ptr<Listing> s_listing;
    size_t m_nextTime = 0;
    REFERENCE_TIME m_lastTimesStart = -1;
};

} // namespace dshow
