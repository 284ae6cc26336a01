#include "engine/proc/video_preprocessor.h"

#include "engine/api/mwk_types.h"
#include "engine/proc/picture_buffer.h"

#include <cstdlib>
#include <new>

CVideoPreprocessor::~CVideoPreprocessor()
{
    Close();
}

int CVideoPreprocessor::Init(int32_t srcWidth, int32_t srcHeight, int32_t maxWidth,
                             int32_t maxHeight, int keepAspect)
{
    Close();
    m_settings = {srcWidth, srcHeight, maxWidth, maxHeight, keepAspect};
    m_converter.Init(srcWidth, srcHeight);
    if (m_converter.Width() <= 0 || m_converter.Height() <= 0) return CNV_ERR_INTERNAL;
    // The intermediate keeps the source's stored row order; the scaler turns it over if needed.
    const int32_t signedHeight = srcHeight < 0 ? -m_converter.Height() : m_converter.Height();
    if (const int rc =
            m_scaler.SetSizes(m_converter.Width(), signedHeight, maxWidth, maxHeight, keepAspect))
        return rc;
    m_scaling = m_scaler.IsScaling();
    if (m_scaling) {
        m_intermediate.reset(new (std::nothrow) CPictureBuffer);
        if (!m_intermediate) return CNV_ERR_OUT_OF_MEMORY;
        m_intermediate->SetGeometry(m_converter.Width(), signedHeight, 0, CPictureBuffer::YUV420);
        if (m_intermediate->Attach(nullptr) != CNV_OK) {
            Close();
            return CNV_ERR_OUT_OF_MEMORY;
        }
    }
    return CNV_OK;
}

int CVideoPreprocessor::InitLike(const CVideoPreprocessor& other)
{
    const Settings s = other.m_settings;
    return Init(s.srcWidth, s.srcHeight, s.maxWidth, s.maxHeight, s.keepAspect);
}

int CVideoPreprocessor::GetOutputSize(int32_t* width, int32_t* height) const
{
    if (width) *width = m_scaler.OutputWidth();
    if (height) *height = -m_scaler.OutputHeight();
    return 1;
}

int CVideoPreprocessor::Process(const CPictureBuffer& source, CPictureBuffer& destination)
{
    if (!m_scaling) return m_converter.Convert(source, destination);
    if (!m_intermediate) return CNV_ERR_INTERNAL;
    if (const int rc = m_converter.Convert(source, *m_intermediate)) return rc;
    return m_scaler.Scale(*m_intermediate, destination);
}

int CVideoPreprocessor::Close()
{
    m_intermediate.reset();
    m_scaling = false;
    m_scaler.Close();
    return CNV_OK;
}

void CVideoPreprocessor::ClearPairs(void* /*a*/, double* b, double* c)
{
    if (b) *b = 0;
    if (c) *c = 0;
}
