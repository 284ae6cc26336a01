// A graph read back through its own interfaces, for the tests to compare.
#pragma once

#include "platform/dshow/dshow.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace dshowview
{

struct PinView {
    PIN_DIRECTION direction = PINDIR_INPUT;
    bool connected = false;
    AM_MEDIA_TYPE type{}; // without its format block, which is copied into block
    std::vector<uint8_t> block;

    template <class Record> const Record& as() const
    {
        return *reinterpret_cast<const Record*>(block.data());
    }
};

struct FilterView {
    std::string name;
    std::vector<PinView> pins;
};

// The filters in enumeration order; every interface taken is released again.
inline std::vector<FilterView> View(IFilterGraph* graph)
{
    std::vector<FilterView> out;
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters))) return out;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        FilterView v;
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        if (info.pGraph) info.pGraph->Release();
        v.name = info.achName;
        IEnumPins* pins = nullptr;
        f->EnumPins(&pins);
        IPin* p = nullptr;
        while (pins->Next(1, &p, nullptr) == S_OK) {
            PinView pv;
            p->QueryDirection(&pv.direction);
            pv.connected = p->ConnectionMediaType(&pv.type) == S_OK;
            pv.block.assign(pv.type.pbFormat, pv.type.pbFormat + pv.type.cbFormat);
            std::free(pv.type.pbFormat);
            pv.type.pbFormat = nullptr;
            v.pins.push_back(std::move(pv));
            p->Release();
        }
        pins->Release();
        f->Release();
        out.push_back(std::move(v));
    }
    filters->Release();
    return out;
}

inline std::vector<std::string> Names(const std::vector<FilterView>& filters)
{
    std::vector<std::string> names;
    for (const FilterView& f : filters) names.push_back(f.name);
    return names;
}

// The pictures behind the first video decoder pin of the graph (a reference), null without one.
inline IVideoFrameSource* VideoSource(IFilterGraph* graph)
{
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters))) return nullptr;
    IBaseFilter* f = nullptr;
    uint32_t fetched = 0;
    IVideoFrameSource* source = nullptr;
    while (!source && filters->Next(1, &f, &fetched) == S_OK) {
        IEnumPins* pins = nullptr;
        if (SUCCEEDED(f->EnumPins(&pins))) {
            IPin* p = nullptr;
            while (!source && pins->Next(1, &p, &fetched) == S_OK) {
                p->QueryInterface(IID_IVideoFrameSource, reinterpret_cast<void**>(&source));
                p->Release();
            }
            pins->Release();
        }
        f->Release();
    }
    filters->Release();
    return source;
}

} // namespace dshowview
