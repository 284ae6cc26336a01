// The WAV reader on arbitrary files: every open either fails with a code or reads within the
// file.
#include "engine/media/mwk_wav_rd_wr.h"
#include "tests/fuzz/fuzz_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzzFile(data, size);
    mwkWavRdWr::IsWavFile(path);
    mwkWavRdWr wav;
    if (wav.mwkOpenFile(path, MEDIAFILE_MODE_READ) == MEDIAFILE_OK) {
        std::vector<uint8_t> buf(4096);
        size_t total = 0;
        for (int pass = 0; pass < 2; ++pass) {
            uint32_t got = 0;
            do {
                if (wav.mwkReadAudio(buf.data(), uint32_t(buf.size()), &got) != MEDIAFILE_OK) break;
                total += got;
                if (total > size) __builtin_trap(); // reads never go past the file
            } while (got > 0);
            wav.mwkRewind();
            total = 0;
            wav.mwkSeek(size % 1000);
        }
        (void)wav.mwkGetDuration();
    }
    wav.mwkCloseFile();
    return 0;
}
