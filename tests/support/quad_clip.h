// The quad clip: a 3-second (or longer) 320 x 240, 25 fps MJPEG AVI of four flat quadrants with a
// 440 Hz tone at 44.1 kHz stereo, made by ffmpeg. A picture test looks for the four colours at the
// quadrant centres: upright and unswapped means each colour where it belongs.
#pragma once

#include <string>

namespace mwktest
{

struct QuadColour {
    int r, g, b;
};

// Top left, top right, bottom left, bottom right.
constexpr QuadColour kQuadColours[4] = {
    {200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 60}};

// Makes the clip at path (through runFfmpeg, which fails the test when ffmpeg does).
void makeQuadClip(const std::string& path, int seconds = 3);

} // namespace mwktest
