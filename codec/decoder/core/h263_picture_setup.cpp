#include "codec/decoder/core/h263_picture_setup.h"

#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/runtime/dec_system.h"

namespace
{

int refuse(uint32_t* status)
{
    *status = DEC_STATUS_DAMAGED;
    return SETUP_REFUSED;
}

bool isInter(int32_t type)
{
    return type == 1 || type == 2 || type == 8;
}
bool isPb(int32_t type)
{
    return type == 8 || type == 2;
}

// Takes a frame of the padded size and maps its planes.
bool takeFrame(PictureStore* store, const H263PictureState& s, FrameItem** item, uint8_t** y,
               uint8_t** u, uint8_t** v)
{
    *item = nullptr;
    if (!store || psGetFrame(store, uint32_t(s.paddedWidth), uint32_t(s.paddedHeight), item) != 0 ||
        !*item)
        return false;
    frameClearItems((*item)->frame);
    uint32_t w = 0, h = 0;
    if (renDriYUV((*item)->frame->image, y, u, v, &w, &h) < 0) {
        psRecycleFrame(store, *item);
        *item = nullptr;
        return false;
    }
    return true;
}

void dropFrames(DecoderCore* core)
{
    if (core->current) psRecycleFrame(core->pictureStore, core->current);
    if (core->currentB) psRecycleFrame(core->pictureStore, core->currentB);
    core->current = core->currentB = nullptr;
}

bool headerChanged(const DecoderCore* core, const H263PictureHeader& h)
{
    if (!core->haveStoredHeader) return true;
    const H263PictureHeader& s = core->storedHeader;
    const bool fullHeader = !h.plusPtype || h.ufep == 1;
    if (h.pictureType != s.pictureType || h.umv != s.umv || h.ap != s.ap ||
        h.plusPtype != s.plusPtype)
        return true;
    if (fullHeader && (h.width != s.width || h.height != s.height)) return true;
    if (h.plusPtype && h.ufep == 1 &&
        (h.aic != s.aic || h.df != s.df || h.mq != s.mq || h.uui != s.uui))
        return true;
    return h.plusPtype && h.roundingType != s.roundingType;
}

} // namespace

void h263GobGeometry(H263PictureState* s)
{
    s->paddedWidth = (s->width + 15) / 16 * 16;
    s->paddedHeight = (s->height + 15) / 16 * 16;
    s->mbRowsPerGob = s->height <= 400 ? 1 : (s->height <= 800 ? 2 : 4);
    s->mbsPerRow = s->paddedWidth / 16;
    const int32_t rows = s->paddedHeight / 16;
    s->gobCount = (rows + s->mbRowsPerGob - 1) / s->mbRowsPerGob;
    s->mbsPerGob = s->mbRowsPerGob * s->mbsPerRow;
    s->lastGobPartial = rows % s->mbRowsPerGob != 0;
    s->mbsInLastGob = s->lastGobPartial ? rows % s->mbRowsPerGob * s->mbsPerRow : s->mbsPerGob;
}

