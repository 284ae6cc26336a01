/*
 * Turns a picture header into the state the segment loops decode with, then applies the
 * supplemental information behind it. h263SetupPicture judges the header before it writes to the
 * core, so a refused picture or a size change leaves the previous picture's state and clock as
 * they were. An accepted one advances the clock, saves the old state, builds the new one and takes
 * frames and stores sized from it. On SETUP_NEW_SIZE the picture driver drops its references,
 * rewinds and calls again. h263ApplySei runs after a successful set-up, because it needs the new
 * picture's plusPtype.
 */
#include "codec/decoder/core/h263_picture_setup.h"

#include "codec/decoder/core/decoder_state.h"
#include "codec/decoder/h263/h263_segment_header.h"
#include "codec/decoder/h263/vlc_util.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/output/render_image.h"
#include "codec/decoder/runtime/dec_system.h"

namespace
{

// The driver turns SETUP_REFUSED into result 2, nothing to show, where a negative set-up result
// becomes an error.
int refuse(uint32_t* status)
{
    *status = DEC_STATUS_DAMAGED;
    return SETUP_REFUSED;
}

// The PB types 2 and 8 count as inter too, so a PB frame also passes through the reference and
// size rules for inter pictures.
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
        // The frame is already out of the store here, so it must go back; the null item keeps a
        // caller from recycling it a second time.
        psRecycleFrame(store, *item);
        *item = nullptr;
        return false;
    }
    return true;
}

// Clears both pointers after recycling, so that a later release of the core's frames does not
// return the same ones twice.
void dropFrames(DecoderCore* core)
{
    if (core->current) psRecycleFrame(core->pictureStore, core->current);
    if (core->currentB) psRecycleFrame(core->pictureStore, core->currentB);
    core->current = core->currentB = nullptr;
}

// Compares only what the new header carries: a PLUSPTYPE header without UFEP 1 has no size or
// optional modes of its own, so those do not count as a change. A first header always counts as
// one.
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

// Sizes are rounded up to whole macroblocks, and the rows per GOB follow from the unpadded height.
// For 1280x720 that gives 45 rows of 80 macroblocks and 2 rows per GOB, so 23 GOBs of 160
// macroblocks, the last one partial with 1 row and 80 macroblocks.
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

namespace
{

// Steps 4 to 6: what this decoder does not decode, size changes and the PB frame's timing.
// SETUP_READY, or the result that ends the set-up.
int checkPicture(const DecoderCore* core, const H263PictureHeader& h, int32_t trDelta)
{
    const bool fullHeader = !h.plusPtype || h.ufep == 1;
    if (h.pictureType >= 3 && h.pictureType <= 5) return SETUP_REFUSED;
    if (h.cpm || h.rpr || h.rru) return SETUP_REFUSED;
    if (h.plusPtype && h.ufep == 1 && (h.isd || h.sac || h.aiv || h.customClock))
        return SETUP_REFUSED;
    if (!h.plusPtype && h.sac) return SETUP_REFUSED;
    if (core->havePicture) {
        // Only a picture that does not predict can change the size, since an inter picture would
        // need a reference of the new size. After SETUP_NEW_SIZE the driver clears havePicture, so
        // the second call takes the other branch and does not report the change again.
        if (fullHeader && (h.width != core->picture.width || h.height != core->picture.height))
            return isInter(h.pictureType) ? SETUP_REFUSED : SETUP_NEW_SIZE;
    } else {
        if (isInter(h.pictureType)) return SETUP_NO_REFERENCE;
        // A first picture must say its size.
        if (!fullHeader) return SETUP_REFUSED;
    }
    // A PB frame's B picture must lie between the two P pictures.
    if (isPb(h.pictureType) && trDelta <= h.trb) return SETUP_REFUSED;
    return SETUP_READY;
}

// The picture's size and the GOB geometry: from a header that carries them, else the previous
// picture's.
void takeGeometry(H263PictureState& s, const H263PictureHeader& h, const H263PictureState& old)
{
    // A header without its own size inherits the geometry already worked out for the previous
    // picture, so the derived counts stay consistent with the width and height.
    if (!h.plusPtype || h.ufep == 1) {
        s.width = h.width;
        s.height = h.height;
        s.umv = h.umv;
        s.sac = h.sac;
        s.ap = h.ap;
        h263GobGeometry(&s);
        return;
    }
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

// The options of a PLUSPTYPE header: the mandatory part's in every picture, the optional part's
// from a header with UFEP 1, else the previous picture's.
void takePlusOptions(H263PictureState& s, const H263PictureHeader& h, const H263PictureState& old)
{
    s.rpr = h.rpr;
    s.rru = h.rru;
    s.roundingType = h.roundingType;
    s.elnum = h.elnum;
    const bool fresh = h.ufep == 1;
    s.customFormat = fresh ? h.customFormat : old.customFormat;
    s.aic = fresh ? h.aic : old.aic;
    s.df = fresh ? h.df : old.df;
    s.ss = fresh ? h.ss : old.ss;
    s.rps = fresh ? h.rps : old.rps;
    s.isd = fresh ? h.isd : old.isd;
    s.aiv = fresh ? h.aiv : old.aiv;
    s.mq = fresh ? h.mq : old.mq;
    s.uui = fresh ? h.uui : old.uui;
    s.rectangularSlices = fresh ? h.rectangularSlices : old.rectangularSlices;
    s.arbitrarySliceOrder = fresh ? h.arbitrarySliceOrder : old.arbitrarySliceOrder;
    s.rpsMessageMode = fresh && h.rps ? h.rpsMessageMode : old.rpsMessageMode;
}

// Step 8: the previous picture's state is saved and the new one written.
void newPictureState(DecoderCore* core, const H263PictureHeader& h, int32_t trDelta)
{
    // The copy must come before the reset below: s is core->picture itself, and the inherited
    // fields are read from the saved copy.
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
    takeGeometry(s, h, old);
    if (h.plusPtype) takePlusOptions(s, h, old);
    // Needs df, so it must follow takePlusOptions; for a header without PLUSPTYPE df keeps its
    // reset value.
    s.extendedVectors = s.umv || s.ap || s.df;
}

// Steps 9 to 11: the motion-vector store, the frames (a PB frame's B picture has its own), the
// Annex I store and the slice field widths. False on a failure, with no frame held.
bool prepareStores(DecoderCore* core, SetupOutput* out)
{
    H263PictureState& s = core->picture;
    uint16_t mvErr = 0;
    mvsSetup(&core->mvStore, s.mbsPerRow - 1, s.paddedWidth, s.paddedHeight, &mvErr);
    if (mvErr) return false;
    core->mvStore.sliceMode = s.ss;
    core->sliceMode = s.ss;
    core->current = core->currentB = nullptr;
    // On failure takeFrame leaves current null, so there is nothing to drop; the later failures
    // must give back what was taken.
    if (!takeFrame(core->pictureStore, s, &core->current, &out->y, &out->u, &out->v)) return false;
    out->bY = out->bU = out->bV = nullptr;
    if (isPb(s.pictureType) &&
        !takeFrame(core->pictureStore, s, &core->currentB, &out->bY, &out->bU, &out->bV)) {
        dropFrames(core);
        return false;
    }
    if (s.aic && aicStoreAlloc(&core->aicStore, s.paddedWidth, s.paddedHeight,
                               s.mbsPerRow * (s.paddedHeight / 16)) != 0) {
        dropFrames(core);
        return false;
    }
    if (s.ss)
        h263SliceFieldWidths(s.width, s.height, s.rru, &s.mbaBits, &s.mbaMax, &s.swiBits,
                             &s.swiMax);
    return true;
}

} // namespace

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
    const int32_t rps = h.plusPtype && h.ufep == 1 ? h.rps : core->rpsInForce;
    // The difference wraps at 256: a TR of 3 after 250 gives 9.
    int32_t trDelta = (h.tr - core->picture.tr) & 255;
    // An equal TR without reference picture selection means a full cycle of 256 ticks has passed.
    // With selection the difference stays 0, and so it does while the clock is still at 0.
    if (trDelta == 0 && !rps && core->accumulatedTime > 0) trDelta = 256;

