// Our stand-in for the Audio Compression Manager: format-tag names, format enumeration and
// conversion of a compressed audio stream to 16-bit PCM.
//
// There is one driver. Its decoders:
// - tags 6 (A-law) and 0x11 (IMA ADPCM, mono and stereo, the WAVE block layout) are decoded by
//   our own standard decoders (bit-exact with sox; a partial last block of r bytes gives
//   2(r - 4) + 1 samples in mono, whole 8-byte groups in stereo);
// - 0xFFFE (WAVE_FORMAT_EXTENSIBLE with integer PCM or float sub-formats) and every other tag
//   that libavcodec decodes go through libavcodec and libswresample.
// Output is 16-bit PCM at the source's rate with min(channels, 2) channels. More than two
// channels are downmixed with libswresample's default matrix for the source layout
// (dwChannelMask, or the default layout for the count): centre and surrounds at -3 dB, LFE
// dropped, normalised against clipping; that is what `ffmpeg -ac 2` gives.
//
// Conversion (acmStreamConvert) always uses the whole source (cbSrcLengthUsed = cbSrcLength).
// Block formats decode each source buffer on its own, a trailing partial block included, so
// callers feed whole blocks except at the end. Bitstreams without blocks (MP3, …) are split by
// libavcodec's parser, which keeps a partial packet for the next call. PCM that does not fit
// the destination is kept and delivered first by the next conversion; acmStreamClose drops
// whatever is still held (a stream has no call that could deliver it).
#pragma once

#include "platform/riff/wave_format.h"
#include "platform/win/mm_result.h"

#include <cstdint>

enum : MMRESULT {
    ACM_NOERROR = 0,
    ACMERR_ERROR = 1,
    ACMERR_INVALHANDLE = 5,
    ACMERR_NOMEM = 7,
    ACMERR_INVALFLAG = 10,
    ACMERR_INVALPARAM = 11,
    ACMERR_NOTPOSSIBLE = 512,
    ACMERR_UNPREPARED = 514,
};

struct AcmDriverId;
struct AcmDriver;
struct AcmStream;
using HACMDRIVERID = AcmDriverId*;
using HACMDRIVER = AcmDriver*;
using HACMSTREAM = AcmStream*;

// Largest format record the driver takes (ACM_METRIC_MAX_SIZE_FORMAT); longer sources are refused.
constexpr uint32_t kAcmMaxFormatSize = 1024;

// Callbacks return true to continue the enumeration.
using ACMDRIVERENUMCB = bool (*)(HACMDRIVERID id, uintptr_t instance, uint32_t support);
MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, uintptr_t instance, uint32_t flags);
MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID id, uint32_t flags);
MMRESULT acmDriverClose(HACMDRIVER driver, uint32_t flags);

constexpr uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
// metric ACM_METRIC_MAX_SIZE_FORMAT: *out (uint32_t) = largest format size.
MMRESULT acmMetrics(HACMDRIVER driver, uint32_t metric, void* out);

struct ACMFORMATTAGDETAILS {
    uint32_t cbStruct;
    uint32_t dwFormatTagIndex;
    uint32_t dwFormatTag;
    uint32_t cbFormatSize;
    uint32_t fdwSupport;
    uint32_t cStandardFormats;
    char szFormatTag[48];
};
static_assert(sizeof(ACMFORMATTAGDETAILS) == 72);

constexpr uint32_t ACM_FORMATTAGDETAILSF_FORMATTAG = 0x1;
// The name and format count of details->dwFormatTag; driver may be null (any driver).
// ACMERR_NOTPOSSIBLE when no decoder knows the tag.
MMRESULT acmFormatTagDetails(HACMDRIVER driver, ACMFORMATTAGDETAILS* details, uint32_t flags);

struct ACMFORMATDETAILS {
    uint32_t cbStruct;
    uint32_t dwFormatIndex;
    uint32_t dwFormatTag;
    uint32_t fdwSupport;
    WAVEFORMATEX* pwfx; // in: the source (CONVERT) or the tag (WFORMATTAG); out: each format
    uint32_t cbwfx;     // capacity of pwfx
    char szFormat[128];
};

constexpr uint32_t ACM_FORMATENUMF_WFORMATTAG = 0x00010000;
constexpr uint32_t ACM_FORMATENUMF_CONVERT = 0x00100000;
using ACMFORMATENUMCB = bool (*)(HACMDRIVERID id, ACMFORMATDETAILS* details, uintptr_t instance,
                                 uint32_t support);
// WFORMATTAG: the formats of pwfx->wFormatTag (for a compressed tag, one representative
// record; PCM: nothing without CONVERT). CONVERT: the PCM formats that the source in pwfx
// converts to (exactly one: 16-bit, the source's rate, min(channels, 2)).
MMRESULT acmFormatEnum(HACMDRIVER driver, ACMFORMATDETAILS* details, ACMFORMATENUMCB callback,
                       uintptr_t instance, uint32_t flags);

constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;
// Opens a conversion from src to the PCM format dst (which must be the one acmFormatEnum
// offers for src). ACMERR_NOTPOSSIBLE for formats no decoder takes or that are malformed.
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const WAVEFORMATEX* src,
                       const WAVEFORMATEX* dst, void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t flags);
MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags);

constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;
// SOURCE: the destination bytes that input source bytes can produce (at most). DESTINATION:
// the source bytes (whole blocks, at least one) whose output fits input destination bytes.
MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);

struct ACMSTREAMHEADER {
    uint32_t cbStruct;
    uint32_t fdwStatus;
    uintptr_t dwUser;
    uint8_t* pbSrc;
    uint32_t cbSrcLength;
    uint32_t cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    uint32_t cbDstLength;
    uint32_t cbDstLengthUsed;
    uintptr_t dwDstUser;
};
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
