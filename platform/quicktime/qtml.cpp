// Start-up, memory handles and the hooks of the QuickTime stand-in.

#include "platform/quicktime/movie_model.h"
#include "platform/quicktime/quicktime_test_hooks.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace
{

// A version above 5.0.1, as a current installation reports it.
constexpr int32_t kDefaultVersion = 0x07608000;

struct State {
    std::mutex lock;
    int qtmlUsers = 0;
    int moviesUsers = 0;
    int liveMovies = 0;
    int32_t version = kDefaultVersion;
    bool notCopyable = false;
    bool gworldFails = false;
    bool exportFails = false;
    std::map<std::string, qttest::FakeMovie> fakes;
};

State& TheState()
{
    static State s;
    return s;
}

// Runs f on the state under its lock.
template <class F> auto Locked(F f)
{
    State& s = TheState();
    std::lock_guard<std::mutex> g(s.lock);
    return f(s);
}

bool Installed()
{
    const char* v = std::getenv("MWK_NO_QUICKTIME");
    return !(v && std::strcmp(v, "1") == 0);
}

thread_local OSErr t_memError = noErr;

// A handle is the address of its block's first member, the pointer to the bytes.
struct Block {
    char* bytes = nullptr;
    int32_t size = 0;
};

Block* BlockOf(Handle h)
{
    return reinterpret_cast<Block*>(h);
}

} // namespace

OSErr InitializeQTML(uint32_t /*flags*/)
{
    if (!Installed()) return qtmlNotInstalledErr;
    Locked([](State& s) { return ++s.qtmlUsers; });
    return noErr;
}

void TerminateQTML()
{
    Locked([](State& s) { return s.qtmlUsers > 0 ? --s.qtmlUsers : 0; });
}

OSErr Gestalt(uint32_t selector, int32_t* response)
{
    if (response) *response = 0;
    if (selector != gestaltQuickTime || !Installed() || !response) return gestaltUndefSelectorErr;
    *response = Locked([](State& s) { return s.version; });
    return noErr;
}

OSErr EnterMovies()
{
    // The Movie Toolbox runs on QTML.
    return Locked([](State& s) {
        if (s.qtmlUsers == 0) return qtmlNotInstalledErr;
        ++s.moviesUsers;
        return noErr;
    });
}

void ExitMovies()
{
    Locked([](State& s) { return s.moviesUsers > 0 ? --s.moviesUsers : 0; });
}

Handle NewHandle(int32_t size)
{
    t_memError = memFullErr;
    if (size < 0) return nullptr;
    Block* b = new (std::nothrow) Block;
    if (!b) return nullptr;
    b->bytes = static_cast<char*>(std::malloc(size_t(size) + 1));
    if (!b->bytes) {
        delete b;
        return nullptr;
    }
    b->size = size;
    t_memError = noErr;
    return &b->bytes;
}

Handle NewHandleClear(int32_t size)
{
    Handle h = NewHandle(size);
    if (h) std::memset(*h, 0, size_t(size));
    return h;
}

void DisposeHandle(Handle h)
{
    if (!h) return;
    Block* b = BlockOf(h);
    std::free(b->bytes);
    delete b;
}

int32_t GetHandleSize(Handle h)
{
    return h ? BlockOf(h)->size : 0;
}

void SetHandleSize(Handle h, int32_t size)
{
    t_memError = memFullErr;
    if (!h || size < 0) return;
    Block* b = BlockOf(h);
    char* p = static_cast<char*>(std::realloc(b->bytes, size_t(size) + 1));
    if (!p) return;
    b->bytes = p;
    b->size = size;
    t_memError = noErr;
}

void HLock(Handle) {}
void HUnlock(Handle) {}

OSErr MemError()
{
    return t_memError;
}

namespace qtml
{

bool MoviesEntered()
{
    return Locked([](State& s) { return s.moviesUsers > 0; });
}

bool NotCopyable()
{
    return Locked([](State& s) { return s.notCopyable; });
}

bool GWorldFails()
{
    return Locked([](State& s) { return s.gworldFails; });
}

bool ExportFails()
{
    return Locked([](State& s) { return s.exportFails; });
}

bool FakeMovieFor(const std::string& path, qttest::FakeMovie* movie)
{
    return Locked([&](State& s) {
        const auto it = s.fakes.find(path);
        if (it == s.fakes.end()) return false;
        *movie = it->second;
        return true;
    });
}

void CountMovie(int delta)
{
    Locked([&](State& s) { return s.liveMovies += delta; });
}

void SetPascalString(Handle h, const std::string& text)
{
    const size_t n = text.size() < 255 ? text.size() : 255;
    SetHandleSize(h, int32_t(n + 1));
    if (MemError() != noErr) return;
    (*h)[0] = char(n);
    std::memcpy(*h + 1, text.data(), n);
}

} // namespace qtml

namespace qttest
{

void SetGestaltVersion(int32_t version)
{
    Locked([&](State& s) { s.version = version; });
}

void SetNotCopyable(bool on)
{
    Locked([&](State& s) { s.notCopyable = on; });
}

void SetGWorldFails(bool on)
{
    Locked([&](State& s) { s.gworldFails = on; });
}

void SetExportFails(bool on)
{
    Locked([&](State& s) { s.exportFails = on; });
}

std::vector<FakeSample> EvenSamples(int count, TimeValue duration)
{
    std::vector<FakeSample> samples;
    for (int i = 0; i < count; ++i) samples.push_back({TimeValue(i * duration), duration});
    return samples;
}

void SetFakeMovie(const std::string& path, const FakeMovie& movie)
{
    Locked([&](State& s) { s.fakes[path] = movie; });
}

void Reset()
{
    Locked([](State& s) {
        s.version = kDefaultVersion;
        s.notCopyable = s.gworldFails = s.exportFails = false;
        s.fakes.clear();
    });
}

int LiveMovies()
{
    return Locked([](State& s) { return s.liveMovies; });
}

int QtmlUsers()
{
    return Locked([](State& s) { return s.qtmlUsers; });
}

int MoviesUsers()
{
    return Locked([](State& s) { return s.moviesUsers; });
}

} // namespace qttest
