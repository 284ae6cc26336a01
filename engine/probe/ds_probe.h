// What a DirectShow graph tells about a clip: which splitter read it (the source kind), and the
// video and audio formats that flow out of its filters' pins. Used by the DirectShow converter
// and the DirectShow player on the graph they built.
#pragma once

#include "engine/probe/media_probe.h"
#include "platform/dshow/dshow.h"

#include <cstdint>
#include <vector>

// Source kinds.
enum : uint32_t {
    DS_SOURCE_NONE = 0,
    DS_SOURCE_AVI = 1,
    DS_SOURCE_WAV = 2,
    DS_SOURCE_MPEG1 = 3,
    DS_SOURCE_QUICKTIME = 5,
    DS_SOURCE_ASF_AUDIO = 7,
    DS_SOURCE_ASF_VIDEO = 9,
    DS_SOURCE_REALVIDEO = 10,
    DS_SOURCE_MPEG2_VIDEO = 11,
};

// Unusable-stream bits of GetResult.
constexpr uint32_t kUnusableAudio = 1;
constexpr uint32_t kUnusableVideo = 2;

// Walks a graph's filters, and per filter its pins.
class CFilterEnum
{
public:
    CFilterEnum() = default;
    virtual ~CFilterEnum();
    CFilterEnum(const CFilterEnum&) = delete;
    CFilterEnum& operator=(const CFilterEnum&) = delete;

    // 0, or 10 when the graph cannot enumerate its filters.
    int Begin(IFilterGraph* graph);
    // The next filter's first pin of the direction whose connection has the major type: 0 with
    // the type copied into mediaType (the caller frees it); 1 when no filter is left; 2 when the
    // enumerator gives no filter or a pin call fails; 3 when the filter has no such pin. Pins
    // of the direction with no connection add 1 to unrendered.
    int FindPin(PIN_DIRECTION direction, const GUID& majorType, AM_MEDIA_TYPE* mediaType,
                uint32_t* unrendered);
    void End();

private:
    IEnumFilters* m_enum = nullptr;
};

class CDSProbe : public CMediaProbe
{
public:
    explicit CDSProbe(uintptr_t module = 0);
    ~CDSProbe() override;
    CDSProbe(const CDSProbe&) = delete;
    CDSProbe& operator=(const CDSProbe&) = delete;

    // Keeps the graph (not owned); kind, time per frame and unrendered pins are cleared.
    void SetGraph(IFilterGraph* graph);
    // Kind and both formats cleared; the format copies are freed.
    void Reset();
    // 0, 2 for a RealVideo graph (refused), 10 when the filters cannot be enumerated, 11
    // without a graph.
    int IdentifySource(uint32_t* kind);
    // 0 or 10. name holds at least 128 characters.
    int GetVideoInfo(char* name, uint32_t* formatCode);
    // 0 or 10. name holds at least 34 characters.
    int GetAudioInfo(char* name, uint32_t* formatCode);
    // 0, or 8 when a further stream was left out. The formats point into the probe's copies,
    // valid until Reset or the probe's end.
    int GetResult(const BITMAPINFOHEADER** videoFormat, const WAVEFORMATEX** audioFormat,
                  uint32_t* unusable, int64_t* timePerFrame);
    // The source kind as the calls so far left it (the video walk tells MPEG kinds by pin).
    uint32_t SourceKind() const { return m_kind; }

private:
    // The filter names the kinds are told by, UTF-8.
    enum {
        kAsfIcm,
        kAviSplitter,
        kWaveParser,
        kMpeg1Splitter,
        kQuickTimeParser,
        kRealVideo,
        kAsfAcm,
        kNameCount
    };

    IFilterGraph* m_graph = nullptr;
    uint32_t m_kind = 0;
    char m_names[kNameCount][128] = {};
    const BITMAPINFOHEADER* m_videoFormat = nullptr;
    const WAVEFORMATEX* m_audioFormat = nullptr;
    int64_t m_timePerFrame = 0;
    uint32_t m_unrendered = 0;
    // The format blocks the two formats point into.
    std::vector<uint8_t> m_videoBlock, m_audioBlock;
};
