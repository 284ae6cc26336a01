/*
 * Reads a finished DirectShow graph in two ways: by filter name, to tell what kind of source feeds
 * it, and by the media types on output pins, to find the video and audio formats. Both format
 * look-ups share one walk over CFilterEnum, copy the format blocks they accept and add to one
 * count of unrendered pins, which GetResult weighs against the source kind. The kind is shared
 * state: IdentifySource sets it, the video look-up may replace it, and the audio look-up and
 * GetResult depend on it, so the calls belong in that order after SetGraph.
 */
#include "engine/probe/ds_probe.h"

#include <cstring>

namespace
{

// Filter names as the 8-bit text of the program, converted (Latin-1) at construction.
const char* const kNames8[] = {
    "ASF ICM Handler",
    "AVI Splitter",
    "Wave Parser",
    "MPEG-I Stream Splitter",
    "QuickTime Movie Parser",
    "Microsoft\xAB Netshow(TM) with RealVideo\xAB 4.0 filter",
    "ASF ACM Handler",
};

// Latin-1 to UTF-8, cut at whole characters to fit room (terminator included). The 8-bit
// text was written with « where the filter's name has ®.
void Latin1ToUtf8(const char* src, char* dst, size_t room)
{
    size_t n = 0;
    for (; *src; ++src) {
        auto c = static_cast<unsigned char>(*src);
        if (c == 0xAB) c = 0xAE;
        const size_t width = c < 0x80 ? 1 : 2;
        // The whole character and the terminator must fit before anything is written, so a
        // two-byte character is never split. With room 128, n ends at 127 at most.
        if (n + width + 1 > room) break;
        if (c < 0x80) {
            dst[n++] = char(c);
        } else {
            // 0xAE becomes 0xC2 0xAE: its top two bits (2) go into the lead byte, its low six
            // (0x2E) into the second.
            dst[n++] = char(0xC0 | c >> 6);
            dst[n++] = char(0x80 | (c & 0x3F));
        }
    }
    dst[n] = 0;
}

// The format block as the probe keeps it; false when it is too short for its record.
bool Holds(const AM_MEDIA_TYPE& mt, size_t bytes)
{
    return mt.pbFormat && mt.cbFormat >= bytes;
}

} // namespace

// The filter enumeration ------------------------------------------------------------------

CFilterEnum::~CFilterEnum()
{
    End();
}

int CFilterEnum::Begin(IFilterGraph* graph)
{
    // An enumerator left from an earlier Begin is released first, so one object can walk several
    // graphs in turn.
    End();
    if (!graph || FAILED(graph->EnumFilters(&m_enum)) || !m_enum) {
        m_enum = nullptr;
        return 10;
    }
    return 0;
}

int CFilterEnum::FindPin(PIN_DIRECTION direction, const GUID& majorType, AM_MEDIA_TYPE* mediaType,
                         uint32_t* unrendered)
{
    if (!m_enum) return 2;
    IBaseFilter* filter = nullptr;
    uint32_t fetched = 0;
    const HRESULT next = m_enum->Next(1, &filter, &fetched);
    if (next == S_FALSE || (next == S_OK && fetched == 0)) return 1;
    if (FAILED(next) || !filter) {
        if (filter) filter->Release();
        return 2;
    }
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) {
        filter->Release();
        return 2;
    }
    // 3 stands unless a pin matches or a call fails. Pins are released inside the loop, which
    // leaves only the pin enumerator and the filter to release after it.
    int result = 3;
    for (;;) {
        IPin* pin = nullptr;
        const HRESULT hr = pins->Next(1, &pin, &fetched);
        if (FAILED(hr) || (hr == S_OK && !pin)) {
            result = 2;
            break;
        }
        if (hr != S_OK) break; // no pin left
        PIN_DIRECTION d{};
        if (FAILED(pin->QueryDirection(&d))) {
            pin->Release();
            result = 2;
            break;
        }
        if (d != direction) {
            pin->Release();
            continue;
        }
        AM_MEDIA_TYPE mt{};
        const HRESULT connected = pin->ConnectionMediaType(&mt);
        pin->Release();
        if (FAILED(connected)) {
            result = 2;
            break;
        }
        if (mt.majortype == majorType) {
            *mediaType = mt;
            result = 0;
            break;
        }
        // A type with no major type counts as an unrendered pin. The loop ends at the first match,
        // so pins behind it on the same filter are not counted by this walk.
        if (mt.majortype == GUID_NULL && unrendered) ++*unrendered;
        FreeMediaType(mt);
    }
    pins->Release();
    filter->Release();
    return result;
}

