// What the conversion and the player API share at the library boundary.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Nothing throws across the library boundary; memory running out inside is reported as such.
template <class Fn, class R> R Guard(R fallback, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// An environment switch such as MWK_NO_DIRECTSHOW: set when it holds "1".
inline bool Switched(const char* name)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// The library's module handle, which the converters and players are made with: nothing on this
// platform needs one.
constexpr uintptr_t kModule = 0;
