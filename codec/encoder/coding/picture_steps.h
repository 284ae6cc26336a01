// What the picture drivers of both syntaxes share, below them: the sequence's statistics record,
// the bit budget of slices and video packets, padding the reference before the motion search,
// and after each picture the statistics and the reconstruction files.
#pragma once

#include <cstdint>
#include <cstdio>

struct EncContext;

// What the inter loop decided for one macroblock: its mode (motion-search value) and vectors.
struct EncMbTrace {
    int mode;
    int32_t vx[4], vy[4];
};

// Sequence totals.
struct EncStatistics {
    float snrY, snrU, snrV; // sums over inter pictures (the figures are not measured: 0)
    float qpSum;            // sum of the inter pictures' mean quantisers
    uint32_t interPictures;
    uint64_t totalBits;
    uint64_t firstPictureBits; // the picture at time stamp 0
    uint64_t elementBits[11];  // luma, chroma, MVD, CBPY, MCBPC, MODB, CBPB, COD, headers, DQUANT,
                               // INTRA_MODE
    uint64_t mbCounts[4];      // intra, inter, not coded, four vectors
    // Sequence state kept beside the totals: a picture failed, and the encoder accepts nothing
    // more but its closing.
    uint8_t failed;
    // Diagnostics seam: when the owner points this at mbCount entries, every inter picture
    // records its macroblock decisions there (the record never owns it).
    EncMbTrace* trace;
};

struct YuvFile {
    std::FILE* file;
    char name[100];
};

// Bits of one macroblock expected at quantiser q by the bit-budget segmentation.
int encMbBitsBase(uint32_t q);

// Whether the next macroblock joins a bit-budget segment (an H.263 slice or an MPEG-4 video
// packet) of k macroblocks, `coded` of them coded, that is `bits` long so far: when it fits the
// budget even as an intra macroblock, only as an inter one (as long as the average coded one so
// far), or not at all. A segment never grows past three rows.
enum EncSegmentFit { SEGMENT_FITS, SEGMENT_FITS_IF_INTER, SEGMENT_FULL };
EncSegmentFit encSegmentFit(int bits, int budget, uint32_t k, uint32_t coded, uint32_t qp,
                            uint32_t mbsPerRow);

// Pads the reference luma into the padded plane (when there is one).
void encMakePaddedReference(EncContext* context);
void encPadReference(EncContext* context, uint32_t border);

// Appends the reconstruction to the reconstruction files when they are asked for.
void encWriteReconstruction(EncContext* context);

// Records macroblock mbIndex's decision in the statistics' trace, when the owner set one.
void encTraceMb(EncContext* context, uint32_t mbIndex, int mode, const int32_t* vectorsX,
                const int32_t* vectorsY);

void encAccumulateStatistics(EncContext* context, float snrY, float snrU, float snrV);
// The end of an inter picture's statistics: its mean quantiser and figures into the inter
// totals, then encAccumulateStatistics.
void encInterPictureStatistics(EncContext* context);
void encPrintStatistics(EncContext* context);
// Frees the statistics and closes the reconstruction files.
void encPictureCodingRelease(EncContext* context);
// Makes the statistics record (once); 0 when out of memory.
int encStatisticsEnsure(EncContext* context);

YuvFile* yuvFileOpen(const char* name, const char* mode);
int yuvFileWrite(YuvFile* file, uint32_t count, const uint8_t* plane);
void yuvFileClose(YuvFile* file);
