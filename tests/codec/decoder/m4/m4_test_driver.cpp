/*
 * Runs MPEG-4 streams through the decoder by two routes and copies the output into plain structs
 * that a test can compare. One route opens a decoder instance through the h263d calls, attaches a
 * recording renderer and collects the drawn pictures once the last decode call is done. The other
 * builds a store, callbacks and a core by hand and reads each picture, with its macroblock trace,
 * straight after its decode call. If setup fails, both routes return an empty result instead of
 * failing the test, so callers must check for that.
 */
#include "tests/codec/decoder/m4/m4_test_driver.h"

#include "codec/decoder/api/h263d_api.h"
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/m4/m4_internal.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/runtime/user_callbacks.h"
#include "tests/codec/decoder/recording_renderer.h"
#include "tests/support/m4v_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace dectest
{

// A chunk ends at the first start code after a VOP's own, so headers between two VOPs go with the
// later one. With codes at 0 (header), 40 (0xB6) and 200 (0xB6) the chunks start at 0 and 200, and
// the last runs to the end of the stream.
std::vector<std::vector<uint8_t>> m4vChunks(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts{0};
    const auto codes = mwktest::m4vStartCodes(stream);
    for (size_t i = 0; i + 1 < codes.size(); ++i)
        if (codes[i].code == 0xB6) {
            // The next start code that is no resync: the next chunk starts there.
            starts.push_back(codes[i + 1].offset);
        }
    starts.push_back(stream.size());
    std::vector<std::vector<uint8_t>> out;
    // Equal neighbours in starts would make an empty chunk; an empty stream gives 0 and 0, hence
    // no chunks.
    for (size_t k = 0; k + 1 < starts.size(); ++k)
        if (starts[k + 1] > starts[k])
            out.emplace_back(stream.begin() + long(starts[k]),
                             stream.begin() + long(starts[k + 1]));
    return out;
}

namespace
{

// The renderer library is linked before the recording draw is bound beside it.
struct Linked {
    int result = h263dLoadAndLinkRenderer(nullptr);
};

// After construction a non-null d means that linking, opening and setting the renderer all
// succeeded. The first flag lives here because every decode call of a run gets the same variable
// by address.
struct Session {
    Linked linked;
    BindRecordingDraw bind;
    RecordingRenderer rec;
    DecoderInstance* d = nullptr;
    uint8_t first = 1;

    Session(int width, int height)
    {
        if (linked.result != 0) return;
        DecoderOpenParams p = decEngineOpenParams(uint32_t(width), uint32_t(height));
        d = h263dOpen(&p);
        const StoreKey all{KEY_SCOPE_ALL, 0, 0, 0};
        if (d && h263dSetRenderer(d, &rec, &all) != 0) {
            h263dClose(d);
            d = nullptr;
        }
    }
    ~Session()
    {
        // The instance goes before h263dFree, and both run before the members are destroyed, so
        // rec still exists while the decoder that draws into it closes.
        if (d) h263dClose(d);
        h263dFree();
    }
    void collect(M4Run* run)
    {
        run->opened = d != nullptr;
        for (const auto& drawn : rec.drawn) {
            const int w = int(drawn.pictureWidth), h = int(drawn.pictureHeight);
            // Planes are stored at sizes rounded up to whole macroblocks: 100 x 84 becomes 112 x
            // 96, with U at byte 10752, V at 13440 and 16128 bytes in all. A shorter buffer leaves
            // the frame empty but still records time and map.
            const int bw = (w + 15) / 16 * 16, bh = (h + 15) / 16 * 16;
            const uint8_t* y = drawn.pixels.data();
            M4DrawnPicture pic;
            if (drawn.pixels.size() >= size_t(bw) * bh * 3 / 2)
                pic.frame =
                    mwktest::cropFrame(y, bw, y + bw * bh, y + bw * bh * 5 / 4, bw / 2, w, h);
            pic.time = drawn.time;
            pic.mbMap = drawn.mbMap;
            run->pictures.push_back(std::move(pic));
        }
    }
};

} // namespace

M4Run decodeM4Whole(const std::vector<uint8_t>& stream, int width, int height)
{
    M4Run run;
    Session s(width, height);
    if (!s.d) return run;
    size_t at = 0;
    int idle = 0;
    // A call may consume nothing without ending the run; three such calls in a row do, and the cap
    // on results bounds a stream that advances too slowly.
    while (at < stream.size() && idle < 3 && run.results.size() < 100000) {
        uint32_t consumed = 0;
        const uint32_t length = uint32_t(stream.size() - at);
        run.results.push_back(
            h263dDecodeFrame(s.d, stream.data() + at, length, &s.first, &consumed));
        if (consumed > length) consumed = length;
        idle = consumed == 0 ? idle + 1 : 0;
        at += consumed;
    }
    s.collect(&run);
    return run;
}

M4Run decodeM4Chunks(const std::vector<std::vector<uint8_t>>& chunks, int width, int height)
{
    M4Run run;
    Session s(width, height);
    if (!s.d) return run;
    for (const auto& c : chunks) {
        uint32_t consumed = 0;
        run.results.push_back(
            h263dDecodeFrame(s.d, c.data(), uint32_t(c.size()), &s.first, &consumed));
    }
    s.collect(&run);
    return run;
}

std::vector<M4CoreVop> decodeM4Core(const std::vector<uint8_t>& stream, int w, int h)
{
    std::vector<M4CoreVop> out;
    PictureStore store{};
    if (psInit(&store, 2, uint32_t(w), uint32_t(h), 0) != 0) return out;
    UserCallbacks* callbacks = ucCreate(nullptr);
    DecoderCore* core = callbacks ? coreCreate(&store, 1, callbacks, nullptr) : nullptr;
    BitBuffer br;
    bitsInit(&br, stream.data(), uint32_t(stream.size()));
    // Configuration and frames share one bit reader, so frame decoding starts where m4GetConfig
    // stopped.
    if (core && m4GetConfig(core, &br) == 0) {
        const int mbs = ((w + 15) / 16) * ((h + 15) / 16);
        // Kind 3 is none of the traced kinds, so a macroblock that the decoder never reached can
        // be told from one not coded.
        std::vector<M4MbTrace> trace(size_t(mbs) + 1, M4MbTrace{3, 0, {}, {}});
        core->m4->trace = trace.data();
        for (int call = 0; call < 100000 && br.bitsLeft > 0; ++call) {
            const uint32_t before = bitsPosition(&br);
            const int r = coreDecodeM4Frame(core, &br);
            // A call that fails or does not move the reader forward ends the loop, keeping the
            // VOPs gathered so far.
            if (r < 0 || bitsPosition(&br) <= before) break;
            if (corePictureCount(core) != 1) continue;
            FrameItem* item = corePicture(core, 0);
            uint8_t *y, *u, *v;
            uint32_t pw = 0, ph = 0;
            if (r != 2 && renDriYUV(item->frame->image, &y, &u, &v, &pw, &ph) >= 0) {
                const int stride = (w + 15) / 16 * 16;
                M4CoreVop vop;
                vop.frame = mwktest::cropFrame(y, stride, u, v, stride / 2, w, h);
                vop.damaged = (item->frame->image->params.status & 0x1000) != 0;
                vop.quantMap.assign(item->frame->quantMap, item->frame->quantMap + mbs);
                for (int i = 0; i < mbs; ++i) {
                    const M4MbTrace& t = trace[size_t(i)];
                    M4CoreVop::Mb m;
                    m.kind = t.kind, m.four = t.fourVectors;
                    // The trace holds five times the half-sample value: 15 becomes 3, one and a
                    // half samples.
                    for (int k = 0; k < 4; ++k) m.vx[k] = t.vx[k] / 5, m.vy[k] = t.vy[k] / 5;
                    vop.mbs.push_back(m);
                }
                out.push_back(std::move(vop));
            }
            // The picture returns to the store even when it was not recorded, and the trace is
            // reset so that nothing carries over to the next VOP.
            psStoreDecoded(&store, item, nullptr);
            std::fill(trace.begin(), trace.end(), M4MbTrace{3, 0, {}, {}});
        }
        // The core must not keep a pointer into trace, which dies with this block while the core
        // lives on until coreDestroy.
        core->m4->trace = nullptr;
    }
    if (core) coreDestroy(core);
    if (callbacks) ucDestroy(callbacks);
    psDestroy(&store);
    return out;
}

} // namespace dectest
