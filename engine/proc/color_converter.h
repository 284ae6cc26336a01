// RGB24 to YUV 4:2:0 with BT.601 studio-range weights, from tables of the weights' multiples,
// cropping the picture to multiples of 4 about its centre.
#pragma once

#include <cstdint>

class CPictureBuffer;

class CColorConverter
{
public:
    // The converted size: width and |height| cut down to multiples of 4.
    void Init(int32_t width, int32_t height);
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
    // The plain form over columns from..to (even), and the SSE2 form, with the same results, over
    // the whole width (a multiple of 4). The rows come by value: a copy of its own, which the
    // byte stores cannot be taken to change, stays in registers.
    void ConvertRowsPlain(Rows rows, int32_t from, int32_t to) const;
    void ConvertRowsSse2(Rows rows) const;

    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_vector = false; // the SSE2 form, as the processor test chose at Init
    float m_table[kTables][256] = {};
    Share m_blue[256] = {};
    Share m_green[256] = {};
    Share m_red[256] = {};
};
