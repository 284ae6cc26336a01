// Any bytes as a small AVI, WAV or QVM through the conversion: open, describe, set, convert,
// wait for the end, save, close.
#include "tests/fuzz/convert/conversion_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    convfuzz::RunConversionInput(data, size);
    return 0;
}
