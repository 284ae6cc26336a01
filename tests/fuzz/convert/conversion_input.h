// One input through the conversion's input path as the desktop program drives it: shared by the
// conversion fuzz target and the test that seeds it and keeps its regression cases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace convfuzz
{

// The API results along the way; -1 for a call that was not made.
struct Outcome {
    int open = -1;
    int converted = -1; // the result the end signal carried
    int saved = -1;
};

// Writes the bytes as a small .avi, .wav or .qvm (by their first bytes), then opens, converts
// (tiny pictures) and saves them through the cnv… API on the standard converter. Aborts when a
// conversion does not end within the bound, or when FFmpeg wrote past an output buffer.
Outcome RunConversionInput(const uint8_t* data, size_t size);

} // namespace convfuzz
