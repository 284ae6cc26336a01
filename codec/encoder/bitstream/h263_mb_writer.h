// The macroblock layer of H.263 pictures: macroblock header, motion-vector differences and the
// transform coefficients of the coded blocks. Every function returns -1 as soon as a write fails.
#pragma once

#include <cstdint>

struct EncContext;
struct EncBitstream;

enum H263MbType : int {
    MB_INTER = 0,
    MB_INTER_Q = 1,
    MB_INTER4V = 2,
    MB_INTRA = 3,
    MB_INTRA_Q = 4,
};

constexpr int MVS_FOUR_VECTORS = 2;

inline bool h263IsIntra(int mbType)
{
    return mbType == MB_INTRA || mbType == MB_INTRA_Q;
}

// COD, MCBPC, INTRA_MODE, MODB/CBPB, CBPY and DQUANT. The bits written, or -2 for a DQUANT that
// the syntax cannot carry (COD, MCBPC and CBPY are then already written).
int h263PutMbHeader(EncContext* context, int mbType, int cod, uint32_t cbp, uint32_t cbpb,
                    int dquant);

// One vector, or four with MVS_FOUR_VECTORS in flags; differences and predictors in half-pels,
// four values each. The bits written.
int h263PutMvs(EncContext* context, int flags, const int32_t* mvdX, const int32_t* mvdY,
               const int32_t* predX, const int32_t* predY, int mvdbX, int mvdbY);

// A difference wrapped into 0..63 with Table 14; the code length.
int vlcPutMvd(EncBitstream* bitstream, int value);
// A signed difference with the reversible code of Annex D; the code length.
int vlcPutMvdRvlc(EncBitstream* bitstream, int value);

// The coded blocks of a macroblock from 6 x 64 levels in raster order; 0 on success.
int h263PutBlocks(EncContext* context, const int8_t* levels, int mbType, uint32_t cbp,
                  int greyChroma);
int h263PutBlocksInt(EncContext* context, const int32_t* levels, int mbType, uint32_t cbp,
                     int greyChroma);
// One block; the bits written.
int tcoefPut(EncContext* context, int mbType, const int8_t* levels, int block, int greyChroma);
int tcoefPutInt(EncContext* context, int mbType, const int32_t* levels, int block, int greyChroma);

// The table code of one event without its sign; its length, or 0 (nothing written) when the
// table has no code for it.
int vlcPutTcoef(EncBitstream* bitstream, int counter, int run, int level, int last);
int vlcPutTcoefAic(EncBitstream* bitstream, int counter, int run, int level, int last);

int vlcPutMcbpcIntra(EncBitstream* bitstream, uint32_t cbp, int mbType);
int vlcPutMcbpcInter(EncBitstream* bitstream, uint32_t cbp, int mbType);
int vlcPutCbpy(EncBitstream* bitstream, uint32_t cbp, int mbType);
