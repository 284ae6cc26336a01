/*
 * Carries a picture through the steps around its macroblock loop, with state kept on the context.
 * The statistics and the output files are zeroed records made on first use, and the steps that use
 * them do without when they are null. Before an inter loop the reference luma is copied into a
 * bordered plane; during the loop the segment test compares bits written with a budget. After the
 * loop the picture's bit counters are added to the totals and handed to rate control, so this must
 * happen before the next picture clears them. The release function frees both records and clears
 * their pointers.
 */
#include "codec/encoder/coding/picture_steps.h"

#include "codec/encoder/enc_context.h"
#include "codec/encoder/rate_control.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Output handles kept between pictures. With a single output file only slot 0 is filled; otherwise
// the slots hold Y, U and V.
struct ReconFiles {
    YuvFile* file[3];
    bool opened;
};

} // namespace

void encWriteReconstruction(EncContext* c)
{
    EncParams* p = c->params;
    if (!p->writeReconstruction) return;
    auto* rf = static_cast<ReconFiles*>(c->reconFiles);
    if (!rf) {
        rf = static_cast<ReconFiles*>(std::calloc(1, sizeof(ReconFiles)));
        if (!rf) return;
        c->reconFiles = rf;
    }
    const bool three = p->reconFileMode == 3;
    if (!rf->opened) {
        // Set before the attempt, so a file that fails to open is not retried for each picture;
        // its slot stays null and yuvFileWrite turns the writes away.
        rf->opened = true;
        static const char* const kDefaults[4] = {"encrec.yuv", "encrec.y", "encrec.u", "encrec.v"};
        for (int i = 0; i < (three ? 3 : 1); ++i) {
            // Name 0 belongs to the combined file and names 1 to 3 to the separate planes, hence
            // the shift by one.
            const int n = three ? i + 1 : 0;
            const char* name = p->reconFileNames[n] ? p->reconFileNames[n] : kDefaults[n];
            rf->file[i] = yuvFileOpen(name, "wb");
        }
    }
    const uint32_t luma = p->codedWidth * p->codedHeight;
    // The handles stay open, so each picture lands after the previous one. In a combined file the
    // order of these three calls is the plane order, Y then U then V.
    yuvFileWrite(rf->file[0], luma, c->recon.y.data);
    yuvFileWrite(rf->file[three ? 1 : 0], luma / 4, c->recon.u.data);
    yuvFileWrite(rf->file[three ? 2 : 0], luma / 4, c->recon.v.data);
}

YuvFile* yuvFileOpen(const char* name, const char* mode)
{
    if (!name || std::strlen(name) > 99) return nullptr; // the record keeps the whole name
    std::FILE* f = std::fopen(name, mode);
    if (!f) return nullptr;
    auto* y = static_cast<YuvFile*>(std::calloc(1, sizeof(YuvFile)));
    if (!y) {
        std::fclose(f);
        return nullptr;
    }
    y->file = f;
    std::strcpy(y->name, name);
    return y;
}

// Returns 0 when all bytes were written and 2 for a null file or a short write.
int yuvFileWrite(YuvFile* file, uint32_t count, const uint8_t* plane)
{
    if (!file || !file->file) return 2;
    return std::fwrite(plane, 1, count, file->file) == count ? 0 : 2;
}

void yuvFileClose(YuvFile* file)
{
    if (!file) return;
    if (file->file) std::fclose(file->file);
    std::free(file);
}

// Can be called again, since both pointers are cleared. The trace array belongs to its owner and
// is left alone.
void encPictureCodingRelease(EncContext* c)
{
    if (auto* rf = static_cast<ReconFiles*>(c->reconFiles)) {
        for (YuvFile* f : rf->file) yuvFileClose(f);
        std::free(rf);
        c->reconFiles = nullptr;
    }
    std::free(c->statistics);
    c->statistics = nullptr;
}

