/*
 * Predicts the times of decoded MPEG-1 pictures from packet data alone. MpegPictureType classifies
 * each packet, and MpegDecodedStamps replays the decoder's output order over those types, passing
 * each picture's stamps through one BestEffortClock whose fault counts build up in that order.
 */
#include "platform/media_core/mpeg_video_times.h"

#include <cstring>

extern "C" {
#include <libavutil/avutil.h>
}

namespace mcore
{

int MpegPictureType(const uint8_t* data, int size)
{
    int type = 0, headers = 0;
    // A picture header is 00 00 01 00, then 10 bits of temporal reference and 3 of type.
    for (int i = 0; i + 5 < size; ++i) {
        // The search stops five bytes short of the end, so the type byte at i + 5 is always
        // readable.
        const void* zero = std::memchr(data + i, 0, size_t(size - 5 - i));
        if (!zero) break;
        i = int(static_cast<const uint8_t*>(zero) - data);
        if (data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0) continue;
        if (++headers > 1) return 0;
        // The type sits below the last two bits of the temporal reference: 0x10 gives 2, a P
        // picture.
        type = (data[i + 5] >> 3) & 7;
        i += 3;
    }
    return headers == 1 ? type : 0;
}

int64_t BestEffortClock::Guess(int64_t pts, int64_t dts)
{
    if (dts != AV_NOPTS_VALUE) {
        // A repeated stamp counts as a fault too.
        m_faultyDts += dts <= m_lastDts;
        m_lastDts = dts;
    } else if (pts != AV_NOPTS_VALUE) {
        m_lastDts = pts;
    }
    if (pts != AV_NOPTS_VALUE) {
        m_faultyPts += pts <= m_lastPts;
        m_lastPts = pts;
    } else if (dts != AV_NOPTS_VALUE) {
        m_lastPts = dts;
    }
    if ((m_faultyPts <= m_faultyDts || dts == AV_NOPTS_VALUE) && pts != AV_NOPTS_VALUE) return pts;
    return dts;
}

bool MpegDecodedStamps(const std::vector<CodedPicture>& packets, std::vector<DecodedStamp>* out)
{
    constexpr int kI = 1, kP = 2, kB = 3;
    BestEffortClock clock;
    const CodedPicture* held = nullptr; // the reference decoded and not yet handed out
    int references = 0;
    auto give = [&](const CodedPicture& picture, int64_t dts) {
        out->push_back({clock.Guess(picture.pts, dts), picture.duration});
    };
    for (const CodedPicture& p : packets) {
        if (p.type != kI && p.type != kP && p.type != kB) return false;
        if (references == 0 && p.type != kI) return false;
        if (p.type == kB) {
            if (references < 2) return false;
            give(p, p.dts);
            continue;
        }
        if (held) give(*held, p.dts);
        held = &p;
        ++references;
    }
    // The drain hands out the last reference with no packet behind it.
    if (held) give(*held, AV_NOPTS_VALUE);
    return true;
}

} // namespace mcore
