// The pictures behind a video decoder's output pin (internal to platform/dshow): the stream
// read from its own opening of the file, decoded by libavcodec or by a registered decoder,
// turned upright and converted to top-down B, G, R rows. Opening the same file again gives the
// same pictures with the same times.
#pragma once

#include "platform/dshow/graph_objects.h"
#include "platform/media_core/demuxer.h"

#include <memory>
#include <string>
#include <vector>

namespace mcore
{
class PictureConverter;
class VideoDecoder;
} // namespace mcore

namespace dshow
{

class ExternalVideoDecoder;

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

private:
    ~VideoFrameSource() override;
    bool Start();
    // The next picture, its start and (when the stream says) its length.
    HRESULT ReadDecoded(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* length);
    HRESULT ReadExternal(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                         REFERENCE_TIME* length);
    REFERENCE_TIME ToClock(int64_t pts) const;
    // The stream's packet times in presentation order; false when one has none.
    bool ListPacketTimes();
    // Start times never run backwards and every picture lasts.
    static void Order(REFERENCE_TIME* start, REFERENCE_TIME* end, REFERENCE_TIME length,
                      REFERENCE_TIME* last);

    std::string m_path;
    mcore::StreamInfo m_stream;
    std::vector<uint8_t> m_format;
    bool m_started = false, m_failed = false, m_draining = false, m_done = false;
    std::unique_ptr<mcore::Demuxer> m_demuxer;
    std::unique_ptr<mcore::VideoDecoder> m_decoder;
    std::unique_ptr<ExternalVideoDecoder> m_external;
    std::unique_ptr<mcore::PictureConverter> m_converter;
    struct AVPacket* m_packet = nullptr;
    int m_tbNum = 1, m_tbDen = 1;
    REFERENCE_TIME m_origin = 0;    // the clip's start, 100 ns
    REFERENCE_TIME m_frameTime = 0; // from the average rate; 0 when unknown
    REFERENCE_TIME m_lastStart = -1;
    struct PacketTime {
        int64_t pts, duration;
    };
    bool m_timesListed = false, m_timesUsable = false;
    std::vector<PacketTime> m_packetTimes;
    size_t m_nextTime = 0;
    REFERENCE_TIME m_lastTimesStart = -1;
};

} // namespace dshow
