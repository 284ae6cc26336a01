// RGB24 to YUV 4:2:0 with BT.601 studio-range weights, from tables of the weights' multiples,
// cropping the picture to multiples of 4 about its centre.
#pragma once

#include "engine/proc/vector_form.h"

#include <cstdint>

class CPictureBuffer;

class CColorConverter
{
public:
    using Form = VectorForm; // four pixels a step with SSE2, eight with AVX2, 16 AVX-512

    // The converted size: width and |height| cut down to multiples of 4. Takes the best form
    // the processor test allows.
    void Init(int32_t width, int32_t height);
    // Runs the form from now on, or the widest below it that this processor has; returns the
    // form taken.
    Form UseForm(Form form) { return m_form = VectorFormHere(form); }
    Form CurrentForm() const { return m_form; }
    // source: an RGB24 picture at least the converted size; destination: a YUV 4:2:0 picture of
    // the converted size. Rows land in the destination's own row order, whatever the source's.
    // Returns 0, or 7 for any other pair of pictures.
    int Convert(const CPictureBuffer& source, CPictureBuffer& destination) const;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

private:
    enum { YR, YG, YB, UR, UG, UB, VG, VB, kTables };
    // One component's share of a pixel's Y, Cb and Cr, in units of 2^-kFraction, with its sign
    // and, for one component each, the +16.5 and +128.5 offsets folded in.
    struct Share {
        int64_t y, u, v;
    };
    static constexpr int kFraction = 27;

    // One pair of source rows, cropped, and the output rows they make.
    struct Rows {
        const uint8_t* src0;
        const uint8_t* src1;
        uint8_t* y0;
        uint8_t* y1;
        uint8_t* u;
        uint8_t* v;
    };
    struct Pixel {
        int32_t y, cb, cr;
    };
    Pixel ConvertPixel(const uint8_t* bgr) const;
    // The plain form's values for the pixels of the count at bgr whose lanes are marked (bit
    // 4i for pixel i), in place of the vector form's.
    void SettleLanes(const uint8_t* bgr, uint32_t lanes, int count, int32_t* y, int32_t* cb,
                     int32_t* cr) const;
    // The plain form over columns from..to (even), and the vector forms, with the same results,
    // from a column (a multiple of 4) to the end of the width (a multiple of 4). The rows come
    // by value: a copy of its own, which the byte stores cannot be taken to change, stays in
    // registers.
    void ConvertRowsPlain(Rows rows, int32_t from, int32_t to) const;
    void ConvertRowsSse2(Rows rows, int32_t from) const;
    void ConvertRowsAvx2(Rows rows, int32_t from) const;
    void ConvertRowsAvx512(Rows rows) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    Form m_form = Form::Plain;
    float m_table[kTables][256] = {};
    Share m_blue[256] = {};
    Share m_green[256] = {};
    Share m_red[256] = {};
};
