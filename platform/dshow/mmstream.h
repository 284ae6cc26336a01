// Our stand-in for DirectShow's multimedia streaming and the DirectDraw surface its video is
// drawn into: the calls a converter makes to read a clip's primary video as 24-bit pictures and
// its primary audio as PCM, one sample at a time, and nothing else.
//
// Sample rules, which the converters rely on:
// - Every stream's times are on one clock: the clip's earliest stream start is 0.
// - A video sample is one picture per non-empty packet, in presentation order, with end > start.
// - An audio sample fills its data object's buffer from one read cursor per stream, shared by
//   every sample made on that stream. The bytes follow one another as decoded, with nothing put
//   in for gaps in the clip's times, so a sample that spans a gap ends later than its bytes
//   last: start is the time of its first byte, end the time just after its last. The last,
//   partial buffer comes with S_OK; the update after it answers MS_S_ENDOFSTREAM alone.
// - Opening the same clip again gives the same samples.
// - A video update gives the sample's times; its pixels are decoded when the surface is locked
//   where the container's packet times are the decoder's, so reading times alone decodes
//   nothing. Elsewhere the update decodes the picture.
#pragma once

#include "platform/dshow/dshow.h"

#include <cstdint>

constexpr HRESULT MS_S_ENDOFSTREAM = 0x00040003;
constexpr HRESULT MS_E_BUSY = int32_t(0x80040406);

constexpr GUID MSPID_PrimaryVideo = MwkGuid(0x300);
constexpr GUID MSPID_PrimaryAudio = MwkGuid(0x301);
constexpr GUID IID_IDirectDrawMediaStream = MwkGuid(0x302);
constexpr GUID IID_IAudioMediaStream = MwkGuid(0x303);
constexpr GUID IID_IVideoLockPlan = MwkGuid(0x304);

enum STREAM_TYPE { STREAMTYPE_READ = 0 };
enum STREAM_STATE { STREAMSTATE_STOP = 0, STREAMSTATE_RUN = 1 };
constexpr uint32_t AMMSF_NOCLOCK = 0x4;     // OpenFile: read as fast as the samples are asked for
constexpr uint32_t MMSSF_SUPPORTSEEK = 0x4; // GetInformation: Seek works
constexpr uint32_t DDSCL_NORMAL = 0x8;
constexpr uint32_t DDLOCK_WAIT = 0x1;

// A surface's description: what CreateSurface is asked for, what Lock answers.
struct DDSURFACEDESC {
    uint32_t dwWidth = 0, dwHeight = 0;
    int32_t lPitch = 0;         // bytes from one row to the next, top row first
    void* lpSurface = nullptr;  // Lock: the top row
    uint32_t dwRGBBitCount = 0; // 24
    uint32_t dwRBitMask = 0, dwGBitMask = 0, dwBBitMask = 0;
    bool systemMemory = true;
};

struct IDirectDrawSurface : IUnknown {
    virtual HRESULT Lock(const RECT* rect, DDSURFACEDESC* desc, uint32_t flags) = 0;
    virtual HRESULT Unlock(const void* surface) = 0;

protected:
    ~IDirectDrawSurface() = default;
};

struct IDirectDraw : IUnknown {
    virtual HRESULT SetCooperativeLevel(void* window, uint32_t flags) = 0;
    // 24-bit surfaces with the masks 0xFF0000, 0xFF00, 0xFF (B, G, R bytes) only.
    virtual HRESULT CreateSurface(const DDSURFACEDESC* desc, IDirectDrawSurface** surface) = 0;

protected:
    ~IDirectDraw() = default;
};

HRESULT DirectDrawCreate(const GUID* driver, IDirectDraw** directDraw, IUnknown* outer);

struct IStreamSample : IUnknown {
    // S_OK with data, MS_S_ENDOFSTREAM without, MS_E_BUSY (ask again), or a failure.
    virtual HRESULT Update(uint32_t flags) = 0;
    virtual HRESULT GetSampleTimes(REFERENCE_TIME* start, REFERENCE_TIME* end,
                                   REFERENCE_TIME* current) = 0;

protected:
    ~IStreamSample() = default;
};

