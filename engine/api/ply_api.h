// The player API: one player handle per preview pane, an opaque unsigned long. plyOpen(0) makes
// the source pane's handle, plyOpen(1) the converted pane's. Calls come from the caller's window
// thread; the players report back only by posting the WM_PLAYER_ messages to the owner window
// given in plySetVideoWindowProp, which comes before the first plyOpenFile.
//
// A null handle, or one whose file was never chosen a player, makes the transport calls do
// nothing: plyOpenFile, plyCloseFile and plyPlay return CNV_ERR_INVALID_CALL for a null handle,
// and the queries answer 0 (or null).
//
// The environment variables MWK_NO_DIRECTSHOW=1 and MWK_NO_QUICKTIME=1, read when a handle is
// made, make it behave as if the platform lacked DirectShow or QuickTime.
#pragma once

#include "engine/api/mwk_export.h"
#include "engine/api/mwk_types.h"
#include "platform/win/window_bridge.h"

MWK_EXPORT unsigned long plyOpen(int converted);
MWK_EXPORT void plyClose(unsigned long h);
// fileType: a FILE_TYPE_ code. WMV and RealMedia are refused with CNV_ERR_UNSUPPORTED_FORMAT,
// and so is a QuickTime movie when the handle has no QuickTime player; the record is then left
// as it was. A player's own failure arrives as an API result code.
MWK_EXPORT int plyOpenFile(unsigned long h, const char* path, int fileType);
MWK_EXPORT int plyCloseFile(unsigned long h);
MWK_EXPORT void plySetVideoWindowProp(unsigned long h, HWND owner, HWND video, int x, int y,
                                      int width, int height);
// CNV_ERR_AUDIO_DEVICE (20) when the audio device cannot be opened; withAudio 0 plays the video
// alone and leaves the device closed.
MWK_EXPORT int plyPlay(unsigned long h, int withAudio);
MWK_EXPORT void plyPause(unsigned long h);
MWK_EXPORT void plyStart(unsigned long h); // resumes after plyPause
MWK_EXPORT void plyStop(unsigned long h);
MWK_EXPORT void plyReDraw(unsigned long h);
MWK_EXPORT void plyGetVideoSizes(unsigned long h, int& x, int& y, int& width, int& height);
MWK_EXPORT void plyPlayEnd(unsigned long h);
MWK_EXPORT void plyPaletteChange(unsigned long h);
MWK_EXPORT int plyGetPlayerEvent(unsigned long h);
MWK_EXPORT void plyNotifyOwnerMessage(unsigned long h, long hwnd, long message, long wParam,
                                      long lParam);
// Links the other handle's current player (none before it opened a file); only where this
// handle may and can use DirectShow.
MWK_EXPORT void plySetOtherPlayer(unsigned long h, unsigned long other);
MWK_EXPORT int plyIsVideoExist(unsigned long h);
MWK_EXPORT int plyIsAudioExist(unsigned long h);
// The handle's record, valid until its next plyOpenFile or plyClose. Fields an open does not
// describe keep their earlier values; a codec name is valid only where its format code is
// FORMAT_CODEC (1).
MWK_EXPORT _FileInfoStruct* plyGetFileInfo(unsigned long h);
MWK_EXPORT void plyWindowPosChanged(unsigned long h);
MWK_EXPORT void plySetProfessionalPlayer(unsigned long h, int on);
MWK_EXPORT void plySetStretch(unsigned long h, int on);
