// Multimedia streams, their samples, audio data objects and DirectDraw surfaces over the feeds
// of a clip (see mmstream.h for the sample rules).
#include "platform/dshow/mmstream.h"

#include "platform/dshow/graph_objects.h"
#include "platform/dshow/mmstream_ahead.h"
#include "platform/dshow/mmstream_feeds.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace dshow
{
namespace
{

template <class Interface> HRESULT Refuse(void** object)
{
    *object = nullptr;
    return E_NOINTERFACE;
}

struct Reader;

// DirectDraw -------------------------------------------------------------------------------

class Surface final : public Object<IDirectDrawSurface>
{
public:
    // Rows are packed without padding, three bytes a pixel: a width of 5 gives a pitch of 15. The
    // pixels start out zeroed. The allocation can throw std::bad_alloc, which CreateSurface
    // catches.
    Surface(uint32_t width, uint32_t height)
        : m_width(width), m_height(height), m_pitch(int32_t(width * 3)),
          m_pixels(size_t(width) * 3 * height, 0)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) return Give(static_cast<IUnknown*>(this), object);
        return Refuse<IUnknown>(object);
    }
    HRESULT Lock(const RECT*, DDSURFACEDESC* desc, uint32_t) override;
    HRESULT Unlock(const void*) override { return S_OK; }

    DDSURFACEDESC Describe() const
    {
        DDSURFACEDESC d;
        d.dwWidth = m_width;
        d.dwHeight = m_height;
        d.lPitch = m_pitch;
        d.dwRGBBitCount = 24;
        d.dwRBitMask = 0xFF0000;
        d.dwGBitMask = 0xFF00;
        d.dwBBitMask = 0xFF;
        return d;
    }
    uint8_t* Pixels() { return m_pixels.data(); }
    // The reader whose latest sample's pixels the next lock decodes; none when they are here.
    void Defer(const std::shared_ptr<Reader>& reader) { m_pending = reader; }

private:
    ~Surface() override = default;
    uint32_t m_width, m_height;
    int32_t m_pitch;
    std::vector<uint8_t> m_pixels;
    // Weak, so that a surface does not keep a reader alive; once the reader is gone, a lock gives
    // the pixels already here.
    std::weak_ptr<Reader> m_pending;
};

class DirectDraw final : public Object<IDirectDraw>
{
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) return Give(static_cast<IUnknown*>(this), object);
        return Refuse<IUnknown>(object);
    }
    HRESULT SetCooperativeLevel(void*, uint32_t) override { return S_OK; }
    HRESULT CreateSurface(const DDSURFACEDESC* desc, IDirectDrawSurface** surface) override
    {
        if (!desc || !surface) return E_POINTER;
        *surface = nullptr;
        // Accepts the one layout Surface has, 24 bits with these masks. The size limit keeps the
        // sums in range: the pitch is at most 16384 * 3 = 49152 and the buffer 49152 * 16384 =
        // 805306368 bytes.
        if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > 16384 ||
            desc->dwHeight > 16384 || desc->dwRGBBitCount != 24 || desc->dwRBitMask != 0xFF0000 ||
            desc->dwGBitMask != 0xFF00 || desc->dwBBitMask != 0xFF)
            return E_INVALIDARG;
        try {
            *surface = new Surface(desc->dwWidth, desc->dwHeight);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ~DirectDraw() override = default;
};

