// Test-only: the ICM stand-in's answers that no libavcodec decoder gives.
#pragma once

namespace mwkicm
{

// ICDecompressGetFormatSize answers bytes from now on (0: the real size again).
void InjectDecompressFormatSize(long bytes);

} // namespace mwkicm
