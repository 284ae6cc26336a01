#include "codec/decoder/api/mdc_api.h"

#include "codec/decoder/api/decoder_instance.h"
#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/api/mdc_handle.h"
#include "codec/decoder/api/rgb_renderer.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/output/render_image.h"
#include "platform/dynlib/dynlib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

// The decoder entry points this layer calls, built in or from a named library.
struct DecoderEntries {
    int (*close)(DecoderInstance*);
    int (*decodeFrame)(DecoderInstance*, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
    int (*free)();
    int (*getLatestFrame)(DecoderInstance*, uint8_t**, uint8_t**, uint8_t**, uint32_t*, uint32_t*,
                          uint32_t*);
    int (*loadAndLinkRenderer)(const char*);
    DecoderInstance* (*open)(DecoderOpenParams*);
    int (*setRenderer)(DecoderInstance*, void*, const StoreKey*);
    int (*isPB)(DecoderInstance*, const uint8_t*, uint32_t); // optional in a named library
};

const DecoderEntries kBuiltin = {
    h263dClose, h263dDecodeFrame, h263dFree, h263dGetLatestFrame, h263dLoadAndLinkRenderer,
    h263dOpen,  h263dSetRenderer, h263dIsPB};

std::mutex g_loadLock;
DecoderEntries g_entries = kBuiltin;
DynLib* g_library = nullptr;
uint8_t* g_gamma = nullptr;

constexpr uint32_t kPbPeekBytes = 10;

template <typename Fn> bool resolve(DynLib* lib, const char* name, Fn* fn)
{
    *fn = reinterpret_cast<Fn>(dynSymbol(lib, name));
    return *fn != nullptr;
}

uint32_t bytesPerPixel(uint32_t depth)
{
    return (depth + 7) / 8;
}

int isPB(MdcHandle* h, const uint8_t* bits, uint32_t length)
{
    if (!h || !bits || !g_entries.isPB) return 0;
    return g_entries.isPB(h->instance, bits, std::min(length, kPbPeekBytes)) == 1 ? 1 : 0;
}

// The lowest bit and width of a mask's single run of ones; false for masks this layout refuses.
bool maskRun(uint32_t mask, int* low, int* width)
{
    if (mask == 0) return false;
    int lo = 0;
    while (!(mask >> lo & 1)) ++lo;
    int hi = lo;
    while (hi < 31 && (mask >> (hi + 1) & 1)) ++hi;
    if (hi >= 16 || hi - lo + 1 > 8) return false;
    if (hi < 31 && (mask >> (hi + 1)) != 0) return false; // a second run
    *low = lo;
    *width = hi - lo + 1;
    return true;
}

} // namespace

int mdcLoad(const char* rendererName, const char* decoderLibraryName)
{
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (decoderLibraryName) {
        DynLib* lib = dynLoad(decoderLibraryName);
        if (!lib) return -1;
        DecoderEntries e{};
        const bool all = resolve(lib, "h263dClose", &e.close) &&
                         resolve(lib, "h263dDecodeFrame", &e.decodeFrame) &&
                         resolve(lib, "h263dFree", &e.free) &&
                         resolve(lib, "h263dGetLatestFrame", &e.getLatestFrame) &&
                         resolve(lib, "h263dLoadAndLinkRenderer", &e.loadAndLinkRenderer) &&
                         resolve(lib, "h263dOpen", &e.open) &&
                         resolve(lib, "h263dSetRenderer", &e.setRenderer);
        if (!all) {
            dynFree(lib);
            return -1;
        }
        // The PB test goes to the library's own when it has one, else frames count as not PB.
        resolve(lib, "h263dIsPB", &e.isPB);
        if (g_library) dynFree(g_library);
        g_library = lib;
        g_entries = e;
    } else if (!g_library) {
        g_entries = kBuiltin;
    }
    if (g_entries.loadAndLinkRenderer(rendererName) < 0) return -1;
    uint16_t status = 0;
    ccvtGlobalInit(&status);
    return status ? -1 : 0;
}

MdcHandle* mdcOpen(DecoderOpenParams* params, uint32_t outputBitDepth)
{
    if (!params) return nullptr;
    auto* h = static_cast<MdcHandle*>(std::calloc(1, sizeof(MdcHandle)));
    if (!h) return nullptr;
    h->width = params->words[OPEN_WIDTH];
    h->height = params->words[OPEN_HEIGHT];
    h->instance = g_entries.open(params);
    if (!h->instance) {
        std::free(h);
        return nullptr;
    }
    bool ok = false;
    auto* t = static_cast<RgbTarget*>(std::calloc(1, sizeof(RgbTarget)));
    if (t) {
        uint16_t status = 0;
        t->converter = ccvtCreate(&status);
        if (t->converter && !status) {
            t->bitDepth = outputBitDepth;
            t->width = h->width;
            t->height = h->height;
            ccvtSetRgbLayout(3, 3, 3, 10, 5, 0);
            const StoreKey everything{KEY_SCOPE_ALL, 0, 0, 0};
            ok = g_entries.setRenderer(h->instance, t, &everything) >= 0;
        }
    }
    if (!ok) {
        if (t) {
            uint16_t status = 0;
            ccvtDestroy(t->converter, &status);
            std::free(t);
        }
        g_entries.close(h->instance);
        std::free(h);
        return nullptr;
    }
    h->target = t;
    h->firstCall = 1;
    return h;
}

