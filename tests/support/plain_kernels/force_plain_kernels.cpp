// Compiled into every test that links the codec: with MWK_PLAIN_KERNELS=1 in the environment the
// run uses the plain kernels wherever a test does not choose, as on a processor without MMX, so
// that the plain twins pass every suite the vector forms pass.
#include "codec/common/kernels/pixel_kernels.h"

#include <cstdlib>

namespace
{

[[maybe_unused]] const bool forced = [] {
    const char* e = std::getenv("MWK_PLAIN_KERNELS");
    const bool on = e && e[0] == '1';
    if (on) cpuSetNoMmx(true);
    return on;
}();

} // namespace