// The reading state of one multimedia stream, shared by its media streams and their samples:
// one cursor per stream.
struct Reader {
    static constexpr size_t kNone = ~size_t(0);
    std::unique_ptr<StreamSource> source;
    bool opened = false;
    REFERENCE_TIME seekTo = 0; // samples ending at or before it are passed over
    std::unique_ptr<VideoFeed> video;
    bool videoOpened = false;
    int videoUpdates = 0;
    // Where the container's times stand for the decoder's, updates list them and a lock of the
    // surface decodes its picture: a pass that only wants the times decodes nothing.
    enum class VideoTimes { Unknown, Listed, Decoded } videoTimes = VideoTimes::Unknown;
    // Pictures counted from the feed's first: the latest listed sample's, and how many the
    // decoding has passed.
    size_t listed = 0, wanted = 0, decoded = 0;
    bool decodedAll = false;
    // The samples the caller will lock, counted from the first given (that picture's number);
    // their pictures are decoded ahead from the first update on.
    std::vector<uint32_t> plan;
    size_t firstGiven = kNone;
    // Set by the first try whatever comes of it, so that a plan is tried once and not on every
    // update.
    bool aheadTried = false;
    std::unique_ptr<DecodeAhead> ahead; // works on video's decoding: goes before it
    std::unique_ptr<AudioFeed> audio;
    bool audioOpened = false;
    int audioUpdates = 0;
    std::optional<AudioPiece> piece; // the audio piece being read
    // Bytes of the piece already given or passed over. Stays a whole number of frames, since
    // pieces and requests are both cut to whole frames.
    size_t pieceOffset = 0;

    ~Reader() { ahead.reset(); }

    // Seeking is lazy: the feeds are dropped, and the next read opens new ones and passes over
    // what lies before t. The plan goes too, so it has to be set again after every seek. The
    // update counts stay, so failAt runs on across seeks.
    void Rewind(REFERENCE_TIME t)
    {
        seekTo = t;
        // Has to come before video.reset(), since ahead works on that feed.
        ahead.reset();
        plan.clear();
        firstGiven = kNone;
        aheadTried = false;
        video.reset();
        audio.reset();
        videoOpened = audioOpened = false;
        videoTimes = VideoTimes::Unknown;
        listed = wanted = decoded = 0;
        decodedAll = false;
        piece.reset();
        pieceOffset = 0;
    }

    // Busy answers and failures the test asked for, before a real update.
    static HRESULT Injected(SampleFailures& f, int& updates)
    {
        // Busy answers are not counted as updates. With busyTimes 2 and failAt 1, the calls give
        // busy, busy, S_OK, E_FAIL, and S_OK from there on.
        if (f.busyTimes > 0) {
            --f.busyTimes;
            return MS_E_BUSY;
        }
        return updates++ == f.failAt ? E_FAIL : S_OK;
    }

    // The next sample's times, and its pixels at dst unless *deferred (then FillPixels gives
    // them).
    HRESULT ReadPicture(uint8_t* dst, int32_t pitch, REFERENCE_TIME* start, REFERENCE_TIME* end,
                        bool* deferred)
    {
        if (const HRESULT hr = Injected(source->videoFailures, videoUpdates); hr != S_OK) return hr;
        if (!videoOpened) {
            // Marked before the attempt, so a feed that can't be opened is not tried again: later
            // updates give E_FAIL until a seek.
            videoOpened = true;
            video = source->OpenVideo();
        }
        if (!video) return E_FAIL;
        // Goes on until a sample ends after seekTo. With pictures of 400000 units and seekTo
        // 500000, picture 0 ends at 400000 and is passed over; picture 1 ends at 800000 and is
        // given, so wanted and firstGiven become 1 and listed 2.
        for (;;) {
            HRESULT hr;
            if (videoTimes == VideoTimes::Decoded) {
                hr = video->Next(dst, pitch, start, end);
            } else {
                hr = video->NextTimes(start, end);
                // A feed that can't list times shows it on the first call. From then on Next gives
                // times and pixels together, and no lock has anything left to decode.
                if (hr == E_NOTIMPL && videoTimes == VideoTimes::Unknown) {
                    videoTimes = VideoTimes::Decoded;
                    continue;
                }
                videoTimes = VideoTimes::Listed;
            }
            if (hr == S_FALSE) return MS_S_ENDOFSTREAM;
            if (FAILED(hr)) return hr;
            // Passed-over pictures are counted too: the decoder meets them as well, and both have
            // to number the pictures alike.
            const size_t index = listed++;
            if (*end <= seekTo) continue;
            *deferred = videoTimes == VideoTimes::Listed;
            wanted = index;
            if (firstGiven == kNone) firstGiven = index;
            if (*deferred) StartAhead(pitch);
            return S_OK;
        }
    }