int mdcDecodeFrame(MdcHandle* h, const uint8_t* bits, uint32_t length, uint8_t* out,
                   uint32_t* outTime, uint8_t* outB, uint32_t* outTimeB, uint32_t* bytesConsumed)
{
    if (!h || !out) return -1;
    RgbTarget* t = h->target;
    const bool pb = isPB(h, bits, length) != 0;
    t->pbPending = pb;
    t->out = out;
    t->outTime = outTime;
    t->outB = pb ? outB : nullptr;
    t->outTimeB = pb ? outTimeB : nullptr;
    if (!pb && outTimeB) *outTimeB = 0xFFFFFFFFu;

    const int r = g_entries.decodeFrame(h->instance, bits, length, &h->firstCall, bytesConsumed);
    const size_t pixels = size_t(h->width) * h->height;
    if (r < 0) {
        // The latest good picture, clipped to the caller's bitmap; black when there is none.
        uint8_t *y, *u, *v;
        uint32_t w = 0, ht = 0, time = 0;
        if (g_entries.getLatestFrame(h->instance, &y, &u, &v, &w, &ht, &time) == 0) {
            const int cw = int(std::min(w, h->width)), ch = int(std::min(ht, h->height));
            uint16_t status = 0;
            ccvtConvert(t->bitDepth, y, u, v, cw, ch, int(w), int(ht), 0, out, t->converter,
                        nullptr, &status);
            if (pb && outB)
                ccvtConvert(t->bitDepth, y, u, v, cw, ch, int(w), int(ht), 0, outB, t->converter,
                            nullptr, &status);
            if (outTime) *outTime = time;
            if (outTimeB) *outTimeB = time;
        } else {
            std::memset(out, 0, pixels * bytesPerPixel(t->bitDepth));
        }
    }
    if (g_gamma && t->bitDepth == 24) {
        for (uint8_t* buffer : {out, pb ? outB : nullptr}) {
            if (!buffer) continue;
            for (size_t i = 0; i < 3 * pixels; ++i) buffer[i] = g_gamma[buffer[i]];
        }
    }
    t->out = t->outB = nullptr;
    t->outTime = t->outTimeB = nullptr;
    return r;
}

int mdcIsPB(MdcHandle* h, const uint8_t* bits)
{
    return isPB(h, bits, kPbPeekBytes);
}

int mdcClose(MdcHandle* h)
{
    if (!h) return -1;
    g_entries.close(h->instance);
    h->instance = nullptr;
    uint16_t status = 0;
    ccvtDestroy(h->target->converter, &status);
    if (status) return -1; // the handle and target stay
    std::free(h->target);
    std::free(h);
    return 0;
}

int mdcFree()
{
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (g_entries.free() < 0) return -1;
    ccvtGlobalFree();
    if (g_library) {
        dynFree(g_library);
        g_library = nullptr;
        g_entries = kBuiltin;
    }
    return 0;
}

int mdcCorrectLuminance(int on, uint32_t low, int high)
{
    if (!on) {
        ccvtSetLuminanceStretch(0, 0, 0.0);
        return 0;
    }
    const double scale = 255.0 / (double(high) - double(low));
    ccvtSetLuminanceStretch(1, int(std::min<uint32_t>(low, 256)), scale);
    return 0;
}

int mdcSet16BitRGBMask(uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
{
    if ((redMask & greenMask) || (redMask & blueMask) || (greenMask & blueMask)) return -1;
    int low[3], width[3];
    const uint32_t masks[3] = {redMask, greenMask, blueMask};
    for (int i = 0; i < 3; ++i)
        if (!maskRun(masks[i], &low[i], &width[i])) return -1;
    ccvtSetRgbLayout(8 - width[0], 8 - width[1], 8 - width[2], low[0], low[1], low[2]);
    return 0;
}

void mdcCreateGammaLookupTable(double gamma)
{
    if (g_gamma) return; // the first gamma stays until the table is destroyed
    auto* table = static_cast<uint8_t*>(std::malloc(256));
    if (!table) return;
    if (gamma == 0.0) gamma = 0.7;
    for (int i = 0; i < 256; ++i) {
        const double e = 255.0 * std::pow(i * (1.0 / 255.0), gamma);
        table[i] = static_cast<uint8_t>(std::clamp(e, 0.0, 255.0));
    }
    g_gamma = table;
}

void mdcDestroyGammaLookupTable()
{
    std::free(g_gamma);
    g_gamma = nullptr;
}

namespace dectest
{
const uint8_t* mdcGammaTable()
{
    return g_gamma;
}
} // namespace dectest
