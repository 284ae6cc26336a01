// Any bytes as an AVI: open, read every frame and all audio, seek and write the frame times.

#include "engine/media/mwk_avi_rd_wr.h"
#include "tests/fuzz/fuzz_file.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzzFile(data, size);
    mwkAviRdWr avi;
    mwkAviRdWr::IsAviFile(path);
    const uint32_t status = avi.mwkOpenFile(path, MEDIAFILE_MODE_READ);
    if (status != MEDIAFILE_OK && status != MEDIAFILE_WARN_VIDEO &&
        status != MEDIAFILE_WARN_AUDIO) {
        avi.mwkCloseFile();
        return 0;
    }
    uint8_t gap = 0;
    std::vector<uint8_t> frame(std::min<uint32_t>(avi.mwkGetFrameSize(&gap), 1 << 24));
    for (int i = 0; i < 100000; ++i) {
        uint32_t bytes = uint32_t(frame.size()), index = 0;
        avi.mwkReadVideoFrame(frame.data(), &bytes, &index);
        if (index == 0xFFFFFFFF) break;
    }
    std::vector<uint8_t> audio(777);
    for (int i = 0; i < 100000; ++i) {
        uint32_t got = 0;
        if (avi.mwkReadAudio(audio.data(), uint32_t(audio.size()), &got) != MEDIAFILE_OK || !got) {
            break;
        }
    }
    avi.mwkSeek(1500);
    avi.mwkAudioTimeToSample(1000);
    avi.mwkVideoSampleToTime(3);
    if (FILE* f = std::fopen("/dev/null", "wb")) {
        avi.WriteFrameTimes(f);
        std::fclose(f);
    }
    avi.mwkCloseFile();
    return 0;
}
