// Shrinks pictures to the size a conversion allows: the output size is decided once from the
// source size and the limits, then every picture is filtered separably with a windowed sinc
// (sinc under a square-root-cosine window spanning two output samples either side): a
// horizontal pass into a float picture, a vertical pass into the destination, rounded and
// clamped. Works on YUV 4:2:0 and RGB24 pictures.
#pragma once

#include "engine/proc/float_picture.h"
#include "engine/proc/vector_form.h"

#include <cstdint>
#include <memory>
#include <vector>

class CPictureBuffer;

class CVideoScaler
{
public:
    CVideoScaler() = default;
    virtual ~CVideoScaler() = default;
    CVideoScaler(const CVideoScaler&) = delete;
    CVideoScaler& operator=(const CVideoScaler&) = delete;

    // srcHeight may be negative (rows stored top-down). Returns 0, or 7 when a size is not
    // positive or the source is too small to keep a picture after scaling. Takes the best form
    // the processor test allows.
    int SetSizes(int32_t srcWidth, int32_t srcHeight, int32_t maxWidth, int32_t maxHeight,
                 int keepAspect);
    // Does nothing without scaling. The destination has the output size and the source's type;
    // its rows come out in the order its own height's sign gives. Returns 0, 6 or 7.
    int Scale(const CPictureBuffer& source, CPictureBuffer& destination);
    int Close();

    // Runs the form from now on, or the widest below it that this processor has; returns the
    // form taken. The forms differ only in how many samples a step takes.
    VectorForm UseForm(VectorForm form) { return m_form = VectorFormHere(form); }
    VectorForm CurrentForm() const { return m_form; }

    bool IsScaling() const { return m_scaling; }
    int32_t OutputWidth() const { return m_outWidth; }
    int32_t OutputHeight() const { return m_outHeight; }
    int32_t RowStep() const { return m_rowStep; }

    // One direction's taps: for output position i, buffer positions start[i] .. end[i] - 1
    // (source positions shifted by margin) with weights taps[i * maxTaps + k].
    struct Filter {
        std::vector<int32_t> start;
        std::vector<int32_t> end;
        std::vector<float> taps;
        int32_t maxTaps = 0;
        int32_t margin = 0;
    };
    static bool BuildTaps(int32_t src, int32_t out, Filter& filter);

private:
    int CreateBuffers(int32_t type);
    void ScaleRows(const CPictureBuffer& source, bool reverse);
    void ScaleColumns(CPictureBuffer& destination);
    // The horizontal pass over one block of rows laid out lane by lane in m_hRow: items
    // i x channels + c, for output sample i and channel c, go to dst[lane][item].
    void FilterBlock(int32_t items, float* const* dst, int lanes) const;
    void FilterBlockAvx2(int32_t items, float* const* dst, int lanes) const;
    void FilterBlockAvx512(int32_t items, float* const* dst, int lanes) const;

    int32_t m_srcWidth = 0;
    int32_t m_srcHeight = 0;
    int32_t m_outWidth = 0;
    int32_t m_outHeight = 0;
    bool m_scaling = false;
    int32_t m_rowStep = 1;
    bool m_created = false;
    int32_t m_chromaDivX = 2;
    int32_t m_chromaDivY = 2;
    std::unique_ptr<CFloatPicture> m_floatPicture;
    Filter m_h;
    Filter m_v;
    std::vector<float> m_hRow;         // a block of source rows with margins, row-interleaved
    std::vector<int32_t> m_hMirror;    // buffer position -> source sample offset
    std::vector<const float*> m_vRows; // the float rows under one output row's taps
    bool m_yuv = true;
    VectorForm m_form = VectorForm::Plain;
};
