#include "engine/api/cnv_api.h"

#include "engine/api/api_common.h"
#include "engine/api/converter.h"
#include "engine/probe/media_probe.h"
#include "platform/avlog/avlog.h"
#include "platform/stdio/stdout_redirect.h"

#include <new>

// The library needs no load-time work on this platform: there is no module handle to keep and
// no COM to initialise.

namespace
{

CConverter* Handle(unsigned long h)
{
    return reinterpret_cast<CConverter*>(h);
}

} // namespace

unsigned long cnvOpen()
{
    // FFmpeg's log lines belong with the library's own.
    avlog::SetFfmpegLogSink(DbgOut);
    return Guard<>(
        0ul, [] { return reinterpret_cast<unsigned long>(new (std::nothrow) CConverter(true)); });
}

void cnvClose(unsigned long h)
{
    delete Handle(h);
}

int cnvCheckFileType(unsigned long h, const char* path, unsigned char& type)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->CheckFileType(path, &type); });
}

int cnvOpenInputFile(unsigned long h, const char* path, unsigned char& type)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->OpenInputFile(path, &type); });
}

_FileInfoStruct* cnvGetInputFileInfo(unsigned long h)
{
    return h ? Handle(h)->GetInputFileInfo() : nullptr;
}

int cnvCloseInputFile(unsigned long h)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->CloseInputFile(); });
}

int cnvSetConversionParameters(unsigned long h, _ConvertParametersStruct* parameters)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Handle(h)->SetConversionParameters(parameters);
}

unsigned char cnvGetConversionSteps(unsigned long h)
{
    return h ? Handle(h)->GetConversionSteps() : 0;
}

int cnvSetProgressParameters(unsigned long h, unsigned long target, _UISignalType type,
                             int granularity, void* user)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Handle(h)->SetProgressParameters(target, type, granularity,
                                            reinterpret_cast<uintptr_t>(user));
}

int cnvSetEndOfConversionSignal(unsigned long h, unsigned long target, _UISignalType type,
                                unsigned int message)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Handle(h)->SetEndOfConversionSignal(target, type, message);
}

int cnvStartConversion(unsigned long h)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->StartConversion(); });
}

void cnvCancelConversion(unsigned long h)
{
    if (h) Handle(h)->CancelConversion();
}

int cnvGetConversionResult(unsigned long h)
{
    return h ? Handle(h)->GetConversionResult() : CNV_ERR_INVALID_CALL;
}

int cnvSaveOutputFile(unsigned long h, const char* path, unsigned char type)
{
    if (!h) return CNV_ERR_INVALID_CALL;
    return Guard(int(CNV_ERR_OUT_OF_MEMORY), [&] { return Handle(h)->SaveOutputFile(path, type); });
}

_FileInfoStruct* cnvGetOutputFileInfo(unsigned long h)
{
    return h ? Handle(h)->GetOutputFileInfo() : nullptr;
}

char* cnvGetTmpFileName(unsigned long h, char* extension)
{
    return h ? Handle(h)->GetTmpFileName(extension) : nullptr;
}

void cnvReturnTmpFileName(unsigned long h, char* name)
{
    if (h) Handle(h)->ReturnTmpFileName(name);
}

void cnvSetASFDuration(unsigned long h, unsigned long ms)
{
    if (h) Handle(h)->SetASFDuration(ms);
}

void cnvSetProfessionalConverter(unsigned long h, int on)
{
    if (h) Handle(h)->SetProfessionalConverter(on);
}

int cnvGetDirectShowUsage(unsigned long h)
{
    return h ? Handle(h)->GetDirectShowUsage() : 0;
}

int cnvGetQuickTimeUsage(unsigned long h)
{
    if (!h) return 0;
    return IsQuickTimeAvailable();
}

extern "C" {

void DbgOut(const char*) {}

int RedirectStdOut(const char* fileName)
{
    return mwkstdio::RedirectStdOut(fileName);
}

int RestoreStdOut()
{
    return mwkstdio::RestoreStdOut();
}
}
