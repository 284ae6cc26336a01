// Our stand-in for DirectShow's filter graph: the objects, records and calls the engine makes of
// it, and nothing else. Objects are reference-counted (AddRef/Release/QueryInterface); every
// interface a call hands out carries a reference the caller releases. Filter names and paths are
// UTF-8.
//
// A graph built from a file lists its filters most recently added first: renderers, decoders,
// splitter, source. The splitter has one output pin per audio and video stream, in stream
// order, carrying the stream's native type (attached pictures, data and subtitle streams are
// left out); a stream that is not decoded leaves its pin unconnected, and an unconnected pin
// answers ConnectionMediaType with S_FALSE and a zeroed type (major type GUID_NULL).
#pragma once

#include "platform/riff/bitmap_info_header.h"
#include "platform/riff/wave_format.h"
#include "platform/win/window_bridge.h" // RECT

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVPacket;
namespace dshow
{
class LoneDecoder; // video_frame_source.h
} // namespace dshow

using HRESULT = int32_t;
using REFERENCE_TIME = int64_t; // 100 ns units

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002);
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001);
constexpr HRESULT E_POINTER = int32_t(0x80004003);
constexpr HRESULT E_ABORT = int32_t(0x80004004);
constexpr HRESULT E_UNEXPECTED = int32_t(0x8000FFFF);
constexpr HRESULT E_FAIL = int32_t(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000E);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057);
constexpr HRESULT REGDB_E_CLASSNOTREG = int32_t(0x80040154);
constexpr HRESULT VFW_E_NOT_CONNECTED = int32_t(0x80040209);
// The file is missing, cannot be read, its path is too long, or no demuxer reads it.
constexpr HRESULT VFW_E_FILE_UNREADABLE = int32_t(0x80040241);
// The file was read but none of its streams can be decoded.
constexpr HRESULT VFW_E_CANNOT_RENDER = int32_t(0x80040218);
// The playback graph: the audio device is busy or absent. A success code when the video was
// rendered (the clip plays silent), a failure when there was nothing but audio.
constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = int32_t(0x00040258);
constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = int32_t(0x80040256);
// A video window or video size asked of a graph without video.
constexpr HRESULT VFW_E_NO_VIDEO = E_NOINTERFACE;

constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// Longer paths are refused, never cut.
constexpr unsigned kMaxDirectShowPath = 260;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};
using REFIID = const GUID&;
using REFCLSID = const GUID&;

// The GUID that stands for a FOURCC or a WAVE format tag in media types.
constexpr GUID FourCCGuid(uint32_t fourcc)
{
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// Our own identities for the tags that are not FOURCCs.
constexpr GUID MwkGuid(uint32_t n)
{
    return GUID{n, 0x6d77, 0x6b64, {0x73, 0x68, 0x6f, 0x77, 0x00, 0x00, 0x00, 0x00}};
}

constexpr GUID GUID_NULL{};
constexpr GUID MEDIATYPE_Video = FourCCGuid(0x73646976); // 'vids'
constexpr GUID MEDIATYPE_Audio = FourCCGuid(0x73647561); // 'auds'
constexpr GUID MEDIATYPE_Stream = MwkGuid(1);
constexpr GUID MEDIASUBTYPE_RGB24 = MwkGuid(2);
constexpr GUID MEDIASUBTYPE_PCM = FourCCGuid(WAVE_FORMAT_PCM);
constexpr GUID FORMAT_None = MwkGuid(3);
constexpr GUID FORMAT_VideoInfo = MwkGuid(4);
constexpr GUID FORMAT_VideoInfo2 = MwkGuid(5);
constexpr GUID FORMAT_MPEGVideo = MwkGuid(6);
constexpr GUID FORMAT_MPEG2Video = MwkGuid(7);
constexpr GUID FORMAT_WaveFormatEx = MwkGuid(8);

constexpr GUID CLSID_FilterGraph = MwkGuid(0x100);
constexpr GUID IID_IUnknown = MwkGuid(0x200);
constexpr GUID IID_IPin = MwkGuid(0x201);
constexpr GUID IID_IEnumPins = MwkGuid(0x202);
constexpr GUID IID_IBaseFilter = MwkGuid(0x203);
constexpr GUID IID_IEnumFilters = MwkGuid(0x204);
constexpr GUID IID_IFilterGraph = MwkGuid(0x205);
constexpr GUID IID_IGraphBuilder = MwkGuid(0x206);
constexpr GUID IID_IVideoFrameSource = MwkGuid(0x207);
constexpr GUID IID_IMediaPosition = MwkGuid(0x208);
constexpr GUID IID_IMediaControl = MwkGuid(0x209);
constexpr GUID IID_IMediaEventEx = MwkGuid(0x20A);
constexpr GUID IID_IVideoWindow = MwkGuid(0x20B);
constexpr GUID IID_IBasicVideo = MwkGuid(0x20C);

#pragma pack(push, 1)
static_assert(sizeof(RECT) == 16);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    uint32_t dwInterlaceFlags;
    uint32_t dwCopyProtectFlags;
    uint32_t dwPictAspectRatioX;
    uint32_t dwPictAspectRatioY;
    uint32_t dwControlFlags;
    uint32_t dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// The sequence header's bytes follow (cbSequenceHeader of them).
struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    uint32_t dwStartTimeCode;
    uint32_t cbSequenceHeader;
};
struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    uint32_t dwStartTimeCode;
    uint32_t cbSequenceHeader;
    uint32_t dwProfile;
    uint32_t dwLevel;
    uint32_t dwFlags;
};
#pragma pack(pop)

