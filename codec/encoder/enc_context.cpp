#include "codec/encoder/enc_context.h"

#include "codec/common/acdc_pred.h"
#include "codec/common/mv_store.h"

#include <cstdlib>
#include <new>

namespace
{

bool planeAlloc(EncPlane* plane, size_t size)
{
    plane->raw = static_cast<uint8_t*>(std::calloc(size + 7, 1));
    if (!plane->raw) {
        plane->data = nullptr;
        return false;
    }
    const auto addr = reinterpret_cast<uintptr_t>(plane->raw);
    plane->data = plane->raw + ((8 - (addr & 7)) & 7);
    return true;
}

void planeFree(EncPlane* plane)
{
    std::free(plane->raw);
    plane->raw = nullptr;
    plane->data = nullptr;
}

bool frameSetAlloc(EncFrameSet* set, uint32_t width, uint32_t height)
{
    const size_t luma = static_cast<size_t>(width) * height;
    return planeAlloc(&set->y, luma) && planeAlloc(&set->u, luma / 4) &&
           planeAlloc(&set->v, luma / 4);
}

void frameSetFree(EncFrameSet* set)
{
    planeFree(&set->y);
    planeFree(&set->u);
    planeFree(&set->v);
}

struct StandardFormat {
    uint32_t width, height, mbCount, gobCount, mbRowsPerGob, mbsPerGob, mbsPerRow;
};

// Indexed by format code 1..5.
constexpr StandardFormat kStandardFormats[6] = {
    {0, 0, 0, 0, 0, 0, 0},           {128, 96, 48, 6, 1, 8, 8},
    {176, 144, 99, 9, 1, 11, 11},    {352, 288, 396, 18, 1, 22, 22},
    {704, 576, 1584, 18, 2, 88, 44}, {1408, 1152, 6336, 18, 4, 352, 88},
};

uint32_t roundUp16(uint32_t v)
{
    return (v + 15) & ~15u;
}

// Sets the geometry fields from sourceFormat; false for a format code without a geometry.
bool setGeometry(EncContext* c)
{
    EncParams* p = c->params;
    if (p->sourceFormat >= ENC_FORMAT_SQCIF && p->sourceFormat <= ENC_FORMAT_16CIF) {
        const StandardFormat& f = kStandardFormats[p->sourceFormat];
        p->codedWidth = p->sourceWidth = f.width;
        p->codedHeight = p->sourceHeight = f.height;
        c->fitSource = 0;
        c->mbCount = f.mbCount;
        c->gobCount = f.gobCount;
        c->mbRowsPerGob = f.mbRowsPerGob;
        c->mbsPerGob = c->mbsInLastGob = f.mbsPerGob;
        c->mbsPerRow = f.mbsPerRow;
        c->lastGobShort = 0;
    } else if (p->sourceFormat == ENC_FORMAT_CUSTOM) {
        // The custom size arrives in codedWidth/codedHeight (the setter) and is the source size.
        p->sourceWidth = p->codedWidth;
        p->sourceHeight = p->codedHeight;
        // The sizes a custom format can signal (PWI, PHI) and the setter accepts.
        if (p->sourceWidth < 4 || p->sourceWidth > 2048 || p->sourceHeight < 4 ||
            p->sourceHeight > 1152 || p->sourceWidth % 4 || p->sourceHeight % 4)
            return false;
        p->codedWidth = roundUp16(p->sourceWidth);
        p->codedHeight = roundUp16(p->sourceHeight);
        c->fitSource = (p->codedWidth != p->sourceWidth || p->codedHeight != p->sourceHeight);
        const uint32_t w = p->codedWidth, h = p->codedHeight;
        c->mbsPerRow = w / 16;
        c->mbCount = (h / 16) * (w / 16);
        c->mbRowsPerGob = h < 401 ? 1 : (h > 800 ? 4 : 2);
        c->gobCount = (h / 16) / c->mbRowsPerGob;
        c->mbsPerGob = c->mbRowsPerGob * c->mbsPerRow;
        c->mbsInLastGob = c->mbCount - (c->gobCount - 1) * c->mbsPerGob;
        c->lastGobShort = c->mbsInLastGob != c->mbsPerGob ? 1 : 0;
    } else {
        return false;
    }
    if (c->mpeg4) {
        c->gobCount = 1;
        c->mbRowsPerGob = (p->codedHeight + 15) / 16;
        c->mbsPerGob = c->mbsInLastGob = c->mbCount;
        c->lastGobShort = 0;
    }
    c->mbRows = p->codedHeight / 16;
    c->blocksPerRow = p->codedWidth / 8;
    return true;
}

} // namespace

