/*
 * Passes the calls of CEngine straight on to the C functions of the engine library, with arguments
 * and results unchanged. A handle from Open or PlyOpen comes from the library and goes back to it
 * in later calls, so the adapter keeps no state of its own and one object can serve several
 * callers. They get that object from MwkEngine and use it through the interface. Errors stay
 * return codes: nothing is checked or translated on the way.
 */
#include "app/engine.h"

namespace
{

// Sits in the unnamed namespace, so other files reach it through MwkEngine. A pure virtual method
// added to CEngine needs its forwarder here as well: with one left over this class is abstract,
// and the static object in MwkEngine does not compile.
class CMwkEngine : public CEngine
{
public:
    unsigned long Open() override { return cnvOpen(); }
    void Close(unsigned long h) override { cnvClose(h); }
    // The type goes by reference all the way, so a value the library writes lands in the caller's
    // variable.
    int CheckFileType(unsigned long h, const char* path, unsigned char& type) override
    {
        return cnvCheckFileType(h, path, type);
    }
    int OpenInputFile(unsigned long h, const char* path, unsigned char& type) override
    {
        return cnvOpenInputFile(h, path, type);
    }
    // The library's own pointer is handed out; it is neither copied nor freed here.
    _FileInfoStruct* GetInputFileInfo(unsigned long h) override { return cnvGetInputFileInfo(h); }
    int CloseInputFile(unsigned long h) override { return cnvCloseInputFile(h); }
    // The caller's structure goes on by address, without a copy.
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
    // The name comes back as the library's own pointer, to be handed to ReturnTmpFileName rather
    // than freed by the caller.
    char* GetTmpFileName(unsigned long h, char* extension) override
    {
        return cnvGetTmpFileName(h, extension);
    }
    void ReturnTmpFileName(unsigned long h, char* name) override { cnvReturnTmpFileName(h, name); }
    void SetASFDuration(unsigned long h, unsigned long ms) override { cnvSetASFDuration(h, ms); }
    int GetDirectShowUsage(unsigned long h) override { return cnvGetDirectShowUsage(h); }
    int GetQuickTimeUsage(unsigned long h) override { return cnvGetQuickTimeUsage(h); }
    void SetProfessionalConverter(unsigned long h, int on) override
    {
        cnvSetProfessionalConverter(h, on);
    }

    unsigned long PlyOpen(int converted) override { return plyOpen(converted); }
    void PlyClose(unsigned long h) override { plyClose(h); }
    int PlyOpenFile(unsigned long h, const char* path, int fileType) override
    {
        return plyOpenFile(h, path, fileType);
    }
    int PlyCloseFile(unsigned long h) override { return plyCloseFile(h); }
    void PlySetVideoWindowProp(unsigned long h, HWND owner, HWND video, int x, int y, int width,
                               int height) override
    {
        plySetVideoWindowProp(h, owner, video, x, y, width, height);
    }
    int PlyPlay(unsigned long h, int withAudio) override { return plyPlay(h, withAudio); }
    void PlyPause(unsigned long h) override { plyPause(h); }
    void PlyStart(unsigned long h) override { plyStart(h); }
    void PlyStop(unsigned long h) override { plyStop(h); }
    void PlyReDraw(unsigned long h) override { plyReDraw(h); }
    void PlyGetVideoSizes(unsigned long h, int& x, int& y, int& width, int& height) override
    {
        plyGetVideoSizes(h, x, y, width, height);
    }
    void PlyPlayEnd(unsigned long h) override { plyPlayEnd(h); }
    void PlyPaletteChange(unsigned long h) override { plyPaletteChange(h); }
    int PlyGetPlayerEvent(unsigned long h) override { return plyGetPlayerEvent(h); }
    void PlySetOtherPlayer(unsigned long h, unsigned long other) override
    {
        plySetOtherPlayer(h, other);
    }
    int PlyIsVideoExist(unsigned long h) override { return plyIsVideoExist(h); }
    _FileInfoStruct* PlyGetFileInfo(unsigned long h) override { return plyGetFileInfo(h); }
    void PlyWindowPosChanged(unsigned long h) override { plyWindowPosChanged(h); }
    void PlySetProfessionalPlayer(unsigned long h, int on) override
    {
        plySetProfessionalPlayer(h, on);
    }
};

} // namespace

// The object is built on the first call, once even if threads race for it, and later calls return
// the same reference. It lives until the program ends, so callers may keep the reference and must
// not delete it.
CEngine& MwkEngine()
{
    static CMwkEngine engine;
    return engine;
}