    const int check = checkPicture(core, h, trDelta);
    if (check == SETUP_REFUSED) return refuse(status);
    if (check != SETUP_READY) return check;

    // 7. Time, reference selection.
    const uint32_t previousTime = core->accumulatedTime;
    // The clock wraps within 31 bits, which keeps bTime non-negative and leaves -1 free to mean no
    // B picture. With a previous time of 100, a trDelta of 4 and a trb of 2, the P picture gets
    // 104 and the B picture 102.
    core->accumulatedTime = (core->accumulatedTime + uint32_t(trDelta)) & 0x7FFFFFFFu;
    core->bTime =
        isPb(h.pictureType) ? int32_t((previousTime + uint32_t(h.trb)) & 0x7FFFFFFFu) : -1;
    core->havePicture = 1;
    out->pquant = h.pquant;
    core->rpsInForce = rps;
    out->trp = rps && h.trpi ? h.trp : -1;
    if (rps && h.rps) core->rpsMessageMode = h.rpsMessageMode;

    newPictureState(core, h, trDelta);
    if (!prepareStores(core, out)) return SETUP_FAILED;

    // 12. Change detection against the stored header.
    const bool changed = headerChanged(core, h);
    // The comparison above needs the old header, so it runs before the new one is stored. Without
    // a stored GFID the parameters count as changed even when the headers match; the driver clears
    // the flag after a segment decodes cleanly.
    if (!core->haveStoredHeader) core->storedGfid = -1;
    core->parametersChanged = changed || core->storedGfid == -1;
    core->storedHeader = h;
    core->haveStoredHeader = 1;
    return SETUP_READY;
}

// Must run after the driver has noted whether a snapshot was under way, since it can raise
// snapshotLevel itself. A return of 1 makes the driver search for the next start code instead of
// decoding the first segment directly.
int h263ApplySei(DecoderCore* core, BitBuffer* br, uint16_t* err, uint32_t* status)
{
    SeiInfo info;
    const int r = h263GetSei(br, err, core->picture.plusPtype, core->layerCount, &info, status);
    if (r < 0) return -1;
    core->freezeRequest = info.fullFreeze;
    if (info.snapshot) {
        if (core->lock) lockEnter(core->lock);
        // Progress only rises: after level 40 a message with 30 leaves 40, and levels from 100 up
        // are not stored. The tag is written only with a snapshot, so the driver's end callback
        // can still report the last one.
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