struct IUnknown;

// The format block (pbFormat) is allocated by the stand-in; FreeMediaType returns it.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    int32_t bFixedSizeSamples;
    int32_t bTemporalCompression;
    uint32_t lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    uint32_t cbFormat;
    uint8_t* pbFormat;
};

// Frees the format block and zeroes the record.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// A deep copy; false (and dst zeroed) when out of memory.
bool CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct IFilterGraph;

struct FILTER_INFO {
    char achName[128];    // UTF-8, terminated
    IFilterGraph* pGraph; // a reference, or null for a filter in no graph
};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IPin : IUnknown {
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    // S_OK with a deep copy of the connection's type; S_FALSE with a zeroed type when the pin
    // is not connected.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    // VFW_E_NOT_CONNECTED when the pin is not connected.
    virtual HRESULT ConnectedTo(IPin** peer) = 0;

protected:
    ~IPin() = default;
};

// Next gives S_OK when all count items were fetched, S_FALSE when the list ran out first.
struct IEnumPins : IUnknown {
    virtual HRESULT Next(uint32_t count, IPin** pins, uint32_t* fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumPins() = default;
};

struct IBaseFilter : IUnknown {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(uint32_t count, IBaseFilter** filters, uint32_t* fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
    // The graph keeps a reference; the filter goes to the front of the enumeration.
    virtual HRESULT AddFilter(IBaseFilter* filter, const char* name) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    // Builds the playback graph of a file: every decodable stream is connected to a decoder
    // and a renderer. VFW_E_FILE_UNREADABLE or VFW_E_CANNOT_RENDER on failure (graph empty).
    virtual HRESULT RenderFile(const char* path, const char* playList) = 0;
    // The graph a multimedia stream reads: only the first decodable video stream and the first
    // decodable audio stream are connected.
    virtual HRESULT RenderPrimaryStreams(const char* path) = 0;

protected:
    ~IGraphBuilder() = default;
};

// The decoded pictures behind a video decoder's output pin (QueryInterface on that pin):
// packed B, G, R bytes, rows top-down, turned upright as the clip's display matrix says.
struct IVideoFrameSource : IUnknown {
    virtual HRESULT GetPictureSize(int32_t* width, int32_t* height) = 0;
    // The next picture in presentation order, with its times on the clip's clock (the earliest
    // stream start is 0; end > start). S_FALSE after the last one.
    virtual HRESULT ReadPicture(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                                REFERENCE_TIME* end) = 0;
    // The next picture's times as ReadPicture would give them, from the container's packet
    // times without decoding, on a cursor of its own. E_NOTIMPL when the container's times
    // cannot stand for the decoder's (a packet without one, or a decoder of our own).
    virtual HRESULT ReadTimes(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Passes over the next picture ReadPicture would give, converting no pixels; where every
    // picture stands alone (an intra-only codec), without decoding it either. S_FALSE after
    // the last one.
    virtual HRESULT SkipPicture() = 0;
    // Where every picture stands alone and libavcodec decodes it: passes over the next picture
    // as SkipPicture does, handing out its packet and the packet's number on this cursor, for a
    // decoder of its own on another thread (NewLoneDecoder). S_FALSE after the last one;
    // E_NOTIMPL where pictures do not stand alone.
    virtual HRESULT TakePacket(AVPacket* packet, uint64_t* number) = 0;
    // A decoder of this source's packets into pictures as ReadPicture gives them; null where
    // TakePacket gives no packets, or where decoding is only a copy (raw pictures).
    virtual std::unique_ptr<dshow::LoneDecoder> NewLoneDecoder() = 0;
    // After the packet `number` gave no picture by itself: this cursor goes on just behind it,
    // the next ReadPicture giving the picture that packet's would have been.
    virtual HRESULT ResumeAfter(uint64_t number) = 0;

protected:
    ~IVideoFrameSource() = default;
};

// The graph's clock (QueryInterface on the graph), in seconds. Any thread may call these.
struct IMediaPosition : IUnknown {
    // E_FAIL when the clip's length is unknown or no file was rendered.
    virtual HRESULT get_Duration(double* seconds) = 0;
    // The playback calls fail with E_UNEXPECTED on a graph that plays nothing.
    virtual HRESULT get_CurrentPosition(double* seconds) = 0;
    // A seek: a paused or stopped graph shows the picture of the new position.
    virtual HRESULT put_CurrentPosition(double seconds) = 0;
    // Where the renderers end; the clip's end at first.
    virtual HRESULT put_StopTime(double seconds) = 0;

protected:
    ~IMediaPosition() = default;
};

// A playback graph's rendering: its audio plays on the waveOut device RenderFile opened, its
// video goes into the video window (IVideoWindow), both timed by the audio clock when there is
// sound and by the system clock otherwise. Before Run, the video window holds the picture of
// the current position.
using OAFilterState = int32_t;
constexpr OAFilterState State_Stopped = 0;
constexpr OAFilterState State_Paused = 1;
constexpr OAFilterState State_Running = 2;

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Keeps the position; the video window keeps its picture.
    virtual HRESULT Stop() = 0;
    // Answers at once: state changes here are complete when their call returns.
    virtual HRESULT GetState(int32_t timeoutMs, OAFilterState* state) = 0;

protected:
    ~IMediaControl() = default;
};

// Event codes.
constexpr int32_t EC_COMPLETE = 0x01;       // every renderer reached the end; the graph runs on
constexpr int32_t EC_OPENING_FILE = 0x10;   // param1 TRUE while a file is being opened
constexpr int32_t EC_BUFFERING_DATA = 0x11; // param1 TRUE while data is being buffered

struct IMediaEventEx : IUnknown {
    // E_ABORT when no event is waiting (timeoutMs is not waited: events are queued at once).
    virtual HRESULT GetEvent(int32_t* code, LONG_PTR* param1, LONG_PTR* param2,
                             int32_t timeoutMs) = 0;
    virtual HRESULT FreeEventParams(int32_t code, LONG_PTR param1, LONG_PTR param2) = 0;
    // From now on every queued event posts (message, 0, instance) to the window; 0: none.
    virtual HRESULT SetNotifyWindow(HWND window, UINT message, LONG_PTR instance) = 0;

protected:
    ~IMediaEventEx() = default;
};

// Window styles the video window takes (it only records them).
constexpr int32_t WS_CHILD = 0x40000000;
constexpr int32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr int32_t WS_CLIPCHILDREN = 0x02000000;

// The video renderer's window: a child layer of its owner's surface (platform/win), at the
// window position, in the owner's client coordinates; the picture is stretched to fill it. On a
// graph without video every call fails with VFW_E_NO_VIDEO.
struct IVideoWindow : IUnknown {
    virtual HRESULT put_AutoShow(int32_t on) = 0;
    virtual HRESULT put_MessageDrain(HWND drain) = 0;
    // 0 takes the window from its owner (the layer goes).
    virtual HRESULT put_Owner(HWND owner) = 0;
    virtual HRESULT put_WindowStyle(int32_t style) = 0;
    // E_INVALIDARG for a negative size.
    virtual HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
    virtual HRESULT put_Visible(int32_t visible) = 0;
    virtual HRESULT SetWindowForeground(int32_t focus) = 0;
    virtual HRESULT NotifyOwnerMessage(HWND hwnd, int32_t message, LONG_PTR wParam,
                                       LONG_PTR lParam) = 0;

protected:
    ~IVideoWindow() = default;
};

struct PALETTEENTRY;

struct IBasicVideo : IUnknown {
    // VFW_E_NO_VIDEO on a graph without video.
    virtual HRESULT GetVideoSize(int32_t* width, int32_t* height) = 0;
    // The decoded pictures are true colour: there is no palette, retrieved is 0 and the call
    // fails (E_FAIL); with entries null it only sets retrieved.
    virtual HRESULT GetVideoPaletteEntries(int32_t start, int32_t count, int32_t* retrieved,
                                           PALETTEENTRY* entries) = 0;

protected:
    ~IBasicVideo() = default;
};

// CLSID_FilterGraph with IID_IGraphBuilder (or IID_IUnknown), while DirectShow is installed
// (unless MWK_NO_DIRECTSHOW=1); REGDB_E_CLASSNOTREG otherwise.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object);
constexpr uint32_t CLSCTX_INPROC_SERVER = 1;
