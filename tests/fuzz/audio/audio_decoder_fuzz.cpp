// The audio decoders on hostile formats and data: a WAV file (read by our reader), or a raw
// format record followed by data. Each input is decoded with the engine's own codecs and
// through the ACM stand-in, in buffers of the sizes the decoders ask for.
#include "engine/codecs/audio_decoder.h"
#include "engine/media/mwk_wav_rd_wr.h"
#include "tests/fuzz/fuzz_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

constexpr uint32_t kMaxBuffer = 4 << 20;

void decode(const WAVEFORMATEX* wf, const uint8_t* data, size_t size, bool builtIn)
{
    CAudioDecoder holder;
    if (!holder.AudioDecodeOpen(wf->wFormatTag, builtIn) || !holder.AudioDecodeBegin(wf)) {
        holder.AudioDecodeClose();
        return;
    }
    uint32_t srcBytes = 0, dstBytes = 0;
    holder.AudioDecodeGetSampleCount(uint32_t(size));
    if (!holder.AudioDecodeGetBufferSizes(srcBytes, dstBytes) || srcBytes == 0 ||
        srcBytes > kMaxBuffer || dstBytes > kMaxBuffer) {
        holder.AudioDecodeEnd();
        holder.AudioDecodeClose();
        return;
    }
    std::vector<uint8_t> src(srcBytes);
    std::vector<uint8_t> dst0(dstBytes + 1), dst1(dstBytes + 1);
    uint8_t* table[2] = {dst0.data(), dst1.data()};
    if (holder.AudioDecodePrepareBuffers(src.data(), srcBytes, table, dstBytes, 2)) {
        uint8_t index = 0;
        for (size_t at = 0; at < size; at += srcBytes) {
            const uint32_t n = uint32_t(std::min<size_t>(srcBytes, size - at));
            std::memcpy(src.data(), data + at, n);
            uint32_t produced = 0;
            if (!holder.AudioDecodeBuffer(n, produced, index)) break;
            if (produced > dstBytes) __builtin_trap();
            index ^= 1;
        }
    }
    // A one-off decode into a buffer that is a little too small must fail, not overflow.
    std::vector<uint8_t> small(std::max<uint32_t>(dstBytes / 2, 1));
    uint32_t capacity = uint32_t(small.size());
    holder.AudioDecode(data, uint32_t(std::min<size_t>(size, srcBytes)), small.data(), capacity);
    if (capacity > small.size()) __builtin_trap();
    holder.AudioDecodeEnd();
    holder.AudioDecodeClose();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
        mwkWavRdWr wav;
        if (wav.mwkOpenFile(fuzzFile(data, size), MEDIAFILE_MODE_READ) == MEDIAFILE_OK) {
            std::vector<uint8_t> audio(std::min<size_t>(size, 1 << 20));
            uint32_t got = 0;
            wav.mwkReadAudio(audio.data(), uint32_t(audio.size()), &got);
            const WAVEFORMATEX* wf = wav.GetAudioFormat();
            decode(wf, audio.data(), got, true);
            decode(wf, audio.data(), got, false);
        }
        wav.mwkCloseFile();
        return 0;
    }
    // A raw format record (its cbSize bounded by the input), then the data.
    if (size < sizeof(WAVEFORMATEX)) return 0;
    WAVEFORMATEX head;
    std::memcpy(&head, data, sizeof head);
    const size_t formatSize = sizeof head + std::min<size_t>(head.cbSize, size - sizeof head);
    WaveFormatBuffer wf(formatSize);
    std::memcpy(wf.data(), data, formatSize);
    wf->cbSize = uint16_t(formatSize - sizeof head);
    decode(wf.get(), data + formatSize, size - formatSize, true);
    decode(wf.get(), data + formatSize, size - formatSize, false);
    return 0;
}
