// Test-only: the FFmpeg core's plain forms, for tests that hold its vector forms to them.
#pragma once

namespace mcore
{

// The ways to turn 4:4:4 YUV into BGR rows, all with the same results: one pixel at a time, eight
// a step with SSE2, sixteen with AVX2, 32 with AVX-512 (its byte and word operations); Best, the
// widest this processor has, is the default.
enum class Yuv444Form { Plain, Sse2, Avx2, Avx512, Best };

// The given form from now on; a form this processor lacks gives the widest it has. Returns the
// form taken.
Yuv444Form UseYuv444Form(Yuv444Form form);

} // namespace mcore
