// What a multimedia stream reads (internal to platform/dshow): a clip's primary video as
// pictures and its primary audio as pieces of PCM with the time of their first byte, from the
// clip itself or from a test's script. A feed reads from the start; a seek opens new ones.
#pragma once

#include "platform/dshow/dshow.h"

#include <memory>
#include <string>
#include <vector>

namespace dshow
{

// A picture's coded form, taken from a feed's decoding cursor to be decoded apart from it.
class CodedPicture
{
public:
    virtual ~CodedPicture() = default;
};

// A decoder of a feed's pictures of its own, for another thread, where every picture stands
// alone (a key frame decodes the same whichever decoder decodes it).
class ApartDecoder
{
public:
    virtual ~ApartDecoder() = default;
    // The picture into dst, width × height B, G, R rows top-down at pitch: S_OK; S_FALSE when the
    // coded picture gives none by itself (the feed's cursor then resumes behind it); or the
    // failure that Next would give.
    virtual HRESULT Decode(const CodedPicture& coded, uint8_t* dst, int32_t pitch) = 0;
};

class VideoFeed
{
public:
    virtual ~VideoFeed() = default;
    // The next picture, width × height B, G, R rows top-down at pitch: S_OK, S_FALSE after the
    // last one, or a failure.
    virtual HRESULT Next(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start,
                         REFERENCE_TIME* end) = 0;
    // The next picture's times without its pixels, on a cursor apart from Next's, as Next would
    // give them; E_NOTIMPL when only decoding tells them.
    virtual HRESULT NextTimes(REFERENCE_TIME*, REFERENCE_TIME*) { return E_NOTIMPL; }
    // Passes over Next's next picture without its pixels; E_NOTIMPL when only Next can.
    virtual HRESULT Skip() { return E_NOTIMPL; }
    // Where every picture stands alone: a decoder of the feed's pictures of its own; null
    // otherwise (then only Next decodes them).
    virtual std::unique_ptr<ApartDecoder> NewApartDecoder() { return nullptr; }
    // Passes over Next's next picture as Skip does, handing out its coded form for an apart
    // decoder: S_OK, S_FALSE after the last one, or a failure; E_NOTIMPL without apart decoders.
    virtual HRESULT NextCoded(std::unique_ptr<CodedPicture>*) { return E_NOTIMPL; }
    // After `coded` gave no picture by itself: Next's cursor goes on just behind it, as if Next
    // had met it there (Next then gives the picture that coded picture's would have been).
    virtual HRESULT ResumeAfter(const CodedPicture&) { return E_NOTIMPL; }
};

struct AudioPiece {
    REFERENCE_TIME start = 0; // of the first byte
    std::vector<uint8_t> bytes;
};

class AudioFeed
{
public:
    virtual ~AudioFeed() = default;
    // The next piece (never empty): S_OK, S_FALSE after the last one, or a failure.
    virtual HRESULT Next(AudioPiece* piece) = 0;
};

// The test's injected behaviour of one stream's samples.
struct SampleFailures {
    int busyTimes = 0; // updates answering MS_E_BUSY before the first real one
    int failAt = -1;   // the update (counted from 0) that fails with E_FAIL
};

// A clip as a multimedia stream sees it.
class StreamSource
{
public:
    virtual ~StreamSource() = default;
    // S_OK, VFW_E_FILE_UNREADABLE or VFW_E_CANNOT_RENDER; the graph is built from the clip.
    virtual HRESULT Open(const std::string& path, IGraphBuilder** graph) = 0;
    virtual bool HasVideo() const = 0;
    virtual bool HasAudio() const = 0;
    virtual void PictureSize(int32_t* width, int32_t* height) const = 0;
    virtual WAVEFORMATEX AudioFormat() const = 0; // PCM
    virtual bool CanSeek() const { return true; }
    virtual std::unique_ptr<VideoFeed> OpenVideo() = 0;
    virtual std::unique_ptr<AudioFeed> OpenAudio() = 0;
    SampleFailures videoFailures, audioFailures;
};

std::unique_ptr<StreamSource> MakeClipSource();
// The test's scripted source when one is set (dshow_test_hooks.h), else null.
std::unique_ptr<StreamSource> MakeScriptedSource();
// Whether DirectDraw objects can be made now (a test may refuse them).
bool DirectDrawRefused();
// Whether an audio data object refuses the next format it is given (a test's count).
bool AudioFormatRefused();

} // namespace dshow
