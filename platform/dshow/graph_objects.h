// The objects of our filter graph (internal to platform/dshow): reference counting, pins,
// filters, their enumerators and the graph itself. The FFmpeg graph builder and the scripted
// graphs of the tests both assemble graphs from these.
#pragma once

#include "platform/dshow/dshow.h"
#include "platform/dshow/playback.h"

#include <atomic>
#include <string>
#include <vector>

namespace dshow
{

// Objects alive, for the tests' leak checks.
extern std::atomic<int> g_liveObjects;
// RenderFile builds the filters only (a test hook).
extern std::atomic<bool> g_renderWithoutPlayback;

template <class Interface> class Object : public Interface
{
public:
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override
    {
        const uint32_t n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

protected:
    Object() { ++g_liveObjects; }
    virtual ~Object() { --g_liveObjects; }
    // Hands out this object as one of its interfaces, with a reference.
    template <class As> HRESULT Give(As* self, void** object)
    {
        *object = self;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<uint32_t> m_refs{1};
};

// A reference held by a member; releases what it holds.
template <class T> class Ref
{
public:
    Ref() = default;
    explicit Ref(T* adopt) : m_p(adopt) {}
    Ref(const Ref& o) : m_p(o.m_p)
    {
        if (m_p) m_p->AddRef();
    }
    Ref& operator=(Ref o)
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ref()
    {
        if (m_p) m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // A new reference for the caller.
    T* share() const
    {
        if (m_p) m_p->AddRef();
        return m_p;
    }

private:
    T* m_p = nullptr;
};

// Calls a scripted pin or filter makes fail, as no real file can.
struct Failures {
    bool direction = false;      // QueryDirection
    bool connectionType = false; // ConnectionMediaType
    bool enumPins = false;       // EnumPins
};

class Pin final : public Object<IPin>
{
public:
    // type: what the pin connects with (copied); null for a pin that takes its peer's.
    Pin(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT ConnectedTo(IPin** peer) override;

    // Connects two pins with this type (the output side's).
    static void Connect(Pin* out, Pin* in);
    void Disconnect();
    bool connected() const { return m_peer.get() != nullptr || m_connectedAlone; }
    // Connected to nothing in the graph (scripted pins).
    void connectAlone() { m_connectedAlone = true; }
    const AM_MEDIA_TYPE& type() const { return m_type; }
    void setFrameSource(IVideoFrameSource* source) { m_frames = Ref<IVideoFrameSource>(source); }
    Failures fail;

private:
    ~Pin() override;
    PIN_DIRECTION m_direction;
    AM_MEDIA_TYPE m_type{}; // the type the pin connects with
    Ref<Pin> m_peer;
    bool m_connectedAlone = false;
    Ref<IVideoFrameSource> m_frames;
};

class Filter final : public Object<IBaseFilter>
{
public:
    explicit Filter(std::string name) : m_name(std::move(name)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;

    // A new pin at the end of the filter's list (the filter keeps it).
    Pin* AddPin(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type = nullptr);
    void DisconnectAll();
    void JoinGraph(IFilterGraph* graph, const char* name);
    Failures fail;

private:
    ~Filter() override = default;
    std::string m_name;
    std::vector<Ref<Pin>> m_pins;
    IFilterGraph* m_graph = nullptr; // the graph holds the filter, not the other way round
};

// What the graph does when asked to enumerate: the scripted failures.
struct GraphFailures {
    bool enumFilters = false; // EnumFilters fails
    int nullFilterAt = -1;    // the enumerator hands out no filter at this position
};

class FilterGraph final : public Object<IGraphBuilder>
{
public:
    FilterGraph() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT AddFilter(IBaseFilter* filter, const char* name) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT RenderFile(const char* path, const char* playList) override;
    HRESULT RenderPrimaryStreams(const char* path) override;

    // Adds a filter the graph makes itself, and hands it back (the graph keeps it).
    Filter* Add(const std::string& name);
    // The clip's length in seconds; E_FAIL when it is unknown or no file was rendered.
    HRESULT Duration(double* seconds) const;
    void SetDuration(double seconds) { m_duration = seconds; }
    // The rendering of the file RenderFile rendered; null before, and for other graphs.
    Playback* playback() const { return m_playback.get(); }
    // Where the playback's events are told, now and in every later rendering.
    void SetNotifyWindow(HWND window, UINT message, LONG_PTR instance);
    GraphFailures fail;

private:
    ~FilterGraph() override;
    HRESULT Build(const char* path, bool everyStream);
    void Clear();
    std::vector<Ref<IBaseFilter>> m_filters; // most recently added first
    double m_duration = -1;
    PlaybackStreams m_streams; // what Build connected, for the playback
    std::unique_ptr<Playback> m_playback;
    HWND m_notifyWindow = 0;
    UINT m_notifyMessage = 0;
    LONG_PTR m_notifyInstance = 0;
};

} // namespace dshow
