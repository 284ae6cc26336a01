// Our stand-in for the question whether DirectShow is installed. Its filter graph exists (see
// dshow.h), but the filter-graph class is not offered to the engine yet: CoCreateInstance of
// CLSID_FilterGraph fails while this answers false, so the engine takes its own readers.
#pragma once

// True when a filter graph can be made.
bool DirectShowGraphCanBeCreated();
