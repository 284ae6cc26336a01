// Test driver of the H.263 writers: pictures whose macroblocks carry test-chosen levels (and, in
// P pictures, test-chosen vectors), written with the encoder's own header and macroblock
// writers, together with the picture a decoder must reconstruct from them (our dequantiser and
// inverse DCT, the Annex I prediction, half-pel motion compensation).
#pragma once

#include "codec/encoder/enc_context.h"
#include "tests/support/ffmpeg_oracle.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

struct PictureOptions {
    uint32_t format = ENC_FORMAT_QCIF;
    uint32_t width = 176, height = 144; // custom format: the source size
    bool aic = false;
    bool mq = false;
    bool umv = false;               // unrestricted vectors (Annex D)
    uint32_t gobHeaderInterval = 0; // a GOB header every n GOBs
    bool slicesByBits = false;      // a new slice every sliceMbs macroblocks
    uint32_t sliceMbs = 0;
    int segmentQuantStep = 0; // GQUANT / SQUANT move the quantiser by this much (wrapping)
};

// The levels of one macroblock: 6 blocks x 64 in raster order; for intra blocks without
// advanced intra coding, position 0 holds the INTRADC level 1..254.
struct MbLevels {
    int32_t level[384] = {};
};

class PictureMaker
{
public:
    explicit PictureMaker(const PictureOptions& options);
    ~PictureMaker();
    PictureMaker(const PictureMaker&) = delete;
    PictureMaker& operator=(const PictureMaker&) = delete;

    EncContext* context() { return m_ctx; }
    uint32_t mbCount() const { return m_ctx->mbCount; }
    uint32_t mbsPerRow() const { return m_ctx->mbsPerRow; }

    // Starts a picture: the header is written at once. Returns the header writer's result.
    int beginPicture(bool intra, uint32_t qp);
    // The quantiser that applies to the next macroblock.
    uint32_t quant() const { return m_qp; }
    // The Annex I prediction the next intra macroblock gets for block k in mode `mode` (what a
    // block of zero levels would reconstruct to); used to steer levels into range.
    // Block k of rec becomes the reconstruction of the block's 64 levels (null: all zero) under
    // mode `mode`, predicted from rec's earlier blocks and the neighbours.
    void aicReconstructBlock(int mode, int block, const int32_t* levels, int32_t rec[384]);

    // Codes the next macroblock. mbType 3/4 intra, 0/1 inter (vector mvx, mvy in half-pels),
    // cod 1 skips it. dquant: Table 12 step, or under Annex T the code 2/3, or (with
    // dquantEscape) the new QUANT. Returns the macroblock writers' first failure, or 0.
    int intraMb(int mbType, const MbLevels& levels, int aicMode = 0, int dquant = 0,
                bool dquantEscape = false);
    int interMb(int mbType, int mvx, int mvy, const MbLevels& levels, int dquant = 0);
    // An INTER4V macroblock: choose(block, predX, predY) gives each luma block's vector in
    // turn, once the vectors of the blocks before it are known.
    using VectorChooser = std::function<std::pair<int, int>(int block, int px, int py)>;
    int inter4vMb(const VectorChooser& choose, const MbLevels& levels);
    // Whether luma block `block` (0..3) of the next macroblock at (vx, vy) stays inside.
    bool blockInside(int block, int vx, int vy) const;
    int skipMb();
    // The H.263 predictor of the next macroblock's vector (no GOB headers or slices).
    void nextPredictor(int* px, int* py) const;
    // Whether a 16x16 prediction at vector (mvx, mvy) of the next macroblock stays inside the
    // reference, chroma included.
    bool vectorInside(int mvx, int mvy) const;
    // Pads the picture to a byte boundary; returns the writer's result.
    int endPicture();

    // The coded bytes so far and the pictures a decoder must produce from them.
    std::vector<uint8_t> stream() const;
    const std::vector<mwktest::YuvFrame>& expected() const { return m_expected; }
    const std::vector<bool>& intraPictures() const { return m_intraPictures; }

    // Gives the writer a buffer of exactly `capacity` bytes (heap, so that the sanitizer sees
    // any write outside it); 0 restores the default.
    void setCapacity(size_t capacity);

private:
    void startSegmentIfDue();
    void reconstructInter(int mbx, int mby, int mvx, int mvy);
    void addResidual(const int32_t* levels, int block, int mbx, int mby, bool intra, int qp);
    void finishMb();

    EncContext* m_ctx = nullptr;
    PictureOptions m_opt;
    uint8_t* m_buffer = nullptr;
    size_t m_capacity = 0;
    std::vector<uint8_t> m_done; // bytes of finished pictures
    uint32_t m_mb = 0;
    uint32_t m_qp = 0;
    bool m_intra = true;
    int m_tr = 0;
    // Reconstruction at the coded size, and the reference of P pictures.
    std::vector<uint8_t> m_rec[3], m_ref[3];
    std::vector<int32_t> m_aicStore;
    // Vectors per 8x8 luma block (two per macroblock column and row), for vector prediction.
    std::vector<int32_t> m_mvx, m_mvy;
    int blockPredictor(int block, int* px, int* py) const;
    void setMbVector(int vx, int vy);
    int gridIndex(int gx, int gy) const { return gy * 2 * static_cast<int>(m_ctx->mbsPerRow) + gx; }
    uint32_t m_segmentStart = 0; // first macroblock of the current GOB or slice
    std::vector<mwktest::YuvFrame> m_expected;
    std::vector<bool> m_intraPictures;
};

// Codes an intra picture of random levels through maker (INTRADC 40 to 209 and four small AC
// levels per block, QUANT 6); returns maker's stream.
std::vector<uint8_t> randomIntraPicture(PictureMaker& maker, std::mt19937& rng);

// Spreads `events` of (last, run, level) over blocks: returns the raster levels of each block
// in scan order `scan`, starting at scan position `first`.
struct TcoefEventSpec {
    int last, run, level;
};
std::vector<std::vector<int32_t>> packEvents(const std::vector<TcoefEventSpec>& events,
                                             const uint8_t* scan, int first);
