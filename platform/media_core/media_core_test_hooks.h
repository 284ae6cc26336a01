// Test-only: the FFmpeg core's plain forms, for tests that hold its vector forms to them.
#pragma once

namespace mcore
{

// 4:4:4 YUV into BGR rows by the plain form from now on (false: the vector form where there is
// one).
void UsePlainYuv444(bool plain);

} // namespace mcore