    void StartAhead(int32_t pitch)
    {
        if (plan.empty() || aheadTried) return;
        aheadTried = true;
        int32_t width = 0, rows = 0;
        source->PictureSize(&width, &rows);
        std::vector<size_t> pictures;
        try {
            // The plan counts from the first picture given, the feed from its own first: with
            // firstGiven 1, a plan of 0, 2, 5 asks for pictures 1, 3 and 6.
            for (const uint32_t i : plan) pictures.push_back(firstGiven + i);
        } catch (const std::bad_alloc&) {
            return;
        }
        // From here until Stop the feed's decoding belongs to ahead, beginning at picture number
        // decoded; ReadPicture goes on taking times from the same feed.
        ahead = DecodeAhead::Start(video.get(), decoded, std::move(pictures), pitch, rows);
    }

    // Decodes the latest listed sample's picture: the decoder's pictures are the listed ones,
    // one for one, so those before it are passed over without their pixels.
    HRESULT FillPixels(std::vector<uint8_t>* pixels, int32_t pitch)
    {
        uint8_t* dst = pixels->data();
        if (ahead) {
            if (ahead->Planned(wanted)) {
                const HRESULT hr = ahead->Take(wanted, pixels);
                // S_FALSE from Take marks the end of the pictures; for the lock it is still a
                // success.
                decodedAll = hr == S_FALSE;
                return FAILED(hr) ? hr : S_OK;
            }
            // Off the plan: the decoding is ours again, if it has not gone past the picture.
            decoded = ahead->Stop();
            ahead.reset();
            // Decoding only runs forward. If Stop returned 4 and picture 2 is wanted, it can't be
            // had any more; if it returned 1, the loop below skips picture 1 and decodes picture
            // 2. aheadTried stays set, so locks decode for themselves until a new plan or a seek.
            if (decoded > wanted) return E_UNEXPECTED;
        }
        // With decoded 3 and wanted 5, pictures 3 and 4 are skipped and 5 is decoded, which leaves
        // decoded at 6. A second fill for the same picture then finds nothing to do and keeps the
        // pixels.
        while (!decodedAll && decoded <= wanted) {
            REFERENCE_TIME start = 0, end = 0;
            // E_NOTIMPL serves twice: as the mark for the wanted picture and as the answer of a
            // feed that can't skip. Either way Next decodes into dst, where an unwanted picture is
            // overwritten by the following one.
            HRESULT hr = decoded < wanted ? video->Skip() : E_NOTIMPL;
            if (hr == E_NOTIMPL) hr = video->Next(dst, pitch, &start, &end);
            if (FAILED(hr)) return hr;
            // A decoder that ends before the listed times do is no error: the lock succeeds with
            // what the buffer holds by then.
            if (hr == S_FALSE)
                decodedAll = true;
            else
                ++decoded;
        }
        return S_OK;
    }