int encStatisticsEnsure(EncContext* c)
{
    if (!c->statistics)
        c->statistics = static_cast<EncStatistics*>(std::calloc(1, sizeof(EncStatistics)));
    return c->statistics ? 1 : 0;
}

int encMbBitsBase(uint32_t q)
{
    // The product is divided in integers before the subtraction: q = 10 gives 42 - 13 = 29, and q
    // = 31 gives 42 - 40 = 2.
    return 42 - static_cast<int>(13 * q / 10);
}

EncSegmentFit encSegmentFit(int bits, int budget, uint32_t k, uint32_t coded, uint32_t qp,
                            uint32_t mbsPerRow)
{
    const int base = encMbBitsBase(qp);
    // An intra macroblock is reckoned at eight times the base, an inter one at the average so far,
    // or twice the base while none is coded, which also avoids dividing by zero. With qp 10,
    // budget 1000, 800 bits and 10 coded, intra needs 232 and overshoots at 1032, but inter needs
    // 80 and fits at 880.
    const int e = 8 * base, a = coded ? bits / static_cast<int>(coded) : 2 * base;
    const bool rows = k <= 3 * mbsPerRow;
    if (bits + e <= budget && rows) return SEGMENT_FITS;
    if (bits + a <= budget && rows) return SEGMENT_FITS_IF_INTER;
    return SEGMENT_FULL;
}

// Fills a plane of (w + 2b) by (h + 2b) bytes, which must already be allocated. For w = 176 and b
// = 16 a row takes 208 bytes, and the first picture sample sits at 16 * 208 + 16 = 3344.
void encPadReference(EncContext* c, uint32_t b)
{
    const uint32_t w = c->params->codedWidth, h = c->params->codedHeight;
    const size_t pw = w + 2 * b;
    uint8_t* plane = c->paddedPlane.data;
    const uint8_t* ref = c->reference.y.data;
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* d = plane + (r + b) * pw;
        const uint8_t* s = ref + static_cast<size_t>(r) * w;
        std::memset(d, s[0], b);
        std::memcpy(d + b, s, w);
        std::memset(d + b + w, s[w - 1], b);
    }
    // Rows above and below repeat the first and last padded rows, corners included.
    for (uint32_t r = 0; r < b; ++r) {
        std::memcpy(plane + r * pw, plane + b * pw, pw);
        std::memcpy(plane + (b + h + r) * pw, plane + (b + h - 1) * pw, pw);
    }
}

void encMakePaddedReference(EncContext* c)
{
    // The border is the one the plane was made with, whatever the header form is now.
    if (c->paddedRef) encPadReference(c, c->paddedBorder);
}

void encAccumulateStatistics(EncContext* c, float snrY, float snrU, float snrV)
{
    (void)snrY, (void)snrU, (void)snrV;
    const uint32_t bits = encBitCountersTotal(c->bitstream->counters);
    if (EncStatistics* s = c->statistics) {
        s->totalBits += bits;
        // The picture stamped 0 is held apart from the element and macroblock sums; the printed
        // total subtracts its bits for the same reason.
        if (c->timeStamp == 0) {
            s->firstPictureBits = bits;
        } else {
            for (int i = 0; i < 11; ++i) s->elementBits[i] += c->bitstream->counters->count[i];
            for (int i = 0; i < 4; ++i) s->mbCounts[i] += c->mbModeCounts[i];
        }
    }
    // Runs even without a statistics record, because rate control needs the size of each picture.
    encRateControlPictureDone(c, bits);
}

// Reads the context's qpMean, so the caller sets that for this picture first.
void encInterPictureStatistics(EncContext* c)
{
    if (EncStatistics* st = c->statistics) {
        st->qpSum += c->qpMean;
        st->snrY += c->snrY;
        st->snrU += c->snrU;
        st->snrV += c->snrV;
        ++st->interPictures;
    }
    encAccumulateStatistics(c, 0.0f, 0.0f, 0.0f);
}

