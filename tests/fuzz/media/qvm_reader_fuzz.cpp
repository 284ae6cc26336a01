// Any bytes as a QVM: open, read every picture (into a small and a large buffer) and all audio
// in odd pieces, then again after a rewind.

#include "engine/media/mwk_qvm_rd_wr.h"
#include "tests/fuzz/fuzz_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzzFile(data, size);
    mwkQvmRdWr::IsQvmFile(path);
    mwkQvmRdWr qvm;
    if (qvm.mwkOpenFile(path, MEDIAFILE_MODE_READ) != MEDIAFILE_OK) return 0;
    qvm.mwkGetFrameSize(nullptr);
    for (uint32_t room : {7u, 65536u}) {
        std::vector<uint8_t> frame(room);
        for (int i = 0; i < 100000; ++i) {
            uint32_t bytes = room, index = 0;
            qvm.mwkReadVideoFrame(frame.data(), &bytes, &index);
            if (index == 0xFFFFFFFF) break;
        }
        std::vector<uint8_t> audio(room == 7 ? 3 : 390);
        for (int i = 0; i < 100000; ++i) {
            uint32_t got = 0;
            qvm.mwkReadAudio(audio.data(), uint32_t(audio.size()), &got);
            if (!got) break;
        }
        qvm.mwkRewind();
    }
    qvm.mwkCloseFile();
    return 0;
}
