/*
 * Implements the objects of a filter graph in COM style: pins, filters, the graph that owns them
 * and the small objects through which a caller plays it. CoCreateInstance makes a graph;
 * RenderFile has Build fill it and then creates a Playback from the streams Build recorded.
 * Position, control, event and video calls arrive through separate objects that QueryInterface
 * makes on request, which hold the graph and look up its current playback at each call. The graph
 * holds its filters and they hold their pins, but connected pins also hold each other, so Clear
 * has to cut those links.
 */
#include "platform/dshow/graph_objects.h"

#include "platform/dshow/dshow_install.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace dshow
{

std::atomic<int> g_liveObjects{0};
std::atomic<bool> g_renderWithoutPlayback{false};

namespace
{

// A snapshot of references, handed out one by one.
template <class Interface, class Item> class Enumerator final : public Object<Interface>
{
public:
    Enumerator(std::vector<Ref<Item>> items, const GUID& iid, int nullAt = -1)
        : m_items(std::move(items)), m_iid(iid), m_nullAt(nullAt)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == m_iid)
            return this->Give(static_cast<Interface*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Next(uint32_t count, Item** out, uint32_t* fetched) override
    {
        // Without fetched, a caller asking for several could not tell how many slots were filled;
        // for a single one the result code says it.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        uint32_t n = 0;
        // The cursor stays where this call ends. With three items and count 2, the first call
        // gives two and S_OK, the second gives one and S_FALSE; slots past n are not written. A
        // null handed out at m_nullAt still counts as fetched.
        for (; n < count && m_next < m_items.size(); ++n, ++m_next)
            out[n] = int(m_next) == m_nullAt ? nullptr : m_items[m_next].share();
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }

private:
    std::vector<Ref<Item>> m_items;
    GUID m_iid;
    int m_nullAt;
    size_t m_next = 0;
};

class MediaPosition final : public Object<IMediaPosition>
{
public:
    // Ref adopts a pointer without counting it, so the reference is taken here; it keeps the graph
    // alive while this object is held.
    explicit MediaPosition(FilterGraph* graph) : m_graph(graph) { graph->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMediaPosition)
            return Give(static_cast<IMediaPosition*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT get_Duration(double* seconds) override
    {
        if (!seconds) return E_POINTER;
        // The length comes from the graph and not from the playback, so it can be had from a graph
        // that only has filters.
        return m_graph->Duration(seconds);
    }
    HRESULT get_CurrentPosition(double* seconds) override
    {
        if (!seconds) return E_POINTER;
        Playback* p = m_graph->playback();
        if (!p) return E_UNEXPECTED;
        *seconds = p->Position();
        return S_OK;
    }
    HRESULT put_CurrentPosition(double seconds) override
    {
        Playback* p = m_graph->playback();
        if (!p) return E_UNEXPECTED;
        p->Seek(seconds);
        return S_OK;
    }
    HRESULT put_StopTime(double seconds) override
    {
        Playback* p = m_graph->playback();
        if (!p) return E_UNEXPECTED;
        p->SetStopTime(seconds);
        return S_OK;
    }

private:
    Ref<FilterGraph> m_graph;
};

// The graph's playback interfaces: each a small object of its own that holds the graph and
// answers from its playback (E_UNEXPECTED without one).
template <class Interface> class GraphPart : public Object<Interface>
{
public:
    GraphPart(FilterGraph* graph, const GUID& iid) : m_graph(graph), m_iid(iid) { graph->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == m_iid)
            return this->Give(static_cast<Interface*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    FilterGraph* graph() const { return m_graph.get(); }
    Playback* playback() const { return m_graph->playback(); }
    // The playback, when it has video.
    Playback* video() const
    {
        Playback* p = playback();
        return p && p->HasVideo() ? p : nullptr;
    }

private:
    Ref<FilterGraph> m_graph;
    GUID m_iid;
};

class MediaControl final : public GraphPart<IMediaControl>
{
public:
    explicit MediaControl(FilterGraph* g) : GraphPart(g, IID_IMediaControl) {}
    HRESULT Run() override { return playback() ? playback()->Run() : E_UNEXPECTED; }
    HRESULT Pause() override { return playback() ? playback()->Pause() : E_UNEXPECTED; }
    HRESULT Stop() override { return playback() ? playback()->Stop() : E_UNEXPECTED; }
    HRESULT GetState(int32_t, OAFilterState* state) override
    {
        if (!state) return E_POINTER;
        *state = playback() ? playback()->State() : State_Stopped;
        return S_OK;
    }
};

class MediaEvent final : public GraphPart<IMediaEventEx>
{
public:
    explicit MediaEvent(FilterGraph* g) : GraphPart(g, IID_IMediaEventEx) {}
    // The playback is asked without the caller's wait time. With no playback the answer is
    // E_ABORT, not the E_UNEXPECTED of the control calls.
    HRESULT GetEvent(int32_t* code, LONG_PTR* p1, LONG_PTR* p2, int32_t) override
    {
        if (!code || !p1 || !p2) return E_POINTER;
        return playback() ? playback()->GetEvent(code, p1, p2) : E_ABORT;
    }
    HRESULT FreeEventParams(int32_t, LONG_PTR, LONG_PTR) override { return S_OK; }
    // Goes to the graph rather than the playback, so it also works before RenderFile, which passes
    // the window on to the playback it makes.
    HRESULT SetNotifyWindow(HWND window, UINT message, LONG_PTR instance) override
    {
        graph()->SetNotifyWindow(window, message, instance);
        return S_OK;
    }
};

class VideoWindow final : public GraphPart<IVideoWindow>
{
public:
    explicit VideoWindow(FilterGraph* g) : GraphPart(g, IID_IVideoWindow) {}
    HRESULT put_AutoShow(int32_t) override { return Answer(); }
    HRESULT put_MessageDrain(HWND) override { return Answer(); }
    HRESULT put_Owner(HWND owner) override
    {
        if (!video()) return VFW_E_NO_VIDEO;
        video()->SetOwner(owner);
        return S_OK;
    }
    HRESULT put_WindowStyle(int32_t) override { return Answer(); }
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override
    {
        return video() ? video()->SetWindowPosition(left, top, width, height) : VFW_E_NO_VIDEO;
    }
    HRESULT put_Visible(int32_t visible) override
    {
        if (!video()) return VFW_E_NO_VIDEO;
        video()->SetVisible(visible != 0);
        return S_OK;
    }
    HRESULT SetWindowForeground(int32_t) override { return Answer(); }
    // Mouse and keys reach the pane itself here: there is nothing to pass on.
    HRESULT NotifyOwnerMessage(HWND, int32_t, LONG_PTR, LONG_PTR) override { return Answer(); }

private:
    HRESULT Answer() const { return video() ? S_OK : VFW_E_NO_VIDEO; }
};

class BasicVideo final : public GraphPart<IBasicVideo>
{
public:
    explicit BasicVideo(FilterGraph* g) : GraphPart(g, IID_IBasicVideo) {}
    HRESULT GetVideoSize(int32_t* width, int32_t* height) override
    {
        if (!width || !height) return E_POINTER;
        *width = *height = 0;
        if (!video()) return VFW_E_NO_VIDEO;
        video()->VideoSize(width, height);
        return S_OK;
    }
    HRESULT GetVideoPaletteEntries(int32_t, int32_t, int32_t* retrieved, PALETTEENTRY*) override
    {
        if (!retrieved) return E_POINTER;
        *retrieved = 0;
        return video() ? E_FAIL : VFW_E_NO_VIDEO;
    }
};

// The new part's first reference is the caller's, so none is added here. The cast to Interface
// comes before the pointer turns into void*, because the caller reads it back as an Interface*.
template <class Part, class Interface> HRESULT MakePart(FilterGraph* graph, void** object)
{
    *object = static_cast<Interface*>(new (std::nothrow) Part(graph));
    return *object ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// Pins -------------------------------------------------------------------------------------

Pin::Pin(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) : m_direction(direction)
{
    if (type && !CopyMediaType(&m_type, *type)) throw std::bad_alloc();
}

Pin::~Pin()
{
    FreeMediaType(m_type);
}

HRESULT Pin::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return Give(static_cast<IPin*>(this), object);
    // The frame source is an object of its own: the reference handed out counts on it, not on the
    // pin. A pin without one falls through to E_NOINTERFACE.
    if (iid == IID_IVideoFrameSource && m_frames) {
        *object = m_frames.share();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT Pin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction) return E_POINTER;
    if (fail.direction) return E_FAIL;
    *direction = m_direction;
    return S_OK;
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt) return E_POINTER;
    // Zeroed before anything can fail, so the caller may pass mt to FreeMediaType whatever the
    // result below.
    std::memset(mt, 0, sizeof(*mt));
    if (fail.connectionType) return E_FAIL;
    // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK to know that a type was
    // given.
    if (!connected()) return S_FALSE;
    return CopyMediaType(mt, m_type) ? S_OK : E_OUTOFMEMORY;
}

HRESULT Pin::ConnectedTo(IPin** peer)
{
    // A pin marked by connectAlone has no peer and answers VFW_E_NOT_CONNECTED here, although
    // ConnectionMediaType gives its type.
    if (!peer) return E_POINTER;
    *peer = m_peer.share();
    return *peer ? S_OK : VFW_E_NOT_CONNECTED;
}

void Pin::Connect(Pin* out, Pin* in)
{
    // CopyMediaType overwrites its target without freeing it, so the input pin's old type has to
    // go first.
    FreeMediaType(in->m_type);
    if (!CopyMediaType(&in->m_type, out->m_type)) throw std::bad_alloc();
    // Each Ref below adopts one of these two references. The pins then hold each other, and the
    // cycle keeps both alive until a Disconnect breaks it.
    out->AddRef();
    in->AddRef();
    out->m_peer = Ref<Pin>(in);
    in->m_peer = Ref<Pin>(out);
}

void Pin::Disconnect()
{
    // Drops this side only; the peer's own link stays until it is cut as well. The media type is
    // kept.
    m_peer = Ref<Pin>();
    m_connectedAlone = false;
}

// Filters ----------------------------------------------------------------------------------

HRESULT Filter::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IBaseFilter)
        return Give(static_cast<IBaseFilter*>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT Filter::EnumPins(IEnumPins** pins)
{
    if (!pins) return E_POINTER;
    *pins = nullptr;
    if (fail.enumPins) return E_FAIL;
    std::vector<Ref<IPin>> items;
    for (const Ref<Pin>& p : m_pins) items.push_back(Ref<IPin>(static_cast<IPin*>(p.share())));
    *pins = new (std::nothrow) Enumerator<IEnumPins, IPin>(std::move(items), IID_IEnumPins);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT Filter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info) return E_POINTER;
    const size_t n = std::min(m_name.size(), sizeof(info->achName) - 1);
    std::memcpy(info->achName, m_name.data(), n);
    info->achName[n] = 0;
    info->pGraph = m_graph;
    // The caller gets a reference along with the info and has to release pGraph, which is null for
    // a filter outside a graph.
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

Pin* Filter::AddPin(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type)
{
    m_pins.emplace_back(new Pin(direction, type));
    return m_pins.back().get();
}

void Filter::DisconnectAll()
{
    for (const Ref<Pin>& p : m_pins) p->Disconnect();
}

void Filter::JoinGraph(IFilterGraph* graph, const char* name)
{
    // Kept as a bare pointer, since a counted one would tie graph and filter in a cycle. Clear
    // therefore passes null, so that a filter someone still holds does not point at a graph that
    // is gone. A null or empty name keeps the present one.
    m_graph = graph;
    if (name && *name) m_name = name;
}

// The graph --------------------------------------------------------------------------------

FilterGraph::~FilterGraph()
{
    Clear();
}

void FilterGraph::Clear()
{
    // Connected pins hold each other: cut the links so that every object can go.
    for (const Ref<IBaseFilter>& f : m_filters) {
        if (auto* own = dynamic_cast<Filter*>(f.get())) {
            own->DisconnectAll();
            own->JoinGraph(nullptr, nullptr);
        }
    }
    m_playback.reset(); // its renderers end before the filters go
    m_filters.clear();
    m_duration = -1;
    m_streams = PlaybackStreams{};
}

HRESULT FilterGraph::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
        return Give(static_cast<IGraphBuilder*>(this), object);
    // Each request from here on makes a new object with its own reference count, unlike the
    // graph's own interfaces above.
    if (iid == IID_IMediaPosition) return MakePart<MediaPosition, IMediaPosition>(this, object);
    // These are had from every graph, with or without video: the calls say what is missing.
    if (iid == IID_IMediaControl) return MakePart<MediaControl, IMediaControl>(this, object);
    if (iid == IID_IMediaEventEx) return MakePart<MediaEvent, IMediaEventEx>(this, object);
    if (iid == IID_IVideoWindow) return MakePart<VideoWindow, IVideoWindow>(this, object);
    if (iid == IID_IBasicVideo) return MakePart<BasicVideo, IBasicVideo>(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char* name)
{
    if (!filter) return E_POINTER;
    filter->AddRef();
    // Newest first, which is also the order fail.nullFilterAt counts in: 0 is the filter added
    // last.
    m_filters.insert(m_filters.begin(), Ref<IBaseFilter>(filter));
    if (auto* own = dynamic_cast<Filter*>(filter)) own->JoinGraph(this, name);
    return S_OK;
}

Filter* FilterGraph::Add(const std::string& name)
{
    // f drops the creating reference on return. The one AddFilter took keeps the filter alive, so
    // the pointer returned is borrowed from the graph.
    Ref<Filter> f(new Filter(name));
    AddFilter(f.get(), nullptr);
    return f.get();
}

// The enumerator gets a copy of the list with a reference to each filter, so filters added later
// neither appear in it nor disturb it.
HRESULT FilterGraph::EnumFilters(IEnumFilters** filters)
{
    if (!filters) return E_POINTER;
    *filters = nullptr;
    if (fail.enumFilters) return E_FAIL;
    *filters = new (std::nothrow)
        Enumerator<IEnumFilters, IBaseFilter>(m_filters, IID_IEnumFilters, fail.nullFilterAt);
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::Duration(double* seconds) const
{
    if (m_duration < 0) return E_FAIL;
    *seconds = m_duration;
    return S_OK;
}

HRESULT FilterGraph::RenderFile(const char* path, const char*)
{
    const HRESULT hr = Build(path, true);
    if (FAILED(hr)) return hr;
    if (g_renderWithoutPlayback) return hr;
    // The filters stay when the sound has no device, as a partly rendered graph keeps them.
    const HRESULT played = Playback::Create(m_streams, &m_playback);
    // Tested by pointer and not by result: a playback that exists is told the window even when
    // played is a failure, and that failure is still returned.
    if (m_playback) m_playback->SetNotifyWindow(m_notifyWindow, m_notifyMessage, m_notifyInstance);
    return played;
}

void FilterGraph::SetNotifyWindow(HWND window, UINT message, LONG_PTR instance)
{
    m_notifyWindow = window;
    m_notifyMessage = message;
    m_notifyInstance = instance;
    if (m_playback) m_playback->SetNotifyWindow(window, message, instance);
}

HRESULT FilterGraph::RenderPrimaryStreams(const char* path)
{
    return Build(path, false);
}

} // namespace dshow

// Media types ------------------------------------------------------------------------------

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    // The struct is zeroed at the end, so a second call does no harm: free(nullptr) does nothing
    // and pUnk is null.
    std::free(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    std::memset(&mt, 0, sizeof(mt));
}

// dst must hold nothing that needs freeing, since it is overwritten. On failure it is zeroed,
// which also forgets the pUnk copied from src; its reference is only taken at the end, when
// nothing can fail any more.
bool CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src)
{
    *dst = src;
    dst->pbFormat = nullptr;
    if (src.cbFormat) {
        dst->pbFormat = static_cast<uint8_t*>(std::malloc(src.cbFormat));
        if (!dst->pbFormat) {
            std::memset(dst, 0, sizeof(*dst));
            return false;
        }
        std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return true;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer || !(clsid == CLSID_FilterGraph)) return REGDB_E_CLASSNOTREG;
    if (!DirectShowGraphCanBeCreated()) return REGDB_E_CLASSNOTREG;
    auto* graph = new (std::nothrow) dshow::FilterGraph;
    if (!graph) return E_OUTOFMEMORY;
    const HRESULT hr = graph->QueryInterface(iid, object);
    // Gives up the creating reference. After a successful QueryInterface the caller's reference,
    // or the one held by the part it was given, keeps the graph; after a failed one this deletes
    // it.
    graph->Release();
    return hr;
}