void encTraceMb(EncContext* c, uint32_t m, int mode, const int32_t* vx, const int32_t* vy)
{
    if (EncMbTrace* t = c->statistics ? c->statistics->trace : nullptr) {
        t[m].mode = mode;
        std::memcpy(t[m].vx, vx, sizeof t[m].vx);
        std::memcpy(t[m].vy, vy, sizeof t[m].vy);
    }
}

void encPrintStatistics(EncContext* c)
{
    const EncStatistics zero{};
    const EncStatistics* s = c->statistics ? c->statistics : &zero;
    const EncParams* p = c->params;
    const char* dash = "------------------------\n";
    const uint32_t n = s->interPictures;
    std::printf("%s", dash);
    if (n > 0) {
        const auto avg = [n](uint64_t v) { return static_cast<int>(v / n); };
        std::printf("Results For P frames:     \t%d\n", static_cast<int>(n));
        std::printf("SNR for Y :   \t%.2f\n", s->snrY / n);
        std::printf("SNR for U :   \t%.2f\n", s->snrU / n);
        std::printf("SNR for V :   \t%.2f\n", s->snrV / n);
        std::printf("%s", dash);
        const int counts[4] = {avg(s->mbCounts[0]), avg(s->mbCounts[1]), avg(s->mbCounts[2]),
                               avg(s->mbCounts[3])};
        std::printf("# intra MBs:        %d\n", counts[0]);
        std::printf("# inter MBs:        %d\n", counts[1]);
        std::printf("# inter MBs(COD=1): %d\n", counts[2]);
        std::printf("# inter MBs(4 MVs): %d\n", counts[3]);
        std::printf("# not coded MBs:    %d\n",
                    static_cast<int>(c->mbCount) - counts[0] - counts[1] - counts[2] - counts[3]);
        std::printf("%s", dash);
        const uint64_t* e = s->elementBits;
        std::printf("Y-coeffs:           %d\n", avg(e[BITS_LUMA_COEFF]));
        std::printf("Cr-coeffs:          %d\n", avg(e[BITS_CHROMA_COEFF]));
        std::printf("MVD[-|2|3|4|B]:     %d\n", avg(e[BITS_MVD]));
        std::printf("CBPY:               %d\n", avg(e[BITS_CBPY]));
        std::printf("MCBPC:              %d\n", avg(e[BITS_MCBPC]));
        std::printf("MODB:               %d\n", avg(e[BITS_MODB]));
        std::printf("CBPB:               %d\n", avg(e[BITS_CBPB]));
        std::printf("COD:                %d\n", avg(e[BITS_COD]));
        std::printf("DQUANT:             %d\n", avg(e[BITS_DQUANT]));
        std::printf("INTRA_MODE          %d\n", avg(e[BITS_INTRA_MODE]));
        std::printf("Headers:            %d\n", avg(e[BITS_HEADER]));
        std::printf("========================\n");
        std::printf("Total bits:         %d\n", avg(s->totalBits - s->firstPictureBits));
    }
    std::printf("Total frames: \t%d\n", static_cast<int>(c->codedPictures));
    std::printf("Total bytes:  \t%d\n", static_cast<int>(s->totalBits / 8));
    // Every figure in floating point: a sequence of one picture has T = 0.
    const double t = static_cast<double>(c->timeStamp) + c->tsDelta - p->firstTimeStamp;
    const double rate = p->sourceFrameRate;
    // Time stamps count source frame periods, so dividing by the frame rate gives seconds: 60 at
    // 30 Hz is 2 seconds.
    std::printf("Original seq time: %.2f sec\n", t / rate);
    if (n > 0) std::printf("Mean quantizer (for P frames) : %.2f\n", s->qpSum / n);
    std::printf("Mean frame rate  : %.2f Hz\n", (c->codedPictures - 1.0) / t * rate);
    if (p->bitRate != 0) std::printf("Target bit rate  : %d bit/sec\n", p->bitRate);
    std::printf("Obtained bit rate: %.2f bit/sec\n",
                static_cast<double>(s->totalBits) / (t / rate));
    std::fflush(stdout);
}
