// The object behind one conversion handle: it owns the converters and the temp-file manager,
// chooses a converter for each input, keeps the settings in the converters' form, runs the
// conversion on a thread of its own and turns the converters' results into the API's records
// and codes.
//
// The environment variable MWK_NO_DIRECTSHOW=1, read when the object is made, makes it behave as
// if the platform lacked DirectShow; MWK_NO_QUICKTIME=1 does the same for QuickTime, whose
// stand-in reads it.
#pragma once

#include "engine/api/cnv_api.h"
#include "engine/convert/converter_setup.h"
#include "engine/util/thread_start.h"

#include <atomic>
#include <memory>

class CConverterBase;
class CQTConvert;
class CStdConvert;
class CTempFileManager;

class CConverter
{
public:
    explicit CConverter(bool useDirectShow);
    ~CConverter();
    CConverter(const CConverter&) = delete;
    CConverter& operator=(const CConverter&) = delete;

    int OpenInputFile(const char* path, uint8_t* type);
    int CloseInputFile();
    int CheckFileType(const char* path, uint8_t* type);
    int SetConversionParameters(const _ConvertParametersStruct* p);
    uint8_t GetConversionSteps();
    int SetProgressParameters(uintptr_t target, _UISignalType type, int granularity,
                              uintptr_t user);
    int SetEndOfConversionSignal(uintptr_t target, _UISignalType type, uint32_t message);
    int StartConversion();
    void CancelConversion();
    int GetConversionResult() const { return m_lastResult.load(); }
    int SaveOutputFile(const char* path, uint8_t type);
    _FileInfoStruct* GetInputFileInfo() { return m_inputOpen ? &m_input : nullptr; }
    _FileInfoStruct* GetOutputFileInfo() { return m_saved || m_savedAsAvi ? &m_output : nullptr; }
    char* GetTmpFileName(const char* extension);
    void ReturnTmpFileName(const char* name);
    void SetASFDuration(unsigned long ms);
    void SetProfessionalConverter(int on);
    int GetDirectShowUsage() const { return m_directShowUsed ? 1 : 0; }

private:
    enum : uint8_t { kNoInputYet = 0x80, kParameters = 0x01, kEndSignal = 0x02 };

    void ConvertThreadProc(uintptr_t);
    void JoinThread();
    void ClearInputState();

    // The temp-file manager is made first and goes last: the converters return names to it.
    std::unique_ptr<CTempFileManager> m_tempFiles;
    std::unique_ptr<CStdConvert> m_stdConvert;
    std::unique_ptr<CQTConvert> m_qtConvert; // when QuickTime was usable at creation
    CConverterBase* m_current = nullptr;
    ThreadStartInfo m_thread;
    HANDLE m_threadHandle = nullptr;
    bool m_inputOpen = false;
    uint8_t m_state = kNoInputYet;
    std::atomic<bool> m_converted{false};
    bool m_saved = false;
    bool m_savedAsAvi = false;
    std::atomic<int> m_lastResult{0};
    _ConverterSetupStruct m_setup;
    _AmrSettingsStruct m_amr{7, 0};
    _VideoEncSettingsStruct m_video{10, 10.0, 0, 10};
    _FileInfoStruct m_input{};
    _FileInfoStruct m_output{};
    bool m_directShowUsed = false;
};