void CFilterEnum::End()
{
    if (m_enum) m_enum->Release();
    m_enum = nullptr;
}

// The probe --------------------------------------------------------------------------------

CDSProbe::CDSProbe(uintptr_t module) : CMediaProbe(module)
{
    for (int i = 0; i < kNameCount; ++i) Latin1ToUtf8(kNames8[i], m_names[i], sizeof(m_names[i]));
}

CDSProbe::~CDSProbe() = default;

void CDSProbe::SetGraph(IFilterGraph* graph)
{
    // The formats found earlier stay until Reset, which in turn leaves the graph, the frame time
    // and the unrendered count alone. A completely fresh start takes both calls.
    m_graph = graph;
    m_kind = 0;
    m_timePerFrame = 0;
    m_unrendered = 0;
}

void CDSProbe::Reset()
{
    m_kind = 0;
    m_videoFormat = nullptr;
    m_audioFormat = nullptr;
    m_videoBlock.clear();
    m_audioBlock.clear();
}

int CDSProbe::IdentifySource(uint32_t* kind)
{
    if (!m_graph) return 11;
    IEnumFilters* filters = nullptr;
    if (FAILED(m_graph->EnumFilters(&filters)) || !filters) return 10;
    // Indexed by the same number as kNames8 and m_names, so all three must keep the order of the
    // enum in the class.
    static const uint32_t kKinds[kNameCount] = {
        DS_SOURCE_ASF_VIDEO, DS_SOURCE_AVI,       DS_SOURCE_WAV,      DS_SOURCE_MPEG1,
        DS_SOURCE_QUICKTIME, DS_SOURCE_REALVIDEO, DS_SOURCE_ASF_AUDIO};
    IBaseFilter* filter = nullptr;
    uint32_t fetched = 0;
    bool stop = false;
    // Unless the ASF video handler stops the loop, the last filter with a known name decides: an
    // AVI Splitter followed by a Wave Parser gives DS_SOURCE_WAV. When no name is known, m_kind
    // keeps the value it had.
    while (!stop && filters->Next(1, &filter, &fetched) == S_OK && filter) {
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            // QueryFilterInfo hands out a counted reference to the graph, which would leak if it
            // were not released here.
            if (info.pGraph) info.pGraph->Release();
            info.achName[sizeof(info.achName) - 1] = 0;
            for (int i = 0; i < kNameCount; ++i) {
                if (std::strcmp(info.achName, m_names[i]) != 0) continue;
                m_kind = kKinds[i];
                // A graph with video over ASF is that, whatever else it holds.
                stop = i == kAsfIcm;
                break;
            }
        }
        filter->Release();
        filter = nullptr;
    }
    filters->Release();
    if (kind) *kind = m_kind;
    return m_kind == DS_SOURCE_REALVIDEO ? 2 : 0;
}

namespace
{

// The walk of both look-ups: each filter's first output pin of the major type, in the graph's
// order, handed to take (the last one a caller keeps wins); 10 when a call fails.
template <class Take>
int WalkOutputPins(IFilterGraph* graph, const GUID& major, uint32_t* unrendered, Take take)
{
    CFilterEnum filters;
    if (filters.Begin(graph) != 0) return 10;
    for (;;) {
        AM_MEDIA_TYPE mt{};
        const int r = filters.FindPin(PINDIR_OUTPUT, major, &mt, unrendered);
        if (r == 1) return 0;
        if (r == 2) return 10;
        if (r == 3) continue;
        // The type is freed as soon as take returns, so take must copy whatever it wants to keep.
        take(mt);
        FreeMediaType(mt);
    }
}

} // namespace