int h263SetupPicture(const SetupMode* mode, DecoderCore* core, BitBuffer* br, uint16_t* err,
                     SetupOutput* out, uint32_t* status)
{
    if (!mode->decode) return SETUP_FAILED;
    *status = 0;

    // 1. The header.
    H263PictureHeader h;
    const HeaderReadArgs args{mode->bitsToSkip,
                              core->picture.customClockInForce,
                              0,
                              core->rpsInForce,
                              bitOps.flush,
                              bitOps.get,
                              bitOps.show};
    const int read = h263GetPictureHeader(br, err, &args, &h, status);
    if (read < 0) return SETUP_FAILED;
    if (read == 1) return refuse(status);

    // 2, 3. Reference picture selection and the time since the previous picture.
    const bool fullHeader = !h.plusPtype || h.ufep == 1;
    const int32_t rps = h.plusPtype && h.ufep == 1 ? h.rps : core->rpsInForce;
    int32_t trDelta = (h.tr - core->picture.tr) & 255;
    if (trDelta == 0 && !rps && core->accumulatedTime > 0) trDelta = 256;

    // 4. What this decoder does not decode.
    if (h.pictureType >= 3 && h.pictureType <= 5) return refuse(status);
    if (h.cpm || h.rpr || h.rru) return refuse(status);
    if (h.plusPtype && h.ufep == 1 && (h.isd || h.sac || h.aiv || h.customClock))
        return refuse(status);
    if (!h.plusPtype && h.sac) return refuse(status);

    // 5. Size changes.
    if (core->havePicture) {
        if (fullHeader && (h.width != core->picture.width || h.height != core->picture.height)) {
            if (isInter(h.pictureType)) return refuse(status);
            return SETUP_NEW_SIZE;
        }
    } else {
        if (isInter(h.pictureType)) return SETUP_NO_REFERENCE;
        // A first picture must say its size.
        if (!fullHeader) return refuse(status);
    }

    // 6. A PB frame's B picture must lie between the two P pictures.
    if (isPb(h.pictureType) && trDelta <= h.trb) return refuse(status);

    // 7. Time, reference selection.
    const uint32_t previousTime = core->accumulatedTime;
    core->accumulatedTime = (core->accumulatedTime + uint32_t(trDelta)) & 0x7FFFFFFFu;
    core->bTime =
        isPb(h.pictureType) ? int32_t((previousTime + uint32_t(h.trb)) & 0x7FFFFFFFu) : -1;
    core->havePicture = 1;
    out->pquant = h.pquant;
    core->rpsInForce = rps;
    out->trp = rps && h.trpi ? h.trp : -1;
    if (rps && h.rps) core->rpsMessageMode = h.rpsMessageMode;

    // 8. The new picture state.
    core->previousPicture = core->picture;
    const H263PictureState& old = core->previousPicture;
    H263PictureState& s = core->picture;
    s = H263PictureState{};
    s.tr = h.tr;
    s.trDelta = trDelta;
    s.splitScreen = h.splitScreen;
    s.documentCamera = h.documentCamera;
    s.freezeRelease = h.freezeRelease;
    s.pictureType = h.pictureType;
    s.plusPtype = h.plusPtype;
    s.cpm = h.cpm;
    s.psbi = h.psbi;
    s.trb = h.trb;
    s.dbquant = h.dbquant;
    if (fullHeader) {
        s.width = h.width;
        s.height = h.height;
        s.umv = h.umv;
        s.sac = h.sac;
        s.ap = h.ap;
        h263GobGeometry(&s);
    } else {
        s.width = old.width;
        s.height = old.height;
        s.umv = old.umv;
        s.sac = old.sac;
        s.ap = old.ap;
        s.paddedWidth = old.paddedWidth;
        s.paddedHeight = old.paddedHeight;
        s.gobCount = old.gobCount;
        s.lastGobPartial = old.lastGobPartial;
        s.mbsPerGob = old.mbsPerGob;
        s.mbsInLastGob = old.mbsInLastGob;
        s.mbRowsPerGob = old.mbRowsPerGob;
        s.mbsPerRow = old.mbsPerRow;
    }
    if (h.plusPtype) {
        s.rpr = h.rpr;
        s.rru = h.rru;
        s.roundingType = h.roundingType;
        s.elnum = h.elnum;
        if (h.ufep == 1) {
            s.customFormat = h.customFormat;
            s.aic = h.aic;
            s.df = h.df;
            s.ss = h.ss;
            s.rps = h.rps;
            s.isd = h.isd;
            s.aiv = h.aiv;
            s.mq = h.mq;
            s.uui = h.uui;
            s.rectangularSlices = h.rectangularSlices;
            s.arbitrarySliceOrder = h.arbitrarySliceOrder;
            s.rpsMessageMode = h.rps ? h.rpsMessageMode : old.rpsMessageMode;
        } else {
            s.customFormat = old.customFormat;
            s.aic = old.aic;
            s.df = old.df;
            s.ss = old.ss;
            s.rps = old.rps;
            s.isd = old.isd;
            s.aiv = old.aiv;
            s.mq = old.mq;
            s.uui = old.uui;
            s.rectangularSlices = old.rectangularSlices;
            s.arbitrarySliceOrder = old.arbitrarySliceOrder;
            s.rpsMessageMode = old.rpsMessageMode;
        }
    }
    s.extendedVectors = s.umv || s.ap || s.df;

    // 9. The motion-vector store.
    uint16_t mvErr = 0;
    mvsSetup(&core->mvStore, s.mbsPerRow - 1, s.paddedWidth, s.paddedHeight, &mvErr);
    if (mvErr) return SETUP_FAILED;
    core->mvStore.sliceMode = s.ss;
    core->sliceMode = s.ss;

    // 10. The frame, and for PB frames the frame of the B picture.
    core->current = core->currentB = nullptr;
    if (!takeFrame(core->pictureStore, s, &core->current, &out->y, &out->u, &out->v))
        return SETUP_FAILED;
    out->bY = out->bU = out->bV = nullptr;
    if (isPb(s.pictureType) &&
        !takeFrame(core->pictureStore, s, &core->currentB, &out->bY, &out->bU, &out->bV)) {
        dropFrames(core);
        return SETUP_FAILED;
    }

    // 11. The Annex I store and the slice field widths.
    if (s.aic && aicStoreAlloc(&core->aicStore, s.paddedWidth, s.paddedHeight,
                               s.mbsPerRow * (s.paddedHeight / 16)) != 0) {
        dropFrames(core);
        return SETUP_FAILED;
    }
    if (s.ss)
        h263SliceFieldWidths(s.width, s.height, s.rru, &s.mbaBits, &s.mbaMax, &s.swiBits,
                             &s.swiMax);

    // 12. Change detection against the stored header.
    const bool changed = headerChanged(core, h);
    if (!core->haveStoredHeader) core->storedGfid = -1;
    core->parametersChanged = changed || core->storedGfid == -1;
    core->storedHeader = h;
    core->haveStoredHeader = 1;
    return SETUP_READY;
}

int h263ApplySei(DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t* status)
{
    SeiInfo info;
    const int r = h263GetSei(br, err, core->picture.plusPtype, core->layerCount, &info, status);
    if (r < 0) return -1;
    core->freezeRequest = info.fullFreeze;
    if (info.snapshot) {
        if (core->lock) lockEnter(core->lock);
        if (info.snapshotLevel < 100 &&
            (core->snapshotLevel < 0 || info.snapshotLevel > core->snapshotLevel))
            core->snapshotLevel = info.snapshotLevel;
        core->snapshotTag = info.snapshotId;
        if (core->lock) lockLeave(core->lock);
    }
    core->snapshot = info.snapshot;
    core->layer = info.layer;
    // A picture without a layer message keeps the count the earlier ones gave.
    if (info.layerCount > 0) core->layerCount = info.layerCount;
    return r;
}
