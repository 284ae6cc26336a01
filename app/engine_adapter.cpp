#include "app/engine.h"

namespace
{

class CMwkEngine : public CEngine
{
public:
    unsigned long Open() override { return cnvOpen(); }
    void Close(unsigned long h) override { cnvClose(h); }
    int CheckFileType(unsigned long h, const char* path, unsigned char& type) override
    {
        return cnvCheckFileType(h, path, type);
    }
    int OpenInputFile(unsigned long h, const char* path, unsigned char& type) override
    {
        return cnvOpenInputFile(h, path, type);
    }
    _FileInfoStruct* GetInputFileInfo(unsigned long h) override { return cnvGetInputFileInfo(h); }
    int CloseInputFile(unsigned long h) override { return cnvCloseInputFile(h); }
    int SetConversionParameters(unsigned long h, _ConvertParametersStruct* p) override
    {
        return cnvSetConversionParameters(h, p);
    }
    unsigned char GetConversionSteps(unsigned long h) override { return cnvGetConversionSteps(h); }
    int SetProgressParameters(unsigned long h, unsigned long target, _UISignalType type,
                              int granularity, void* user) override
    {
        return cnvSetProgressParameters(h, target, type, granularity, user);
    }
    int SetEndOfConversionSignal(unsigned long h, unsigned long target, _UISignalType type,
                                 unsigned int message) override
    {
        return cnvSetEndOfConversionSignal(h, target, type, message);
    }
    int StartConversion(unsigned long h) override { return cnvStartConversion(h); }
    void CancelConversion(unsigned long h) override { cnvCancelConversion(h); }
    int SaveOutputFile(unsigned long h, const char* path, unsigned char type) override
    {
        return cnvSaveOutputFile(h, path, type);
    }
    _FileInfoStruct* GetOutputFileInfo(unsigned long h) override { return cnvGetOutputFileInfo(h); }
    char* GetTmpFileName(unsigned long h, char* extension) override
    {
        return cnvGetTmpFileName(h, extension);
    }
    void ReturnTmpFileName(unsigned long h, char* name) override { cnvReturnTmpFileName(h, name); }
    void SetASFDuration(unsigned long h, unsigned long ms) override { cnvSetASFDuration(h, ms); }
    int GetDirectShowUsage(unsigned long h) override { return cnvGetDirectShowUsage(h); }
    int GetQuickTimeUsage(unsigned long h) override { return cnvGetQuickTimeUsage(h); }
};

} // namespace

CEngine& MwkEngine()
{
    static CMwkEngine engine;
    return engine;
}
