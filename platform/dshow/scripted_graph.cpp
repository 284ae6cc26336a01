// Scripted graphs: the graph objects assembled from a test's description.
#include "platform/dshow/dshow_test_hooks.h"
#include "platform/dshow/graph_objects.h"

namespace dshowtest
{

// The graph goes to the caller straight from new, with no AddRef or Release here. Filters are
// added in reverse, but each filter's pins keep the script's order.
IGraphBuilder* MakeGraph(const ScriptedGraph& script)
{
    auto* graph = new dshow::FilterGraph;
    graph->fail.enumFilters = script.failEnumFilters;
    graph->fail.nullFilterAt = script.nullFilterAt;
    graph->SetDuration(script.duration);
    // Added last to first, so that the enumeration gives the script's order.
    for (auto f = script.filters.rbegin(); f != script.filters.rend(); ++f) {
        dshow::Filter* filter = graph->Add(f->name);
        filter->fail.enumPins = f->failEnumPins;
        for (const ScriptedPin& p : f->pins) {
            AM_MEDIA_TYPE mt{};
            mt.majortype = p.major;
            mt.formattype = p.format;
            mt.cbFormat = uint32_t(p.block.size());
            // mt only borrows the script's bytes, and the cast is there because pbFormat is a
            // non-const pointer. Freeing mt like an owned media type would free the vector's
            // storage.
            mt.pbFormat = const_cast<uint8_t*>(p.block.data());
            dshow::Pin* pin = filter->AddPin(p.direction, &mt);
            if (p.connected) pin->connectAlone();
            pin->fail.direction = p.failDirection;
            pin->fail.connectionType = p.failConnectionType;
        }
    }
    return graph;
}

int LiveObjects()
{
    return dshow::g_liveObjects.load();
}

void SetRenderWithoutPlayback(bool on)
{
    // The flag is global and stays as set until the next call, so a test that turns it on also
    // affects later graphs until it is turned off.
    dshow::g_renderWithoutPlayback = on;
}

void QueueGraphEvent(int32_t code, LONG_PTR param1, LONG_PTR param2)
{
    dshow::QueueEventOnEveryPlayback(code, param1, param2);
}

namespace
{

// One body serves both records because they name these fields alike, though bmiHeader lies further
// in for VIDEOINFOHEADER2.
template <class Record>
std::vector<uint8_t> Block(uint32_t fourcc, int32_t width, int32_t height, uint16_t bits,
                           REFERENCE_TIME timePerFrame)
{
    // Fields not set below, such as the rectangles and biSizeImage, stay zero.
    std::vector<uint8_t> block(sizeof(Record), 0);
    auto* v = reinterpret_cast<Record*>(block.data());
    v->AvgTimePerFrame = timePerFrame;
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = width;
    v->bmiHeader.biHeight = height;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = bits;
    v->bmiHeader.biCompression = fourcc;
    return block;
}

} // namespace

std::vector<uint8_t> VideoInfoBlock(uint32_t fourcc, int32_t width, int32_t height, uint16_t bits,
                                    REFERENCE_TIME timePerFrame)
{
    return Block<VIDEOINFOHEADER>(fourcc, width, height, bits, timePerFrame);
}

std::vector<uint8_t> VideoInfo2Block(uint32_t fourcc, int32_t width, int32_t height, uint16_t bits,
                                     REFERENCE_TIME timePerFrame)
{
    return Block<VIDEOINFOHEADER2>(fourcc, width, height, bits, timePerFrame);
}

std::vector<uint8_t> WaveFormatBlock(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    std::vector<uint8_t> block(sizeof(WAVEFORMATEX), 0);
    auto* w = reinterpret_cast<WAVEFORMATEX*>(block.data());
    w->wFormatTag = tag;
    w->nChannels = channels;
    w->nSamplesPerSec = rate;
    w->wBitsPerSample = bits;
    // 2 channels of 16 bits give 4 bytes a block, and at 44100 Hz the next line makes 176400 bytes
    // a second. The division drops fractions: mono at 4 bits gives 0 for both.
    w->nBlockAlign = uint16_t(channels * bits / 8);
    w->nAvgBytesPerSec = rate * w->nBlockAlign;
    return block;
}

// The format GUID is not checked against the block, so a test can pair a GUID with bytes of
// another kind or a short block.
ScriptedPin VideoPin(const GUID& format, std::vector<uint8_t> block)
{
    ScriptedPin p;
    p.major = MEDIATYPE_Video;
    p.format = format;
    p.block = std::move(block);
    return p;
}

ScriptedPin AudioPin(std::vector<uint8_t> block)
{
    ScriptedPin p;
    p.major = MEDIATYPE_Audio;
    p.format = FORMAT_WaveFormatEx;
    p.block = std::move(block);
    return p;
}

// With connected false, MakeGraph skips connectAlone for this pin.
ScriptedPin UnconnectedPin()
{
    ScriptedPin p;
    p.connected = false;
    return p;
}

ScriptedPin InputPin()
{
    ScriptedPin p;
    p.direction = PINDIR_INPUT;
    p.major = MEDIATYPE_Video;
    return p;
}

} // namespace dshowtest
