#include "tests/fuzz/convert/conversion_input.h"

#include "engine/api/cnv_api.h"
#include "platform/avguard/guard_test_hooks.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace convfuzz
{
namespace
{

// Inputs are a few kilobytes: a conversion that takes longer than this has hung.
constexpr auto kEndBound = std::chrono::seconds(30);
constexpr unsigned kEndMessage = 0x7E57;

std::mutex g_lock;
std::condition_variable g_ended;
bool g_end = false;
int g_result = -1;

void OnEnd(uint32_t, uintptr_t wParam, intptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_end = true;
    g_result = int(intptr_t(wParam));
    g_ended.notify_all();
}

const std::string& Folder()
{
    // Never destroyed: the exit handler below still needs it.
    static const std::string& folder = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mwkconvfuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        // Only the standard converter's own readers: the road every platform has.
        setenv("MWK_NO_DIRECTSHOW", "1", 1);
        setenv("MWK_NO_QUICKTIME", "1", 1);
        std::atexit([] {
            for (const char* ext : {"avi", "wav", "qvm"})
                unlink((Folder() + "/input." + ext).c_str());
            rmdir(Folder().c_str());
        });
        return tmpl;
    }());
    return folder;
}

const char* Extension(const uint8_t* data, size_t size)
{
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
        if (std::memcmp(data + 8, "AVI ", 4) == 0) return "avi";
        if (std::memcmp(data + 8, "WAVE", 4) == 0) return "wav";
    }
    return "qvm";
}

void CheckCanaries()
{
    if (avguard::CanaryFaults() != 0) {
        std::fputs("an FFmpeg library wrote past the end of an output buffer\n", stderr);
        std::abort();
    }
}

} // namespace

Outcome RunConversionInput(const uint8_t* data, size_t size)
{
    Outcome out;
    const std::string path = Folder() + "/input." + Extension(data, size);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

    const unsigned long h = cnvOpen();
    if (!h) std::abort();
    unsigned char type = 0;
    out.open = cnvOpenInputFile(h, path.c_str(), type);
    const _FileInfoStruct* in = cnvGetInputFileInfo(h);
    // Tiny pictures only: a header that claims a large one would only make the run slow.
    if (in && uint64_t(in->videoWidth) * in->videoHeight <= 352 * 288) {
        const bool video = in->videoFormat != 0;
        _ConvertParametersStruct p{};
        // Both codecs of each kind of output, chosen by the input so that the fuzzer sees both.
        p.audioCodec = video ? (size & 1 ? 0u : 2u)  // AMR or IMA ADPCM
                             : (size & 1 ? 1u : 2u); // A-law or IMA ADPCM
        p.audioLevel = 80;
        p.amrMode = 7;
        p.maxWidth = 48;
        p.maxHeight = 32;
        p.quantizer = 20;
        p.frameRate = 5.0;
        p.intraPeriod = 2;
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_end = false;
            g_result = -1;
        }
        if (cnvSetConversionParameters(h, &p) == 0 &&
            cnvSetEndOfConversionSignal(h, reinterpret_cast<unsigned long>(&OnEnd),
                                        UISIGNAL_CALLBACK, kEndMessage) == 0 &&
            cnvStartConversion(h) == 0) {
            std::unique_lock<std::mutex> g(g_lock);
            if (!g_ended.wait_for(g, kEndBound, [] { return g_end; })) {
                std::fputs("the conversion did not end\n", stderr);
                std::abort();
            }
            out.converted = g_result;
        }
    }
    if (out.converted == 0) {
        char ext[] = "out";
        if (char* name = cnvGetTmpFileName(h, ext)) {
            out.saved = cnvSaveOutputFile(h, name, 0);
            unlink(name);
            cnvReturnTmpFileName(h, name);
        }
    }
    cnvClose(h);
    CheckCanaries();
    return out;
}

} // namespace convfuzz