int encExtendedHeaderDecision(const EncContext* c)
{
    const EncParams* p = c->params;
    // Alternate rounding flips the rounding type, which only the extended header can signal.
    return (p->referencePictureSelection || p->deblockingFilter || p->advancedIntraCoding ||
            p->modifiedQuantization || p->slicesByMbCount || p->slicesByBits ||
            p->alternateRounding || p->sourceFormat == ENC_FORMAT_CUSTOM)
               ? 1
               : 0;
}

int encFramesAlloc(EncContext* c)
{
    encFramesFree(c);
    if (!setGeometry(c)) return 0;
    const uint32_t w = c->params->codedWidth, h = c->params->codedHeight;
    if (!frameSetAlloc(&c->source, w, h) || !frameSetAlloc(&c->recon, w, h) ||
        !frameSetAlloc(&c->reference, w, h))
        return 0;
    c->mbMode = static_cast<uint8_t*>(std::calloc(c->mbCount, 1));
    c->mbQuant = static_cast<uint32_t*>(std::calloc(c->mbCount, sizeof(uint32_t)));
    c->mbChromaQuant = static_cast<uint32_t*>(std::calloc(c->mbCount, sizeof(uint32_t)));
    return c->mbMode && c->mbQuant && c->mbChromaQuant ? 1 : 0;
}

void encFramesFree(EncContext* c)
{
    frameSetFree(&c->source);
    frameSetFree(&c->recon);
    frameSetFree(&c->reference);
    std::free(c->mbMode);
    std::free(c->mbQuant);
    std::free(c->mbChromaQuant);
    c->mbMode = nullptr;
    c->mbQuant = nullptr;
    c->mbChromaQuant = nullptr;
}

static int paddedPlaneAlloc(EncContext* c, uint32_t border)
{
    c->paddedBorder = border;
    const size_t w = c->params->codedWidth + 2 * border;
    const size_t h = c->params->codedHeight + 2 * border;
    if (!planeAlloc(&c->paddedPlane, w * h)) return 0;
    c->paddedRef = 1;
    return 1;
}

uint32_t encPaddedBorderNeeded(const EncContext* c)
{
    const EncParams* p = c->params;
    if (c->mpeg4) return p->mpeg4VectorsOutside ? (c->fCode >= 2 ? 32 : 16) : 0;
    if (!(p->advancedPrediction == 1 || p->unrestrictedMv == 1 || p->deblockingFilter)) return 0;
    // The border follows the header form the pictures will get: the plain form's Annex D
    // vectors reach 31.5 pixels outside, the extended form's are clamped to 16.
    return p->unrestrictedMv == 1 && !encExtendedHeaderDecision(c) ? 32 : 16;
}

int encPaddedRefAlloc(EncContext* c)
{
    encPaddedRefFree(c);
    const EncParams* p = c->params;
    c->umvPlain = p->unrestrictedMv == 1 ? 1 : 0;
    if (!(p->advancedPrediction == 1 || p->unrestrictedMv == 1 || p->deblockingFilter)) return 1;
    c->wideBorder = p->unrestrictedMv == 1 ? 1 : 0;
    return paddedPlaneAlloc(c, encPaddedBorderNeeded(c));
}

int encPaddedRefAllocM4(EncContext* c)
{
    encPaddedRefFree(c);
    const EncParams* p = c->params;
    if (!p->mpeg4VectorsOutside) return 1;
    c->wideBorder = c->fCode >= 2 ? 1 : 0;
    return paddedPlaneAlloc(c, c->wideBorder ? 32 : 16);
}

void encPaddedRefFree(EncContext* c)
{
    planeFree(&c->paddedPlane);
    c->paddedRef = 0;
    c->wideBorder = 0;
    c->paddedBorder = 0;
}