    // Fills the buffer from the cursor: the bytes' start and end times, and how many.
    HRESULT ReadAudio(uint8_t* dst, uint32_t size, uint32_t* actual, REFERENCE_TIME* start,
                      REFERENCE_TIME* end)
    {
        if (const HRESULT hr = Injected(source->audioFailures, audioUpdates); hr != S_OK) return hr;
        if (!audioOpened) {
            audioOpened = true;
            audio = source->OpenAudio();
        }
        if (!audio) return E_FAIL;
        const WAVEFORMATEX f = source->AudioFormat();
        const int64_t rate = f.nAvgBytesPerSec;
        const uint32_t frame = std::max<uint32_t>(f.nBlockAlign, 1);
        // Only whole frames are given: 1001 bytes with a block of 4 become 1000.
        size -= size % frame;
        *actual = 0;
        // A piece outlives the call when the buffer fills first. With buffers of 4096 and a piece
        // of 10000 bytes, two calls take 4096 each; the third takes the remaining 1808 and then
        // 2288 from the next piece.
        while (*actual < size) {
            if (!piece) {
                AudioPiece next;
                const HRESULT hr = audio->Next(&next);
                if (FAILED(hr)) return hr;
                // An end part way through a buffer still gives S_OK with the bytes so far; a call
                // that gets no bytes at all reports the end.
                if (hr == S_FALSE) break;
                // A broken frame at the end of a piece is dropped, or the bytes of the next piece
                // would follow it out of step.
                next.bytes.resize(next.bytes.size() - next.bytes.size() % frame);
                if (next.bytes.empty()) continue;
                piece = std::move(next);
                pieceOffset = 0;
                // A seek passes over the bytes before its time.
                const REFERENCE_TIME pieceEnd =
                    piece->start + REFERENCE_TIME(piece->bytes.size()) * 10000000 / rate;
                if (pieceEnd <= seekTo) {
                    piece.reset();
                    continue;
                }
                // Rounds down to a whole frame, so the sound starts at the seek time or less than
                // a frame before it. At 176400 bytes a second with blocks of 4, 12345 units into
                // the piece is byte 217, cut to 216. As the piece ends after seekTo, the offset
                // stays inside it.
                if (piece->start < seekTo)
                    pieceOffset = size_t((seekTo - piece->start) * rate / 10000000) / frame * frame;
            }
            const size_t n = std::min<size_t>(size - *actual, piece->bytes.size() - pieceOffset);
            std::memcpy(dst + *actual, piece->bytes.data() + pieceOffset, n);
            // Only the first bytes copied set the start, while the end moves with each copy. At
            // 176400 bytes a second, 17640 bytes from a piece that starts at 0 give the times 0
            // and 1000000.
            if (*actual == 0) *start = piece->start + REFERENCE_TIME(pieceOffset) * 10000000 / rate;
            *actual += uint32_t(n);
            pieceOffset += n;
            *end = piece->start + REFERENCE_TIME(pieceOffset) * 10000000 / rate;
            if (pieceOffset == piece->bytes.size()) piece.reset();
        }
        if (*actual == 0) return MS_S_ENDOFSTREAM;
        // The divisions round down, so a very short run could end where it starts; a sample lasts
        // at least one unit.
        if (*end <= *start) *end = *start + 1;
        return S_OK;
    }
};

HRESULT Surface::Lock(const RECT*, DDSURFACEDESC* desc, uint32_t)
{
    if (!desc) return E_POINTER;
    // Pixels are decoded here and not in Update when only the times were listed. The mark is
    // cleared before decoding, so a failed fill is reported once and not tried again by the next
    // lock.
    if (const std::shared_ptr<Reader> reader = m_pending.lock()) {
        m_pending.reset();
        if (const HRESULT hr = reader->FillPixels(&m_pixels, m_pitch); FAILED(hr)) return hr;
    }
    *desc = Describe();
    desc->lpSurface = m_pixels.data();
    return S_OK;
}

// Samples ----------------------------------------------------------------------------------

class SampleBase : public Object<IStreamSample>
{
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) return Give(static_cast<IUnknown*>(this), object);
        return Refuse<IUnknown>(object);
    }
    HRESULT GetSampleTimes(REFERENCE_TIME* start, REFERENCE_TIME* end,
                           REFERENCE_TIME* current) override
    {
        if (start) *start = m_start;
        if (end) *end = m_end;
        if (current) *current = m_start;
        return S_OK;
    }

protected:
    explicit SampleBase(std::shared_ptr<Reader> reader) : m_reader(std::move(reader)) {}
    std::shared_ptr<Reader> m_reader;
    REFERENCE_TIME m_start = 0, m_end = 0;
};

class VideoSample final : public SampleBase
{
public:
    VideoSample(std::shared_ptr<Reader> reader, Surface* surface)
        : SampleBase(std::move(reader)), m_surface(surface)
    {
        surface->AddRef();
    }
    // Does its work before it returns and does not look at the flags. Anything but S_OK, the end
    // of the stream included, leaves the times and the surface's mark as the last good update set
    // them.
    HRESULT Update(uint32_t) override
    {
        const DDSURFACEDESC d = m_surface->Describe();
        REFERENCE_TIME start = 0, end = 0;
        bool deferred = false;
        const HRESULT hr =
            m_reader->ReadPicture(m_surface->Pixels(), d.lPitch, &start, &end, &deferred);
        if (hr == S_OK) {
            m_start = start;
            m_end = end;
            // When the pixels are already written the mark is cleared, or a lock would decode for
            // a sample that needs nothing.
            m_surface->Defer(deferred ? m_reader : nullptr);
        }
        return hr;
    }

private:
    Ref<Surface> m_surface;
};

