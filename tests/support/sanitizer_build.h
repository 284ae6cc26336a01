// Whether this test binary runs under the address sanitizer, where the long sweeps and stream
// matrices are cut down to keep the sanitizer build's run time modest.
#pragma once

#include <cstdlib>

namespace mwktest
{

inline bool sanitizerBuild()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
    return true;
#endif
    return false;
}

// The sanitizer build, or a run that asks for the same short form (MWK_SANITIZER_BUILD set).
inline bool quickRun()
{
    const char* s = std::getenv("MWK_SANITIZER_BUILD");
    return sanitizerBuild() || (s && *s);
}

} // namespace mwktest
