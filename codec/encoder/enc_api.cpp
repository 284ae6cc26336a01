#include "codec/encoder/enc_api.h"

#include "codec/encoder/coding/picture_coding.h"
#include "codec/encoder/coding/picture_steps.h"
#include "codec/encoder/enc_context.h"
#include "codec/encoder/enc_instance.h"
#include "codec/encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

bool usableRate(float rate)
{
    // A rate must divide time stamps into seconds: positive, finite and not absurdly large.
    return std::isfinite(rate) && rate > 0.0f && rate < 1.0e6f;
}

// Buffers are sized by the setters; once pictures are coded they are in use as references.
bool canRemake(const EncContext* c)
{
    return c && c->codedPictures == 0 && !(c->statistics && c->statistics->failed);
}

int remakeRateControl(EncContext* c)
{
    encRateControlFree(c);
    return encRateControlCreate(c);
}

void remakeReference(EncContext* c)
{
    // A failed allocation leaves no search record; the next inter picture tries again and
    // reports the failure.
    encReferenceRemake(c);
}

// A picture format whose buffers could not be made leaves nothing to code into.
bool picturesCanBeCoded(const EncContext* c)
{
    return c->source.y.data && c->source.u.data && c->source.v.data && c->recon.y.data &&
           c->recon.u.data && c->recon.v.data && c->reference.y.data && c->reference.u.data &&
           c->reference.v.data && c->mbMode && c->mbQuant && c->mbChromaQuant && c->mvStore;
}

bool optionSetterApplies(const EncContext* c)
{
    return canRemake(c) && !c->mpeg4;
}

} // namespace

EncContext* encOpen(uint8_t mpeg4)
{
    EncContext* c = encCreate(mpeg4);
    if (c && !encStatisticsEnsure(c)) {
        encDestroy(c);
        return nullptr;
    }
    return c;
}

void encClose(EncContext* c)
{
    if (!c) return;
    if (c->params)
        for (char*& name : c->params->reconFileNames) {
            std::free(name);
            name = nullptr;
        }
    encPictureCodingRelease(c);
    encDestroy(c);
}

int encEncodeFrame(EncContext* c, EncInputFrame* input, EncOutputBuffer* output, uint32_t timeStamp,
                   uint32_t* nextTimeStamp)
{
    if (!output) return -1;
    const uint32_t capacity = output->size;
    output->size = 0;
    if (!c || !input || !output->data || !input->y || !input->u || !input->v) return -1;
    if (!encStatisticsEnsure(c) || !picturesCanBeCoded(c)) return 1;
    if (c->statistics->failed) return -1;
    EncBitWriter* w = c->writerHolder->writer;
    bwAttach(w, output->data, capacity);
    std::memset(output->data, 0, capacity);
    int rc = encEncodePicture(c, input->y, input->u, input->v, timeStamp, nextTimeStamp);
    if (rc == ENC_PICTURE_STATISTICS) rc = 0;
    input->intra = c->pictureType == 0 ? 1 : 0;
    if (rc == 0 && w->overflowed) rc = -1;
    if (rc != 0) {
        // The reconstruction no longer matches what a decoder holds.
        c->statistics->failed = 1;
        return rc;
    }
    output->size = w->bytes;
    return 0;
}

int encSetSourceFrameRate(EncContext* c, float rate)
{
    if (!c || !usableRate(rate)) return 0;
    c->params->sourceFrameRate = rate;
    return remakeRateControl(c);
}

int encSetTargetFrameRate(EncContext* c, float rate)
{
    if (!c || !usableRate(rate)) return 0;
    c->params->targetFrameRate = rate;
    return remakeRateControl(c);
}

int encSetTargetBitRate(EncContext* c, int32_t bitsPerSecond)
{
    if (!c || bitsPerSecond < 0) return 0;
    c->params->bitRate = bitsPerSecond;
    return remakeRateControl(c);
}

void encSetIntraQuantizer(EncContext* c, uint32_t qp)
{
    if (!c || qp < 1 || qp > 31) return;
    c->params->intraQp = qp;
    c->intraQpNow = qp;
}

void encSetInterQuantizer(EncContext* c, uint32_t qp)
{
    if (!c || qp < 1 || qp > 31) return;
    c->params->interQp = qp;
    c->interQpNow = qp;
}

void encSetGobHeaderInterval(EncContext* c, uint32_t interval)
{
    if (!c || c->mpeg4) return;
    c->params->gobHeaderInterval = interval;
}

