// The engine as the program uses it: the cnv... calls of libmwk.so behind one interface, so the
// dialogs run against the real engine in the product and against a scripted one in tests.
#pragma once

#include "engine/api/cnv_api.h"

class CEngine
{
public:
    virtual ~CEngine() = default;

    virtual unsigned long Open() = 0;
    virtual void Close(unsigned long h) = 0;
    virtual int CheckFileType(unsigned long h, const char* path, unsigned char& type) = 0;
    virtual int OpenInputFile(unsigned long h, const char* path, unsigned char& type) = 0;
    virtual _FileInfoStruct* GetInputFileInfo(unsigned long h) = 0;
    virtual int CloseInputFile(unsigned long h) = 0;
    virtual int SetConversionParameters(unsigned long h, _ConvertParametersStruct* p) = 0;
    virtual unsigned char GetConversionSteps(unsigned long h) = 0;
    virtual int SetProgressParameters(unsigned long h, unsigned long target, _UISignalType type,
                                      int granularity, void* user) = 0;
    virtual int SetEndOfConversionSignal(unsigned long h, unsigned long target, _UISignalType type,
                                         unsigned int message) = 0;
    virtual int StartConversion(unsigned long h) = 0;
    virtual void CancelConversion(unsigned long h) = 0;
    virtual int SaveOutputFile(unsigned long h, const char* path, unsigned char type) = 0;
    virtual _FileInfoStruct* GetOutputFileInfo(unsigned long h) = 0;
    virtual char* GetTmpFileName(unsigned long h, char* extension) = 0;
    virtual void ReturnTmpFileName(unsigned long h, char* name) = 0;
    virtual void SetASFDuration(unsigned long h, unsigned long ms) = 0;
    virtual int GetDirectShowUsage(unsigned long h) = 0;
    virtual int GetQuickTimeUsage(unsigned long h) = 0;
};

// The engine of libmwk.so.
CEngine& MwkEngine();
