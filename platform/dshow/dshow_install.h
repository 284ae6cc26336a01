// Our stand-in for the question whether DirectShow is installed: it is, unless the environment
// says MWK_NO_DIRECTSHOW=1. CoCreateInstance of CLSID_FilterGraph asks this, so every part of
// the engine sees one answer.
#pragma once

// True when a filter graph can be made (read at every call).
bool DirectShowGraphCanBeCreated();
