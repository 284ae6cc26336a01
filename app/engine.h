// The engine as the program uses it: the cnv... and ply... calls of libmwk.so behind one
// interface, so the dialogs, the panes and the document run against the real engine in the
// product and against a scripted one in tests.
#pragma once

#include "engine/api/cnv_api.h"
#include "engine/api/ply_api.h"

// Sets out the conversion and playback calls as pure virtual methods, so a caller that holds a
// CEngine reference works with whichever implementation it was given. Two kinds of handle run
// through it: Open gives the one the conversion calls take, PlyOpen the one the player calls take,
// and the two must not be mixed. A handle is closed by the close call of its own kind. The class
// holds no data, so what must last between calls lives behind the handle or in the caller.
class CEngine
{
public:
    // Virtual, so an implementation destroyed through a CEngine pointer runs its own destructor.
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
    virtual void SetProfessionalConverter(unsigned long h, int on) = 0;

    // The players: one handle per preview pane.
    virtual unsigned long PlyOpen(int converted) = 0;
    virtual void PlyClose(unsigned long h) = 0;
    // CInfoPlayForm takes 0 as opened and CNV_ERR_AUDIO_DEVICE as opened too; another value leaves
    // the pane without a file.
    virtual int PlyOpenFile(unsigned long h, const char* path, int fileType) = 0;
    virtual int PlyCloseFile(unsigned long h) = 0;
    virtual void PlySetVideoWindowProp(unsigned long h, HWND owner, HWND video, int x, int y,
                                       int width, int height) = 0;
    virtual int PlyPlay(unsigned long h, int withAudio) = 0;
    virtual void PlyPause(unsigned long h) = 0;
    virtual void PlyStart(unsigned long h) = 0;
    virtual void PlyStop(unsigned long h) = 0;
    virtual void PlyReDraw(unsigned long h) = 0;
    // The four references are outputs; the pane moves its video area to the rectangle they give.
    virtual void PlyGetVideoSizes(unsigned long h, int& x, int& y, int& width, int& height) = 0;
    virtual void PlyPlayEnd(unsigned long h) = 0;
    virtual void PlyPaletteChange(unsigned long h) = 0;
    virtual int PlyGetPlayerEvent(unsigned long h) = 0;
    // The pane of the converted file hands over the other pane's player handle here.
    virtual void PlySetOtherPlayer(unsigned long h, unsigned long other) = 0;
    virtual int PlyIsVideoExist(unsigned long h) = 0;
    virtual _FileInfoStruct* PlyGetFileInfo(unsigned long h) = 0;
    virtual void PlyWindowPosChanged(unsigned long h) = 0;
    virtual void PlySetProfessionalPlayer(unsigned long h, int on) = 0;
};

// The engine of libmwk.so.
CEngine& MwkEngine();
