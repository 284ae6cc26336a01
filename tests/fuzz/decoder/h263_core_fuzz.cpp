// The decoder core over arbitrary bytes: every picture start code found is decoded through the
// picture driver (or, after an MPEG-4 configuration, every VOP through the VOP driver), the
// pictures it produces are stored as the instance stores them, and at the end no frame may outlive
// the core. Inputs of odd length run with eight buffered references and the segment store, even
// ones with the single reference; of the odd ones, those whose length has bit 2 set run with
// segment buffering off. Inputs whose length has bit 1 set decode with the plain kernels, the
// others with those the processor test picks (the vector kernels on x86-64).
#include "codec/common/kernels/pixel_kernels.h"
#include "codec/decoder/core/decoder_core.h"
#include "codec/decoder/decoder_test_hooks.h"
#include "codec/decoder/h263/sync_search.h"
#include "codec/decoder/m4/m4_decode.h"
#include "codec/decoder/output/picture_store.h"
#include "codec/decoder/runtime/user_callbacks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cpuSetNoMmx((size >> 1) & 1);
    coreGlobalInit();
    const bool buffered = size & 1;
    const uint32_t references = buffered ? 8 : 1;
    PictureStore store{};
    if (psInit(&store, 2, 176, 144, psBufferingWanted(buffered ? 1 : 0, references)) != 0) return 0;
    UserCallbacks* callbacks = ucCreate(nullptr);
    DecoderCore* core = callbacks ? coreCreate(&store, references, callbacks, nullptr) : nullptr;
    if (core) {
        if (buffered) coreSetSegmentBuffering(core, (size >> 2) & 1 ? 0 : 1);
        BitBuffer br;
        bitsInit(&br, data, uint32_t(size));
        // An MPEG-4 Visual stream (its configuration first) runs through the VOP driver.
        const bool mpeg4 = size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 &&
                           (data[3] == 0xB0 || data[3] == 0xB5 || data[3] <= 0x2F);
        const bool configured = mpeg4 && m4GetConfig(core, &br) == 0;
        for (int call = 0; call < 64 && (!mpeg4 || configured); ++call) {
            uint16_t e = 0;
            if (mpeg4 ? br.bitsLeft == 0 : syncNextH263(&br, &e) == SYNC_NONE) break;
            const uint32_t before = bitsPosition(&br);
            const int r = mpeg4 ? coreDecodeM4Frame(core, &br) : coreDecodeH263Picture(core, &br);
            if (r < -1 || r > 2) std::abort();
            const int n = corePictureCount(core);
            if (n < 0 || n > 2 || (r < 0 && n != 0)) std::abort();
            for (int i = 0; i < n; ++i) {
                FrameItem* item = corePicture(core, i);
                if (!item) std::abort();
                psStoreDecoded(&store, item, nullptr);
            }
            if (bitsPosition(&br) <= before) bitsFlush(1, &br, nullptr, nullptr, &e);
        }
        coreDestroy(core);
    }
    if (callbacks) ucDestroy(callbacks);
    psDestroy(&store);
    if (dectest::liveFrameCount() != 0) std::abort();
    return 0;
}
