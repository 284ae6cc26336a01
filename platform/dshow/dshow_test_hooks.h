// Test-only: graphs the tests script, for the cases no file gives (failing calls, filters of
// other makers, format blocks of any size), and the stand-in's object count.
#pragma once

#include "platform/dshow/dshow.h"

#include <string>
#include <vector>

namespace dshowtest
{

struct ScriptedPin {
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    bool connected = true; // false: ConnectionMediaType answers S_FALSE and a zeroed type
    GUID major = GUID_NULL;
    GUID format = FORMAT_None;
    std::vector<uint8_t> block; // the format block
    bool failDirection = false;
    bool failConnectionType = false;
};

struct ScriptedFilter {
    std::string name;
    std::vector<ScriptedPin> pins;
    bool failEnumPins = false;
};

struct ScriptedGraph {
    std::vector<ScriptedFilter> filters; // in the order the graph enumerates them
    bool failEnumFilters = false;
    int nullFilterAt = -1; // the enumerator hands out no filter at this position
    double duration = -1;  // what IMediaPosition answers, in seconds; < 0: hidden (E_FAIL)
};

// A new graph (one reference, the caller's), whatever the installed switch says.
IGraphBuilder* MakeGraph(const ScriptedGraph& script = {});

// The stand-in's objects alive now.
int LiveObjects();

// From now on RenderFile builds the filters only and plays nothing (no renderer threads, no
// audio device): for the fuzz targets, whose subject is the graph and its description.
void SetRenderWithoutPlayback(bool on);

// Queues an event, as the graph's filters would, on every graph that plays a file now.
void QueueGraphEvent(int32_t code, LONG_PTR param1, LONG_PTR param2);

// Format blocks and pins.
std::vector<uint8_t> VideoInfoBlock(uint32_t fourcc, int32_t width, int32_t height, uint16_t bits,
                                    REFERENCE_TIME timePerFrame);
std::vector<uint8_t> VideoInfo2Block(uint32_t fourcc, int32_t width, int32_t height, uint16_t bits,
                                     REFERENCE_TIME timePerFrame);
std::vector<uint8_t> WaveFormatBlock(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
ScriptedPin VideoPin(const GUID& format, std::vector<uint8_t> block);
ScriptedPin AudioPin(std::vector<uint8_t> block);
ScriptedPin UnconnectedPin();
ScriptedPin InputPin();

} // namespace dshowtest
