// Brings each source frame to the encoder's picture: RGB24 to YUV 4:2:0 (cropped to multiples
// of 4), then shrunk when it is larger than the conversion allows.
#pragma once

#include "engine/proc/color_converter.h"
#include "engine/proc/video_scaler.h"

#include <cstdint>
#include <memory>

class CPictureBuffer;

class CVideoPreprocessor
{
public:
    CVideoPreprocessor() = default;
    virtual ~CVideoPreprocessor();
    CVideoPreprocessor(const CVideoPreprocessor&) = delete;
    CVideoPreprocessor& operator=(const CVideoPreprocessor&) = delete;

    // srcHeight signed: negative for a top-down source, positive for a bottom-up one.
    // Returns 0, 6 when memory runs out, 7 when the source is too small to make a picture of.
    int Init(int32_t srcWidth, int32_t srcHeight, int32_t maxWidth, int32_t maxHeight,
             int keepAspect);
    // Set up as `other` was by its last Init, so that both prepare every picture alike.
    int InitLike(const CVideoPreprocessor& other);
    // The encoder's picture size; the height is negative: the output is always top-down.
    int GetOutputSize(int32_t* width, int32_t* height) const;
    // source RGB24 in its own row order; destination YUV 4:2:0 of the output size. Each picture
    // is prepared on its own: nothing of one carries over to the next.
    int Process(const CPictureBuffer& source, CPictureBuffer& destination);
    int Close();
    // Zeroes the two doubles at b and c; a is not touched.
    static void ClearPairs(void* a, double* b, double* c);

    bool IsScaling() const { return m_scaling; }

private:
    struct Settings {
        int32_t srcWidth = 0, srcHeight = 0, maxWidth = 0, maxHeight = 0;
        int keepAspect = 0;
    };

    Settings m_settings;
    bool m_scaling = false;
    CVideoScaler m_scaler;
    CColorConverter m_converter;
    std::unique_ptr<CPictureBuffer> m_intermediate;
};
