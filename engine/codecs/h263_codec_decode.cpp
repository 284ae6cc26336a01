// The decode side of the H.263 adapter: QVG1 frames through the decode-to-RGB API into 24-bit
// top-down RGB rows.
#include "engine/codecs/h263_codec.h"

#include "codec/decoder/api/mdc_api.h"

#include <cstring>

namespace
{
// Larger pictures than H.263 can code are refused before any buffer is sized from them.
constexpr int32_t kMaxWidth = 2048;
constexpr int32_t kMaxHeight = 1152;
} // namespace

bool CH263Codec::DecodeOpen(const BITMAPINFOHEADER* source)
{
    if (m_mdc || m_mdcLoaded) DecodeClose();
    if (!source) return false;
    const int32_t width = source->biWidth;
    const int32_t height = source->biHeight < 0 ? -source->biHeight : source->biHeight;
    if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight) return false;

    // 24-bit rows, top row first: the converter writes the top row first, whatever the order
    // of the source header's rows.
    BITMAPINFOHEADER* out = AllocOutFormat(sizeof(BITMAPINFOHEADER));
    std::memcpy(out, source, sizeof(BITMAPINFOHEADER));
    out->biSize = sizeof(BITMAPINFOHEADER);
    out->biCompression = BI_RGB;
    out->biBitCount = 24;
    out->biHeight = -height;
    out->biSizeImage = uint32_t(width) * uint32_t(height) * 3;

    if (mdcLoad(nullptr, nullptr) != 0) return false;
    m_mdcLoaded = true;
    DecoderOpenParams params = decEngineOpenParams(uint32_t(width), uint32_t(height));
    m_mdc = mdcOpen(&params, 24);
    return m_mdc != nullptr;
}

bool CH263Codec::DecodeFrame(const void* input, void* output, uint32_t, int, uint32_t inputBytes,
                             bool)
{
    if (inputBytes == 0) return true; // a picture the encoder skipped: the output stays
    if (!m_mdc || !input || !output) return false;
    return mdcDecodeFrame(m_mdc, static_cast<const uint8_t*>(input), inputBytes,
                          static_cast<uint8_t*>(output), nullptr, nullptr, nullptr, nullptr) == 0;
}

bool CH263Codec::DecodeClose()
{
    FreeOutFormat();
    if (m_mdc) {
        const int closed = mdcClose(m_mdc);
        m_mdc = nullptr;
        if (closed != 0) {
            // The decoder state stays counted as in use; a later free would unbalance it.
            m_mdcLoaded = false;
            return false;
        }
    }
    // Only a load that succeeded is given back, so the counted decoder state stays balanced.
    if (m_mdcLoaded) {
        m_mdcLoaded = false;
        mdcFree();
    }
    return true;
}