int encPbBuffersAlloc(EncContext* c)
{
    encPbBuffersFree(c);
    if (!c->params->pbFrames) return 1;
    if (!frameSetAlloc(&c->bPicture, c->params->codedWidth, c->params->codedHeight)) return 0;
    c->pbMbBuffer = static_cast<uint8_t*>(std::calloc(c->mbCount, 504));
    return c->pbMbBuffer ? 1 : 0;
}

void encPbBuffersFree(EncContext* c)
{
    frameSetFree(&c->bPicture);
    std::free(c->pbMbBuffer);
    c->pbMbBuffer = nullptr;
}

int encAcdcStoreCreate(EncContext* c)
{
    encAcdcStoreFree(c);
    c->acdcStore = new (std::nothrow) AcdcPredStore;
    if (!c->acdcStore) return 0;
    return acdcStoreInit(c->acdcStore, static_cast<int>(c->mbsPerRow)) == 0 ? 1 : 0;
}

void encAcdcStoreFree(EncContext* c)
{
    if (!c->acdcStore) return;
    acdcStoreFree(c->acdcStore);
    delete c->acdcStore;
    c->acdcStore = nullptr;
}

int encFrameStoreSetup(EncContext* c, int pictureCount)
{
    return encFrameStoreCreate(&c->frameStore, pictureCount, c->params->codedWidth,
                               c->params->codedHeight, c->gobCount);
}

void encFrameStoreRelease(EncContext* c)
{
    encFrameStoreFree(&c->frameStore);
}

uint32_t encTemporalLevel(const EncContext* c, uint32_t timeStamp)
{
    const EncParams* p = c->params;
    const int levels = p->temporalLevels < 0 ? 0 : (p->temporalLevels > 4 ? 4 : p->temporalLevels);
    if (levels == 0) return 0;
    const uint32_t d = timeStamp - c->lastIntraTimeStamp;
    for (int i = 0; i < levels; ++i)
        if (p->levelDivisors[i] != 0 && d % p->levelDivisors[i] == 0) return i;
    // No divisor divides the distance: the picture belongs to the top level, which the frame
    // store holds, rather than to a level past its end.
    return static_cast<uint32_t>(levels - 1);
}

uint32_t encM4FCode(const EncParams* p)
{
    // vop_fcode_forward has 3 bits and 0 is forbidden.
    return p->fCode < 1 ? 1u : (p->fCode > 7 ? 7u : static_cast<uint32_t>(p->fCode));
}

int encPartitionWritersAlloc(EncContext* c)
{
    encPartitionWritersFree(c);
    if (!c->mpeg4 || !c->params->dataPartitioning) return 1;
    // Each partition may have to hold a whole picture: the largest macroblock (six blocks of 64
    // escaped coefficients) times the macroblocks, and room for the headers.
    const size_t capacity = static_cast<size_t>(c->mbCount) * 1600 + 4096;
    for (EncBitWriter*& w : c->partitionWriters) {
        w = bwCreate();
        auto* buffer = static_cast<uint8_t*>(std::calloc(capacity, 1));
        if (!w || !buffer) {
            std::free(buffer);
            if (w) bwFree(w);
            w = nullptr;
            encPartitionWritersFree(c);
            return 0;
        }
        bwAttach(w, buffer, static_cast<uint32_t>(capacity));
    }
    return 1;
}

void encPartitionWritersFree(EncContext* c)
{
    for (EncBitWriter*& w : c->partitionWriters) {
        if (w) std::free(w->start);
        bwFree(w);
        w = nullptr;
    }
}

int encMvStoreCreate(EncContext* c)
{
    encMvStoreFree(c);
    c->mvStore = new (std::nothrow) MvStore;
    if (!c->mvStore) return 0;
    if (c->mpeg4) {
        c->mvStore->fCode = static_cast<int32_t>(c->fCode);
        c->mvStore->range = 32 << (c->fCode - 1);
    }
    uint16_t status = 0;
    mvsInit(c->mvStore, static_cast<int>(c->mbsPerRow) - 1, &status);
    return status == 0 ? 1 : 0;
}

void encMvStoreFree(EncContext* c)
{
    if (!c->mvStore) return;
    mvsFree(c->mvStore);
    delete c->mvStore;
    c->mvStore = nullptr;
}
