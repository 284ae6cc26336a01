// Video decoders for FOURCCs libavcodec lacks, which the graph uses like its own: the layer
// above registers a factory per FOURCC (the engine registers its own codec for QVG1), so that
// this stand-in links no codec. Registration is thread-safe; a graph asks at build time.
#pragma once

#include "platform/riff/bitmap_info_header.h"

#include <cstdint>
#include <memory>

namespace dshow
{

class ExternalVideoDecoder
{
public:
    virtual ~ExternalVideoDecoder() = default;
    // The stream's format (biSize counts the codec's bytes behind the header; biHeight as the
    // container says). False: the stream cannot be decoded.
    virtual bool Open(const BITMAPINFOHEADER* format) = 0;
    // One packet in. 1: a picture came out and was written into picture (B, G, R, rows
    // top-down, pitch bytes apart, the format's size); 0: none came out; -1: damaged data.
    virtual int Decode(const uint8_t* data, uint32_t bytes, bool keyFrame, uint8_t* picture,
                       int32_t pitch) = 0;
};

using VideoDecoderFactory = std::unique_ptr<ExternalVideoDecoder> (*)();

// A null factory removes the FOURCC's decoder.
void RegisterVideoDecoder(uint32_t fourcc, VideoDecoderFactory factory);
bool HasVideoDecoder(uint32_t fourcc);
// Null when none is registered.
std::unique_ptr<ExternalVideoDecoder> MakeVideoDecoder(uint32_t fourcc);

} // namespace dshow
