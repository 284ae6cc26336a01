#include "platform/dshow/graph_objects.h"

#include "platform/dshow/dshow_install.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace dshow
{

std::atomic<int> g_liveObjects{0};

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
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        uint32_t n = 0;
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
        return m_graph->Duration(seconds);
    }

private:
    Ref<FilterGraph> m_graph;
};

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
    std::memset(mt, 0, sizeof(*mt));
    if (fail.connectionType) return E_FAIL;
    if (!connected()) return S_FALSE;
    return CopyMediaType(mt, m_type) ? S_OK : E_OUTOFMEMORY;
}

HRESULT Pin::ConnectedTo(IPin** peer)
{
    if (!peer) return E_POINTER;
    *peer = m_peer.share();
    return *peer ? S_OK : VFW_E_NOT_CONNECTED;
}

void Pin::Connect(Pin* out, Pin* in)
{
    FreeMediaType(in->m_type);
    if (!CopyMediaType(&in->m_type, out->m_type)) throw std::bad_alloc();
    out->AddRef();
    in->AddRef();
    out->m_peer = Ref<Pin>(in);
    in->m_peer = Ref<Pin>(out);
}

void Pin::Disconnect()
{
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
    m_filters.clear();
    m_duration = -1;
}

HRESULT FilterGraph::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
        return Give(static_cast<IGraphBuilder*>(this), object);
    if (iid == IID_IMediaPosition) {
        *object = static_cast<IMediaPosition*>(new (std::nothrow) MediaPosition(this));
        return *object ? S_OK : E_OUTOFMEMORY;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char* name)
{
    if (!filter) return E_POINTER;
    filter->AddRef();
    m_filters.insert(m_filters.begin(), Ref<IBaseFilter>(filter));
    if (auto* own = dynamic_cast<Filter*>(filter)) own->JoinGraph(this, name);
    return S_OK;
}

Filter* FilterGraph::Add(const std::string& name)
{
    Ref<Filter> f(new Filter(name));
    AddFilter(f.get(), nullptr);
    return f.get();
}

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
    return Build(path, true);
}

HRESULT FilterGraph::RenderPrimaryStreams(const char* path)
{
    return Build(path, false);
}

} // namespace dshow

// Media types ------------------------------------------------------------------------------

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    std::free(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    std::memset(&mt, 0, sizeof(mt));
}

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
    graph->Release();
    return hr;
}
