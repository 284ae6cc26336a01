#include "tests/support/quad_clip.h"

#include "tests/support/test_util.h"

#include <cstdio>
#include <string>

namespace mwktest
{

void makeQuadClip(const std::string& path, int seconds)
{
    const std::string d = std::to_string(seconds);
    std::string args;
    for (const QuadColour& c : kQuadColours) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", c.r, c.g, c.b);
        args += std::string("-f lavfi -i color=c=") + colour + ":s=160x120:r=25:d=" + d + " ";
    }
    args += "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d +
            " "
            "-filter_complex '[0][1][2][3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]' "
            "-map '[v]' -map 4:a -ac 2 -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le "
            "-t " +
            d + " " + shellQuote(path);
    runFfmpeg(args);
}

} // namespace mwktest
