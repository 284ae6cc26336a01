#include "engine/codecs/dshow_decoders.h"

#include "engine/codecs/video_codec.h"
#include "platform/dshow/video_decoders.h"

#include <cstring>
#include <vector>

namespace
{

constexpr uint32_t kQvg1 = 0x31475651; // "QVG1"

class Qvg1Decoder final : public dshow::ExternalVideoDecoder
{
public:
    ~Qvg1Decoder() override
    {
        if (m_begun) m_codec.DecodeEnd();
        m_codec.DecodeClose();
    }

    bool Open(const BITMAPINFOHEADER* format) override
    {
        if (!format || !m_codec.DecodeOpen(format) || !m_codec.DecodeBegin()) return false;
        m_begun = true;
        const BITMAPINFOHEADER* out = m_codec.GetDecodeFormat();
        if (!out || out->biBitCount != 24 || out->biWidth != format->biWidth) return false;
        m_width = out->biWidth;
        m_rows = out->biHeight < 0 ? -out->biHeight : out->biHeight;
        m_topDown = out->biHeight < 0;
        uint8_t gap = 0;
        m_picture.assign(m_codec.GetDecodeFrameSize(&gap), 0);
        m_stride = size_t(m_width) * 3 + gap;
        return m_picture.size() >= m_stride * size_t(m_rows);
    }

    int Decode(const uint8_t* data, uint32_t bytes, bool keyFrame, uint8_t* picture,
               int32_t pitch) override
    {
        if (!m_codec.DecodeFrame(data, m_picture.data(), 0, keyFrame ? 1 : 0, bytes)) return -1;
        if (!m_codec.DecodeGavePicture()) return 0;
        for (int32_t r = 0; r < m_rows; ++r) {
            const size_t from = size_t(m_topDown ? r : m_rows - 1 - r) * m_stride;
            std::memcpy(picture + ptrdiff_t(r) * pitch, m_picture.data() + from,
                        size_t(m_width) * 3);
        }
        return 1;
    }

private:
    CVideoCodec m_codec{nullptr};
    bool m_begun = false;
    int32_t m_width = 0, m_rows = 0;
    bool m_topDown = true;
    size_t m_stride = 0;
    std::vector<uint8_t> m_picture;
};

std::unique_ptr<dshow::ExternalVideoDecoder> MakeQvg1Decoder()
{
    return std::make_unique<Qvg1Decoder>();
}

} // namespace

void RegisterDirectShowDecoders()
{
    dshow::RegisterVideoDecoder(kQvg1, MakeQvg1Decoder);
}
