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

// Multimedia streams over samples the test lists, in place of a clip's.
struct ScriptedVideoSample {
    REFERENCE_TIME start = 0, end = 0;
    uint8_t shade = 128; // every byte of the picture
};
struct ScriptedAudioSample {
    REFERENCE_TIME start = 0; // of the first byte
    uint32_t bytes = 0;       // of 16-bit samples of the value 1000
};
struct ScriptedStreams {
    ScriptedGraph graph; // what GetFilterGraph hands out (the probe reads it)
    int32_t width = 0, height = 0;
    std::vector<ScriptedVideoSample> video;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    std::vector<ScriptedAudioSample> audio;
    bool hasVideo = false, hasAudio = false;
    bool canSeek = true;
    int videoBusy = 0, audioBusy = 0;       // MS_E_BUSY answers before the first update
    int videoFailAt = -1, audioFailAt = -1; // the update that fails
    // Updates give the times alone and a lock decodes the picture, as for most clips, with the
    // decoding of this picture (counted from 0) failing.
    bool listsTimes = false;
    int pictureFailAt = -1;
    // Every picture stands alone: decoders of their own decode them ahead, taking this long for
    // picture i (ms, none past the list's end); the coded form of picture lostAt gives no
    // picture by itself (decoding passes over it, as over a damaged packet).
    bool standAlone = false;
    std::vector<int> decodeMs;
    int lostAt = -1;
    int refuseAudioFormat = 0; // SetFormat calls that fail from now on
    bool refuseDirectDraw = false;
};
// Every multimedia stream opened from now on reads this script (copied); null: clips again.
void UseScriptedStreams(const ScriptedStreams* script);

// How many decoders of their own decode ahead where pictures stand alone, from now on: 0 leaves
// it to the one thread that reads them; below 0, as many as the cores allow (the default).
void SetDecodeAheadDecoders(int count);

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