class AudioData final : public Object<IAudioData>
{
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) return Give(static_cast<IUnknown*>(this), object);
        return Refuse<IUnknown>(object);
    }
    // Keeps the caller's pointer and copies nothing: the memory has to last as long as samples are
    // updated into it, and this object never frees it.
    HRESULT SetBuffer(uint32_t size, uint8_t* data, uint32_t) override
    {
        if (!data || size == 0) return E_INVALIDARG;
        m_data = data;
        m_size = size;
        m_actual = 0;
        return S_OK;
    }
    HRESULT GetInfo(uint32_t* size, uint8_t** data, uint32_t* actual) override
    {
        if (size) *size = m_size;
        if (data) *data = m_data;
        if (actual) *actual = m_actual;
        return S_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX* f) override
    {
        if (!f) return E_POINTER;
        if (AudioFormatRefused()) return E_FAIL;
        if (f->wFormatTag != WAVE_FORMAT_PCM ||
            (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) ||
            (f->nChannels != 1 && f->nChannels != 2) || f->nSamplesPerSec == 0)
            return E_INVALIDARG;
        m_format = *f;
        return S_OK;
    }
    uint8_t* data() const { return m_data; }
    uint32_t size() const { return m_size; }
    void setActual(uint32_t n) { m_actual = n; }

private:
    ~AudioData() override = default;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0, m_actual = 0;
    WAVEFORMATEX m_format{};
};

class AudioSample final : public SampleBase
{
public:
    AudioSample(std::shared_ptr<Reader> reader, AudioData* data)
        : SampleBase(std::move(reader)), m_data(data)
    {
        data->AddRef();
    }
    HRESULT Update(uint32_t) override
    {
        if (!m_data->data()) return E_FAIL;
        uint32_t actual = 0;
        REFERENCE_TIME start = 0, end = 0;
        const HRESULT hr =
            m_reader->ReadAudio(m_data->data(), m_data->size(), &actual, &start, &end);
        // Set to 0 at the end and on failures as well, so that GetInfo does not go on reporting
        // the previous update's bytes.
        m_data->setActual(hr == S_OK ? actual : 0);
        if (hr == S_OK) {
            m_start = start;
            m_end = end;
        }
        return hr;
    }

private:
    Ref<AudioData> m_data;
};

// Media streams ----------------------------------------------------------------------------