int CDSProbe::GetVideoInfo(char* name, uint32_t* formatCode)
{
    uint32_t code = FORMAT_NONE;
    const int result =
        WalkOutputPins(m_graph, MEDIATYPE_Video, &m_unrendered, [&](const AM_MEDIA_TYPE& mt) {
            // 0 stands for "no bitmap header here". That works because bmiHeader follows other
            // fields in both records, so its real offset is never 0. The two MPEG types set only
            // the kind and the code.
            size_t headerAt = 0;
            if (mt.formattype == FORMAT_VideoInfo && Holds(mt, sizeof(VIDEOINFOHEADER))) {
                headerAt = offsetof(VIDEOINFOHEADER, bmiHeader);
            } else if (mt.formattype == FORMAT_VideoInfo2 && Holds(mt, sizeof(VIDEOINFOHEADER2))) {
                headerAt = offsetof(VIDEOINFOHEADER2, bmiHeader);
            } else if (mt.formattype == FORMAT_MPEGVideo) {
                m_kind = DS_SOURCE_MPEG1;
                code = FORMAT_MPEG1_VIDEO;
            } else if (mt.formattype == FORMAT_MPEG2Video) {
                m_kind = DS_SOURCE_MPEG2_VIDEO;
                code = FORMAT_MPEG2_VIDEO;
            }
            if (!headerAt) return;
            // Both records keep the time per frame at the same place.
            std::memcpy(&m_timePerFrame, mt.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame),
                        sizeof(m_timePerFrame));
            m_videoBlock.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
            // Points into the probe's own copy, since the pin's block is freed after this call. It
            // is set again after each assign, which may move the vector's data.
            m_videoFormat =
                reinterpret_cast<const BITMAPINFOHEADER*>(m_videoBlock.data() + headerAt);
            // After an MPEG-2 pin, a plain VideoInfo pin still supplies the bitmap header and the
            // frame time, but the code stays as the MPEG-2 pin set it.
            if (mt.formattype == FORMAT_VideoInfo && m_kind == DS_SOURCE_MPEG2_VIDEO) return;
            // A FOURCC no installed codec takes leaves the code as it is set here.
            code = FORMAT_UNKNOWN;
            GetVideoCodecNameByFourCC(m_videoFormat->biCompression, name, &code);
        });
    if (formatCode) *formatCode = code;
    return result;
}

int CDSProbe::GetAudioInfo(char* name, uint32_t* formatCode)
{
    uint32_t code = FORMAT_NONE;
    const int result =
        WalkOutputPins(m_graph, MEDIATYPE_Audio, &m_unrendered, [&](const AM_MEDIA_TYPE& mt) {
            if (mt.formattype != FORMAT_WaveFormatEx || !Holds(mt, sizeof(WAVEFORMATEX))) return;
            uint16_t extra = 0;
            // cbSize is read only once the fixed record is known to be there. With 22 extra bytes
            // the block must then hold 18 + 22 = 40.
            std::memcpy(&extra, mt.pbFormat + offsetof(WAVEFORMATEX, cbSize), sizeof(extra));
            // The codec bytes the record announces must be there.
            if (!Holds(mt, sizeof(WAVEFORMATEX) + extra)) return;
            m_audioBlock.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
            m_audioFormat = reinterpret_cast<const WAVEFORMATEX*>(m_audioBlock.data());
            // A tag the look-up does not know counts as MPEG audio in an MPEG-1 graph. The video
            // look-up can be what sets that kind, so it has to run first.
            if (GetAudioFormatNameByTag(m_audioFormat->wFormatTag, name, &code) != 0 &&
                m_kind == DS_SOURCE_MPEG1)
                code = FORMAT_MPEG1_AUDIO;
        });
    if (formatCode) *formatCode = code;
    return result;
}

int CDSProbe::GetResult(const BITMAPINFOHEADER** videoFormat, const WAVEFORMATEX** audioFormat,
                        uint32_t* unusable, int64_t* timePerFrame)
{
    // Only these local copies are cleared below, never the members, so a repeated call gives the
    // same answer.
    const BITMAPINFOHEADER* video = m_videoFormat;
    const WAVEFORMATEX* audio = m_audioFormat;
    uint32_t bits = 0;
    int result = 0;
    // Both look-ups add to this count and may count the same pin twice, so only zero or non-zero
    // means anything.
    if (m_unrendered > 0) {
        switch (m_kind) {
        case DS_SOURCE_AVI:
        case DS_SOURCE_MPEG1:
        case DS_SOURCE_QUICKTIME:
            // For an AVI graph with an unrendered pin, finding both formats gives 8 with no bits,
            // finding video alone gives 0 with kUnusableAudio, and finding neither gives 0 with
            // both bits, 3.
            if (video && audio) {
                result = 8; // a further stream was left out
            } else if (audio) {
                video = nullptr;
                bits = kUnusableVideo;
            } else if (video) {
                audio = nullptr;
                bits = kUnusableAudio;
            } else {
                bits = kUnusableAudio | kUnusableVideo;
            }
            break;
        case DS_SOURCE_WAV:
            audio = nullptr;
            break;
        default:
            break;
        }
    }
    if (videoFormat) *videoFormat = video;
    if (audioFormat) *audioFormat = audio;
    if (unusable) *unusable = bits;
    if (timePerFrame) *timePerFrame = m_timePerFrame;
    return result;
}
