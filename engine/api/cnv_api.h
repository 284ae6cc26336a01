// The conversion API: one conversion handle per document, an opaque unsigned long. A null
// handle gives CNV_ERR_INVALID_CALL (11), or 0 or null for the getters. Calls come from the
// caller's one thread, except cnvCancelConversion; between a successful cnvStartConversion and
// its end signal the caller calls nothing else on the handle, and an end callback must not
// close the handle.
#pragma once

#include "engine/api/mwk_export.h"
#include "engine/api/mwk_types.h"

#include <cstdint>

// Conversion settings, owned by the caller and copied by cnvSetConversionParameters.
struct _ConvertParametersStruct {
    uint32_t audioCodec;  // AUDIO_CODEC_AMR 0, _ALAW 1, _IMA_ADPCM 2
    uint32_t audioLevel;  // target peak, percent of full scale, 0..100
    int32_t amrMode;      // 0..7
    uint32_t reserved;    // neither side reads or writes it
    uint32_t videoPasses; // must be 0
    uint32_t maxWidth;    // at most 256
    uint32_t maxHeight;   // at most 192
    uint32_t quantizer;   // the low byte, 1..31
    double frameRate;
    uint32_t intraPeriod; // seconds; 0 forces no intra pictures
};

MWK_EXPORT unsigned long cnvOpen();
MWK_EXPORT void cnvClose(unsigned long h);
MWK_EXPORT int cnvCheckFileType(unsigned long h, const char* path, unsigned char& type);
MWK_EXPORT int cnvOpenInputFile(unsigned long h, const char* path, unsigned char& type);
MWK_EXPORT _FileInfoStruct* cnvGetInputFileInfo(unsigned long h);
MWK_EXPORT int cnvCloseInputFile(unsigned long h);
MWK_EXPORT int cnvSetConversionParameters(unsigned long h, _ConvertParametersStruct* parameters);
MWK_EXPORT unsigned char cnvGetConversionSteps(unsigned long h);
MWK_EXPORT int cnvSetProgressParameters(unsigned long h, unsigned long target, _UISignalType type,
                                        int granularity, void* user);
MWK_EXPORT int cnvSetEndOfConversionSignal(unsigned long h, unsigned long target,
                                           _UISignalType type, unsigned int message);
MWK_EXPORT int cnvStartConversion(unsigned long h);
MWK_EXPORT void cnvCancelConversion(unsigned long h);
MWK_EXPORT int cnvGetConversionResult(unsigned long h);
MWK_EXPORT int cnvSaveOutputFile(unsigned long h, const char* path, unsigned char type);
MWK_EXPORT _FileInfoStruct* cnvGetOutputFileInfo(unsigned long h);
MWK_EXPORT char* cnvGetTmpFileName(unsigned long h, char* extension);
MWK_EXPORT void cnvReturnTmpFileName(unsigned long h, char* name);
MWK_EXPORT void cnvSetASFDuration(unsigned long h, unsigned long ms);
MWK_EXPORT void cnvSetProfessionalConverter(unsigned long h, int on);
MWK_EXPORT int cnvGetDirectShowUsage(unsigned long h);
MWK_EXPORT int cnvGetQuickTimeUsage(unsigned long h);

extern "C" {
// The logging sink of the library and its callers: it discards its text.
MWK_EXPORT void DbgOut(const char* text);
MWK_EXPORT int RedirectStdOut(const char* fileName);
MWK_EXPORT int RestoreStdOut();
}