class LockPlan final : public Object<IVideoLockPlan>
{
public:
    explicit LockPlan(std::shared_ptr<Reader> reader) : m_reader(std::move(reader)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IVideoLockPlan)
            return Give(static_cast<IVideoLockPlan*>(this), object);
        return Refuse<IUnknown>(object);
    }
    HRESULT SetLockedSamples(const uint32_t* indices, uint32_t count) override
    {
        if (!indices && count) return E_POINTER;
        // Strictly ascending, as decoding only runs forward: 0, 2, 5 passes, while 2, 2 and 3, 1
        // are refused.
        for (uint32_t i = 1; i < count; ++i)
            if (indices[i] <= indices[i - 1]) return E_INVALIDARG;
        Reader& r = *m_reader;
        try {
            // Copied first: if this throws, the reader still has its old plan and the decoding
            // that goes with it.
            std::vector<uint32_t> plan(indices, indices + count);
            // A new plan takes over the decoding from where the last one left it.
            if (r.ahead) r.decoded = r.ahead->Stop();
            r.ahead.reset();
            r.plan = std::move(plan);
            // Lets the next update that lists times start decoding ahead again. firstGiven stays,
            // so the new indices still count from the first sample given and not from this call.
            r.aheadTried = false;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ~LockPlan() override = default;
    std::shared_ptr<Reader> m_reader;
};

class VideoStream final : public Object<IDirectDrawMediaStream>
{
public:
    explicit VideoStream(std::shared_ptr<Reader> reader) : m_reader(std::move(reader)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectDrawMediaStream)
            return Give(static_cast<IDirectDrawMediaStream*>(this), object);
        if (iid == IID_IVideoLockPlan) {
            *object = static_cast<IVideoLockPlan*>(new (std::nothrow) LockPlan(m_reader));
            return *object ? S_OK : E_OUTOFMEMORY;
        }
        return Refuse<IUnknown>(object);
    }
    HRESULT GetFormat(DDSURFACEDESC* format) override
    {
        if (!format) return E_POINTER;
        if (!m_reader->opened) return E_FAIL;
        int32_t w = 0, h = 0;
        m_reader->source->PictureSize(&w, &h);
        *format = DDSURFACEDESC{};
        format->dwWidth = uint32_t(w);
        format->dwHeight = uint32_t(h);
        format->dwRGBBitCount = 24;
        format->dwRBitMask = 0xFF0000;
        format->dwGBitMask = 0xFF00;
        format->dwBBitMask = 0xFF;
        format->lPitch = w * 3;
        return S_OK;
    }
    HRESULT CreateSample(IDirectDrawSurface* surface, const RECT*, uint32_t,
                         IStreamSample** sample) override
    {
        if (!surface || !sample) return E_POINTER;
        *sample = nullptr;
        // Only our own surfaces, of the picture's size.
        auto* s = dynamic_cast<Surface*>(surface);
        int32_t w = 0, h = 0;
        if (m_reader->opened) m_reader->source->PictureSize(&w, &h);
        // Pictures are written straight into the surface's own pixels, so its size has to match
        // exactly, and a surface of another class has no such pixels to offer.
        if (!s || s->Describe().dwWidth != uint32_t(w) || s->Describe().dwHeight != uint32_t(h))
            return E_INVALIDARG;
        *sample = new (std::nothrow) VideoSample(m_reader, s);
        return *sample ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~VideoStream() override = default;
    std::shared_ptr<Reader> m_reader;
};

class AudioStream final : public Object<IAudioMediaStream>
{
public:
    explicit AudioStream(std::shared_ptr<Reader> reader) : m_reader(std::move(reader)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IAudioMediaStream)
            return Give(static_cast<IAudioMediaStream*>(this), object);
        return Refuse<IUnknown>(object);
    }
    HRESULT GetFormat(WAVEFORMATEX* format) override
    {
        if (!format) return E_POINTER;
        if (!m_reader->opened) return E_FAIL;
        *format = m_reader->source->AudioFormat();
        return S_OK;
    }
    HRESULT CreateSample(IAudioData* data, uint32_t, IStreamSample** sample) override
    {
        if (!data || !sample) return E_POINTER;
        *sample = nullptr;
        auto* d = dynamic_cast<AudioData*>(data);
        if (!d) return E_INVALIDARG;
        *sample = new (std::nothrow) AudioSample(m_reader, d);
        return *sample ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~AudioStream() override = default;
    std::shared_ptr<Reader> m_reader;
};

// The way into a clip. The order of calls is Initialize, AddMediaStream for each purpose wanted,
// OpenFile, then GetMediaStream; AddMediaStream and OpenFile give E_FAIL before Initialize and
// once a file is open. The streams and samples made from it share m_reader, so they read on from
// common cursors.
class MultiMediaStream final : public Object<IAMMultiMediaStream>
{
public:
    MultiMediaStream() : m_reader(std::make_shared<Reader>()) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) return Give(static_cast<IUnknown*>(this), object);
        return Refuse<IUnknown>(object);
    }
    HRESULT Initialize(STREAM_TYPE type, uint32_t, IGraphBuilder*) override
    {
        if (type != STREAMTYPE_READ) return E_INVALIDARG;
        m_initialized = true;
        return S_OK;
    }
    HRESULT AddMediaStream(IUnknown*, const GUID* purpose, uint32_t, IMediaStream** stream) override
    {
        if (!purpose) return E_POINTER;
        // Stays null on success as well: this call only notes the wish, and the stream itself
        // comes from GetMediaStream once a file is open.
        if (stream) *stream = nullptr;
        if (!m_initialized || m_reader->opened) return E_FAIL;
        if (*purpose == MSPID_PrimaryVideo)
            m_wantVideo = true;
        else if (*purpose == MSPID_PrimaryAudio)
            m_wantAudio = true;
        else
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT OpenFile(const char* path, uint32_t) override
    {
        if (!path) return E_POINTER;
        if (!m_initialized || m_reader->opened) return E_FAIL;
        std::unique_ptr<StreamSource> source = MakeScriptedSource();
        if (!source) source = MakeClipSource();
        if (!source) return E_OUTOFMEMORY;
        IGraphBuilder* graph = nullptr;
        // The reader is untouched until the clip has been accepted, so OpenFile can be called
        // again after a failure.
        if (const HRESULT hr = source->Open(path, &graph); FAILED(hr)) return hr;
        m_graph = Ref<IGraphBuilder>(graph);
        // A stream asked for that the clip lacks is not there; a clip with none of them fails.
        if (!(m_wantVideo && source->HasVideo()) && !(m_wantAudio && source->HasAudio())) {
            m_graph = Ref<IGraphBuilder>();
            return VFW_E_CANNOT_RENDER;
        }
        // With video and audio asked for, a clip that only has sound gets here too; GetMediaStream
        // then refuses the video purpose with E_INVALIDARG. opened is set after source, since the
        // other methods take it as proof that source is there.
        m_reader->source = std::move(source);
        m_reader->opened = true;
        return S_OK;
    }
    HRESULT GetFilterGraph(IGraphBuilder** graph) override
    {
        if (!graph) return E_POINTER;
        *graph = m_graph.share();
        return *graph ? S_OK : E_FAIL;
    }
    HRESULT GetMediaStream(const GUID& purpose, IMediaStream** stream) override
    {
        if (!stream) return E_POINTER;
        *stream = nullptr;
        if (!m_reader->opened) return E_FAIL;
        if (purpose == MSPID_PrimaryVideo && m_wantVideo && m_reader->source->HasVideo())
            *stream = new (std::nothrow) VideoStream(m_reader);
        else if (purpose == MSPID_PrimaryAudio && m_wantAudio && m_reader->source->HasAudio())
            *stream = new (std::nothrow) AudioStream(m_reader);
        else
            return E_INVALIDARG;
        return *stream ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetInformation(uint32_t* flags, STREAM_TYPE* type) override
    {
        if (flags) *flags = m_reader->opened && m_reader->source->CanSeek() ? MMSSF_SUPPORTSEEK : 0;
        if (type) *type = STREAMTYPE_READ;
        return S_OK;
    }
    HRESULT Seek(REFERENCE_TIME t) override
    {
        if (!m_reader->opened || !m_reader->source->CanSeek()) return E_FAIL;
        // Moves video and audio together; a negative time counts as 0.
        m_reader->Rewind(std::max<REFERENCE_TIME>(t, 0));
        return S_OK;
    }
    // Nothing has to be started or stopped: samples are read when their Update is called, whatever
    // state was asked for.
    HRESULT SetState(STREAM_STATE) override { return m_reader->opened ? S_OK : E_FAIL; }

private:
    ~MultiMediaStream() override = default;
    std::shared_ptr<Reader> m_reader;
    Ref<IGraphBuilder> m_graph;
    bool m_initialized = false, m_wantVideo = false, m_wantAudio = false;
};

} // namespace
} // namespace dshow

HRESULT DirectDrawCreate(const GUID*, IDirectDraw** directDraw, IUnknown* outer)
{
    if (!directDraw) return E_POINTER;
    *directDraw = nullptr;
    if (outer) return E_INVALIDARG;
    if (dshow::DirectDrawRefused()) return E_FAIL;
    *directDraw = new (std::nothrow) dshow::DirectDraw;
    return *directDraw ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateMultiMediaStream(IAMMultiMediaStream** stream)
{
    if (!stream) return E_POINTER;
    *stream = new (std::nothrow) dshow::MultiMediaStream;
    return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateAudioData(IAudioData** data)
{
    // Made without a buffer: GetInfo gives null and 0, and a sample's Update gives E_FAIL, until
    // SetBuffer is called.
    if (!data) return E_POINTER;
    *data = new (std::nothrow) dshow::AudioData;
    return *data ? S_OK : E_OUTOFMEMORY;
}
