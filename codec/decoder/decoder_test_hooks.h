// Test and fault hooks of the decoder. Only tests include this header; nothing in the product
// calls these.
#pragma once

#include <cstdint>

struct OutputFilters;

namespace dectest
{

// ---- system layer (clock and timer threads) ------------------------------------------------

// The clock forgets its frequency, so the next clockInit reads an injected counter.
void clockReset();
// While set, timer threads that are told to quit hang until timerReleaseStalled.
void timerStallOnQuit(bool stall);
// Frees the hung threads and waits until they have ended.
void timerReleaseStalled();

// ---- allocation faults ---------------------------------------------------------------------

// The next `count` message nodes of a control queue cannot be allocated.
void failNextControlNodes(int count);
// The next `count` built-in render-image allocations fail.
void failNextImageAllocs(int count);
// The next `count` output filter runs fail.
void failNextFilters(int count);
// The filters every output stage runs from now on, and the built-in ones to restore.
void osSetFilters(const OutputFilters& filters);
const OutputFilters& osBuiltinFilters();

// ---- state as the tests see it -------------------------------------------------------------

// Frames made and not yet freed, in this process.
int liveFrameCount();
// The gamma table, or null.
const uint8_t* mdcGammaTable();
// The colour converter's 15/16-bit kernel: 1 MMX RGB555, 2 MMX RGB565, else the table kernel.
int ccvtKernelChoice();
// Stands in for the processor test taken at the converter's init.
void ccvtSetMmxFlag(int on);
int ccvtInitCount();

} // namespace dectest
