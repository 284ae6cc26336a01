/*
 * Classifies a stream by settling a few fixed tags and FOURCCs directly and asking the installed
 * ACM or ICM codecs about the rest, which also supply the display name. The availability checks
 * really start QuickTime or create a DirectShow graph, then release it before returning. No state
 * is kept between calls, so the functions can be called in any order.
 */
#include "engine/probe/media_probe.h"

#include "platform/acm/acm.h"
#include "platform/dshow/dshow.h"
#include "platform/icm/icm.h"
#include "platform/quicktime/qtml.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace
{

// The clip record's name fields, terminator included.
constexpr size_t kAudioNameRoom = 34;
constexpr size_t kVideoNameRoom = 128;

} // namespace

int GetAudioFormatNameByTag(uint16_t tag, char* name, uint32_t* formatCode)
{
    if (tag == 0x4201) {
        if (formatCode) *formatCode = FORMAT_AMR;
        return 0;
    }
    if (tag == 1) {
        if (formatCode) *formatCode = FORMAT_UNCOMPRESSED;
        return 0;
    }
    ACMFORMATTAGDETAILS details{};
    details.cbStruct = sizeof(details);
    details.dwFormatTag = tag;
    if (acmFormatTagDetails(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) != ACM_NOERROR) {
        if (formatCode) *formatCode = FORMAT_UNSUPPORTED;
        return 3;
    }
    if (name) {
        // strlen below needs a terminator inside the array, so one is forced into its last byte.
        details.szFormatTag[sizeof(details.szFormatTag) - 1] = 0;
        // Cut to the record's field.
        const size_t n = std::min(std::strlen(details.szFormatTag), kAudioNameRoom - 1);
        std::memcpy(name, details.szFormatTag, n);
        name[n] = 0;
    }
    if (formatCode) *formatCode = FORMAT_CODEC;
    return 0;
}

int GetVideoCodecNameByFourCC(uint32_t fourcc, char* name, uint32_t* formatCode)
{
    if (fourcc == kFourCC_QVG1) {
        if (formatCode) *formatCode = FORMAT_H263;
        return 0;
    }
    if (fourcc == 0) {
        if (formatCode) *formatCode = FORMAT_UNCOMPRESSED;
        return 0;
    }
    HIC hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_DECOMPRESS);
    if (!hic) return 4;
    ICINFO info{};
    const bool known = ICGetInfo(hic, &info, sizeof(info)) == sizeof(info);
    // Closed before the result is looked at, so neither outcome leaks the driver handle.
    ICClose(hic);
    if (!known) {
        if (formatCode) *formatCode = FORMAT_UNSUPPORTED;
        return 4;
    }
    if (name) {
        // The names are plain ASCII; anything else becomes '?' in the 8-bit record.
        size_t i = 0;
        // Stops at 127 characters, which leaves name[127] for the terminator.
        for (; i + 1 < kVideoNameRoom && info.szDescription[i]; ++i)
            name[i] = info.szDescription[i] < 0x80 ? char(info.szDescription[i]) : '?';
        name[i] = 0;
    }
    if (formatCode) *formatCode = FORMAT_CODEC;
    return 0;
}

uint32_t GetFileSizeByName(const char* path)
{
    if (!path) return 0;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    // A 5 GB file reports 4294967295 rather than its size modulo 4 GB.
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}

char* CopyCountedString(const unsigned char* counted)
{
    if (!counted) return nullptr;
    // The length byte allows 0 to 255 characters, so at most 256 bytes are allocated; a zero
    // length gives an empty string, not null.
    char* copy = new (std::nothrow) char[size_t(counted[0]) + 1];
    if (!copy) return nullptr;
    std::memcpy(copy, counted + 1, counted[0]);
    copy[counted[0]] = 0;
    return copy;
}

int IsQuickTimeAvailable()
{
    if (InitializeQTML(0) != noErr) return 0;
    int32_t version = 0;
    // Gestalt packs the version as BCD from the top byte down: 0x05008000 (5.0) fails the test,
    // 0x06008000 (6.0) passes.
    const bool usable =
        Gestalt(gestaltQuickTime, &version) == noErr && uint32_t(version) >= 0x05018000u;
    TerminateQTML();
    return usable ? 1 : 0;
}

int IsDirectShowAvailable()
{
    // COM must already be initialised by the caller; nothing here does it.
    void* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                &graph)) ||
        !graph)
        return 0;
    static_cast<IGraphBuilder*>(graph)->Release();
    return 1;
}
