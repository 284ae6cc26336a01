// The engine's own decoders offered to the DirectShow stand-in for what libavcodec lacks: QVG1,
// the engine's H.263 video, through CVideoCodec, so that graphs decode it as the standard road
// does. Whoever builds a DirectShow graph calls this first; calling it again does nothing.
#pragma once

void RegisterDirectShowDecoders();