struct IMediaStream : IUnknown {
protected:
    ~IMediaStream() = default;
};

struct IDirectDrawMediaStream : IMediaStream {
    // The decoded picture's size, the same as the decoder pin's header gives.
    virtual HRESULT GetFormat(DDSURFACEDESC* format) = 0;
    // A sample that draws each picture into the surface (the whole surface: rect null).
    virtual HRESULT CreateSample(IDirectDrawSurface* surface, const RECT* rect, uint32_t flags,
                                 IStreamSample** sample) = 0;

protected:
    ~IDirectDrawMediaStream() = default;
};

// Our own addition, had from a video media stream by QueryInterface: the samples whose surface
// the caller will lock, so that their pictures are decoded on a second thread while it works on
// the ones before. The samples are counted from 0 as the updates after the stream was opened (or
// seeked) give them; a lock of a sample left out of the plan still gives its picture where the
// decoding has not passed it yet, and fails with E_UNEXPECTED where it has. Where only decoding
// gives a sample's times the plan changes nothing.
struct IVideoLockPlan : IUnknown {
    // indices ascending; the plan holds until the stream is seeked or another is set.
    virtual HRESULT SetLockedSamples(const uint32_t* indices, uint32_t count) = 0;

protected:
    ~IVideoLockPlan() = default;
};

struct IAudioData : IUnknown {
    // The buffer stays the caller's; samples fill it.
    virtual HRESULT SetBuffer(uint32_t size, uint8_t* data, uint32_t flags) = 0;
    virtual HRESULT GetInfo(uint32_t* size, uint8_t** data, uint32_t* actual) = 0;
    // PCM of 8 or 16 bits in one or two channels.
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;

protected:
    ~IAudioData() = default;
};

struct IAudioMediaStream : IMediaStream {
    // The decoded PCM's format: never 0 bits or 0 channels.
    virtual HRESULT GetFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT CreateSample(IAudioData* data, uint32_t flags, IStreamSample** sample) = 0;

protected:
    ~IAudioMediaStream() = default;
};

struct IAMMultiMediaStream : IUnknown {
    virtual HRESULT Initialize(STREAM_TYPE type, uint32_t flags, IGraphBuilder* graph) = 0;
    // The primary video (drawn with the DirectDraw object given, or one of the stream's own)
    // or the primary audio stream.
    virtual HRESULT AddMediaStream(IUnknown* directDraw, const GUID* purpose, uint32_t flags,
                                   IMediaStream** stream) = 0;
    // S_OK, VFW_E_FILE_UNREADABLE or VFW_E_CANNOT_RENDER (also when none of the streams asked
    // for is in the clip; GetMediaStream then refuses the missing one).
    virtual HRESULT OpenFile(const char* path, uint32_t flags) = 0;
    virtual HRESULT GetFilterGraph(IGraphBuilder** graph) = 0;
    virtual HRESULT GetMediaStream(const GUID& purpose, IMediaStream** stream) = 0;
    virtual HRESULT GetInformation(uint32_t* flags, STREAM_TYPE* type) = 0;
    // Every stream starts again at the first sample that ends after t.
    virtual HRESULT Seek(REFERENCE_TIME t) = 0;
    virtual HRESULT SetState(STREAM_STATE state) = 0;

protected:
    ~IAMMultiMediaStream() = default;
};

// Releases what p holds, if anything, and clears it.
template <class T> void SafeRelease(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

// The stream of that purpose as the interface iid names; null when the stream or the interface
// is not there.
template <class Interface>
Interface* GetStreamInterface(IAMMultiMediaStream* stream, const GUID& purpose, const GUID& iid)
{
    IMediaStream* media = nullptr;
    if (FAILED(stream->GetMediaStream(purpose, &media)) || !media) return nullptr;
    void* object = nullptr;
    const HRESULT hr = media->QueryInterface(iid, &object);
    media->Release();
    return SUCCEEDED(hr) ? static_cast<Interface*>(object) : nullptr;
}

// CoCreateInstance of the multimedia stream and the audio data classes.
HRESULT CreateMultiMediaStream(IAMMultiMediaStream** stream);
HRESULT CreateAudioData(IAudioData** data);