int encSetPictureFormat(EncContext* c, uint32_t format, uint32_t width, uint32_t height)
{
    if (!canRemake(c)) return 0;
    if (format == ENC_FORMAT_CUSTOM) {
        struct Standard {
            uint32_t w, h, format;
        };
        constexpr Standard kStandard[] = {{128, 96, ENC_FORMAT_SQCIF},
                                          {176, 144, ENC_FORMAT_QCIF},
                                          {352, 288, ENC_FORMAT_CIF},
                                          {704, 576, ENC_FORMAT_4CIF},
                                          {1408, 1152, ENC_FORMAT_16CIF}};
        for (const Standard& s : kStandard)
            if (s.w == width && s.h == height) format = s.format;
        if (format == ENC_FORMAT_CUSTOM &&
            (width < 4 || width > 2048 || height < 4 || height > 1152 || width % 4 || height % 4))
            return 0;
    } else if (format < ENC_FORMAT_SQCIF || format > ENC_FORMAT_16CIF) {
        return 0;
    }
    EncParams* p = c->params;
    p->sourceFormat = format;
    if (format == ENC_FORMAT_CUSTOM) {
        p->codedWidth = width;
        p->codedHeight = height;
        p->extendedHeader = 1;
    }
    // MPEG-4: the vector range, the VOP header, the resync marker, the padded reference and the
    // search window all follow the f_code asked for.
    if (c->mpeg4) c->fCode = encM4FCode(p);
    if (!encFramesAlloc(c) || !encMvStoreCreate(c)) return 0;
    // Everything sized by the picture follows it: the store of reference pictures too.
    if (c->frameStore.pictureCount > 0 && !encFrameStoreSetup(c, c->frameStore.pictureCount))
        return 0;
    if (!encPbBuffersAlloc(c)) return 0;
    if (c->mpeg4 && (!encAcdcStoreCreate(c) || !encPartitionWritersAlloc(c))) return 0;
    return encReferenceRemake(c) ? 1 : 0;
}

void encSetSceneChangeDetection(EncContext* c, uint32_t on)
{
    if (c) c->sceneChangeDetection = on ? 1 : 0;
}

void encSetUnrestrictedMv(EncContext* c, uint8_t value)
{
    if (!optionSetterApplies(c)) return;
    EncParams* p = c->params;
    p->unrestrictedMv = (value == 1 || value == 2) ? 1 : 0;
    if (value == 2) {
        p->extendedHeader = 1;
    }
    remakeReference(c);
}

void encSetAdvancedPrediction(EncContext* c, uint8_t on)
{
    if (!optionSetterApplies(c)) return;
    c->params->advancedPrediction = on;
    remakeReference(c);
}

void encSetDeblockingFilter(EncContext* c, uint8_t on)
{
    if (!optionSetterApplies(c)) return;
    c->params->deblockingFilter = on;
    if (on) c->params->extendedHeader = 1;
    remakeReference(c);
}

void encSetAdvancedIntraCoding(EncContext* c, uint8_t on)
{
    if (!optionSetterApplies(c)) return;
    c->params->advancedIntraCoding = on;
    if (on) c->params->extendedHeader = 1;
    remakeReference(c);
}

void encSetModifiedQuantization(EncContext* c, uint8_t on)
{
    if (!optionSetterApplies(c)) return;
    c->params->modifiedQuantization = on;
    if (on) c->params->extendedHeader = 1;
    remakeReference(c);
}

void encSetReferencePictureSelection(EncContext* c, uint8_t on, uint32_t pictureCount)
{
    if (!optionSetterApplies(c)) return;
    c->params->referencePictureSelection = on;
    if (on) {
        c->params->extendedHeader = 1;
        encFrameStoreSetup(c, static_cast<int>(std::min<uint32_t>(pictureCount, 255)));
    }
    remakeReference(c);
}

void encSetOptions(EncContext* c, const uint8_t* o)
{
    if (!c || !o) return;
    encSetAdvancedPrediction(c, o[1]);
    encSetAdvancedIntraCoding(c, o[2]);
    encSetDeblockingFilter(c, o[3]);
    encSetModifiedQuantization(c, o[5]);
    encSetUnrestrictedMv(c, o[0]);
    encSetReferencePictureSelection(c, o[4], 10);
}

void encSetIntraPeriod(EncContext* c, uint32_t period)
{
    if (!c) return;
    if (period == 0) {
        c->params->intraPeriod = 0;
        return;
    }
    // One second of the target rate is the shortest period.
    const double floor =
        std::min(std::trunc(static_cast<double>(c->params->targetFrameRate)) + 1.0, 2147483647.0);
    c->params->intraPeriod = std::max(static_cast<int32_t>(period), static_cast<int32_t>(floor));
}

void encSetTemporalScalability(EncContext* c, int32_t levels, const uint32_t* divisors)
{
    if (!canRemake(c) || levels < 0 || levels > 4) return;
    EncParams* p = c->params;
    if (levels == 0) {
        p->temporalLevels = 0;
        return;
    }
    if (!divisors) return;
    for (int32_t i = 0; i < levels; ++i)
        if (divisors[i] == 0) return;
    if (!encFrameStoreSetup(c, levels)) return;
    p->temporalLevels = levels;
    std::memcpy(p->levelDivisors, divisors, sizeof p->levelDivisors);
    p->referencePictureSelection = 1;
    p->bitRate = 0;
    p->targetFrameRate = p->sourceFrameRate / static_cast<float>(p->levelDivisors[levels - 1]);
}
