// A converted QVM file read back through the engine's own reader (frame ticks and sizes, layer
// rates, the audio blocks), a measure of how well a signal holds a tone, and the program's two
// video presets with the tick step each codes at. For the conversion suites, which link the
// engine.
#pragma once

#include "engine/api/cnv_api.h"
#include "platform/riff/wave_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mwktest
{

struct Preset {
    uint32_t width, height;
    double fps;
    uint32_t tickStep; // in the QVM's 1/30 s ticks
};
constexpr Preset kSmooth{112, 80, 10.0, 3};
constexpr Preset kNormal{128, 96, 7.5, 4};
// Settings p with the preset's size and rate.
_ConvertParametersStruct WithPreset(_ConvertParametersStruct p, const Preset& preset);

struct ReadBack {
    std::vector<uint32_t> ticks;
    std::vector<uint32_t> sizes;
    std::vector<double> layerRates;
    double intraRate = 0;
    std::vector<uint8_t> audio;
    WaveFormatBuffer audioFormat;
    int width = 0, height = 0;
};

// Expects the file to open and its header to be sound.
ReadBack ReadQvm(const std::string& path);

// Expects one picture per tick step of the preset over `seconds`, from tick 0 (the plan may end
// with up to two more).
void ExpectPresetTicks(const ReadBack& r, const Preset& preset, double seconds);

// Normalised correlation of a signal with the best-fitting sine of frequency f.
double ToneCorrelation(const std::vector<int16_t>& s, double f, double rate);

} // namespace mwktest
