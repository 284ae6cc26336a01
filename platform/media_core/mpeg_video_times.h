// The times libavcodec's MPEG-1 video decoder gives its pictures, worked out from the stream's
// packets without decoding them. An MPEG-1 program stream leaves the time out of a reference
// picture that begins inside an earlier PES packet, so the container's times alone do not tell
// when such a picture is shown; the decoder's best-effort guess does, and it follows a fixed
// rule: a reference picture comes out when the next one is decoded (or at the drain), a B
// picture at once, each with its own packet's pts beside the dts of the packet that made it
// come out.
#pragma once

#include <cstdint>
#include <vector>

namespace mcore
{

// One packet of the stream as the decoder is given it, in file order.
struct CodedPicture {
    int64_t pts = 0, dts = 0; // AV_NOPTS_VALUE where the container gives none
    int64_t duration = 0;
    int type = 0; // MpegPictureType of its data
};

// A picture as the decoder hands it out: its best-effort time (AV_NOPTS_VALUE when the decoder
// has none) and its own packet's duration.
struct DecodedStamp {
    int64_t time = 0, duration = 0;
};

// The picture_coding_type of the packet's picture (1 I, 2 P, 3 B, 4 D); 0 when the packet does
// not hold exactly one picture header.
int MpegPictureType(const uint8_t* data, int size);

// The decoder's pictures for packets in file order, in the order it hands them out. False for a
// stream the rule is not known to hold for (a picture type other than I, P or B, a stream that
// does not begin with an I picture, or a B picture before two references), where only decoding
// tells.
bool MpegDecodedStamps(const std::vector<CodedPicture>& packets, std::vector<DecodedStamp>* out);

// libavcodec's guess of a frame's time from its reordered pts and its packet's dts: the pts
// unless the pts have gone backwards more often than the dts.
class BestEffortClock
{
public:
    int64_t Guess(int64_t pts, int64_t dts);

private:
    int64_t m_lastPts = INT64_MIN, m_lastDts = INT64_MIN;
    int m_faultyPts = 0, m_faultyDts = 0;
};

} // namespace mcore
