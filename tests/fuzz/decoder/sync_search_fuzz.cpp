// Every start-code search over arbitrary bytes: each must end and stay inside the block.
#include "tests/codec/decoder/h263/sync_exercise.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A private copy of exactly the input's size, so any read past it is caught.
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    if (!synctest::exerciseAll(copy, size)) std::abort();
    std::free(copy);
    return 0;
}
