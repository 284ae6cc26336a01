// Our stand-in for QuickTime for Windows: the start-up calls, the Movie Toolbox subset the
// converter and the probe use, the graphics worlds movies draw into, component look-ups, the
// sound exporter and memory handles. Movies are read by FFmpeg's mov demuxer and decoders
// (platform/media_core).
//
// Semantics kept:
// - QuickTime counts as installed unless MWK_NO_QUICKTIME=1 (read at every InitializeQTML).
//   InitializeQTML/TerminateQTML and EnterMovies/ExitMovies are reference-counted and
//   thread-safe, so that an availability test on one thread never tears the toolbox down
//   under a movie another thread is using. Movie calls need the toolbox entered.
// - Time: every movie's time scale is 600; a track's samples are listed at open, in
//   presentation order, from a scan of the file's packets (edit lists applied, discarded
//   packets left out); times are rescaled from the stream's time base to nearest in 64 bits.
// - OSTypes are QuickTime's big-endian form ('jpeg' is 0x6A706567).
// - A frame a movie draws reaches the graphics world's pixels when their address is next asked
//   for (GetPixBaseAddr): read the pixels through an address asked for after MoviesTask.
// - One movie is used by one thread at a time, except a movie with a controller: the
//   controller's calls, MoviesTask, IsMovieDone and SetMovieTimeValue on it are serialised
//   inside, from any thread.
// - A window's port draws into the window's surface: a movie with a controller plays there at
//   the controller's rectangle (on the DirectShow stand-in's renderers and clock), its enabled
//   sound track on the waveOut device, silent when the device is busy or absent.
#pragma once

#include "platform/win/window_bridge.h"

#include <cstdint>

using OSErr = int16_t;
using OSType = uint32_t;
using TimeValue = int32_t;
using TimeScale = int32_t;
using Fixed = int32_t; // 16.16
using Boolean = uint8_t;
using Handle = char**;

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;
constexpr OSErr fnfErr = -43;                // the file cannot be opened
constexpr OSErr badFormatErr = -206;         // no name for that sound format
constexpr OSErr invalidMovieErr = -2010;     // also: the toolbox was not entered
constexpr OSErr noMovieFoundErr = -2048;     // the file holds no movie we read
constexpr OSErr qtmlNotInstalledErr = -2093; // the platform's "QuickTime not installed"
constexpr OSErr movieNotCopyableErr = -2126; // the movie may not be copied
constexpr OSErr gestaltUndefSelectorErr = -5551;

constexpr OSType QtFourCC(char a, char b, char c, char d)
{
    return OSType(uint8_t(a)) << 24 | OSType(uint8_t(b)) << 16 | OSType(uint8_t(c)) << 8 |
           OSType(uint8_t(d));
}

constexpr uint32_t kInitializeQTMLUseGDIFlag = 2;
constexpr uint32_t gestaltQuickTime = QtFourCC('q', 't', 'i', 'm');

// Start-up.
OSErr InitializeQTML(uint32_t flags);
void TerminateQTML();
OSErr Gestalt(uint32_t selector, int32_t* response);
OSErr EnterMovies();
void ExitMovies();

// Handles: relocatable blocks; *h is the block's bytes.
Handle NewHandle(int32_t size);
Handle NewHandleClear(int32_t size);
void DisposeHandle(Handle h);
int32_t GetHandleSize(Handle h);
void SetHandleSize(Handle h, int32_t size);
void HLock(Handle h);
void HUnlock(Handle h);
OSErr MemError();

// Opening.
struct FSSpec {
    char path[1024];
};
OSErr NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t flags);
constexpr int8_t fsRdPerm = 1;
OSErr OpenMovieFile(const FSSpec* spec, int16_t* refNum, int8_t permission);
OSErr CloseMovieFile(int16_t refNum);

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;

constexpr int16_t newMovieActive = 1;
OSErr NewMovieFromFile(Movie* movie, int16_t refNum, int16_t* resId, unsigned char* resName,
                       int16_t flags, Boolean* dataRefWasChanged);
void DisposeMovie(Movie movie);
// Writes the movie into h; movieNotCopyableErr for a protected movie.
OSErr PutMovieIntoHandle(Movie movie, Handle h);

// Description.
constexpr OSType VideoMediaType = QtFourCC('v', 'i', 'd', 'e');
constexpr OSType SoundMediaType = QtFourCC('s', 'o', 'u', 'n');
constexpr OSType VisualMediaCharacteristic = QtFourCC('e', 'y', 'e', 's');
constexpr int16_t nextTimeMediaSample = 1;
constexpr int16_t nextTimeEdgeOK = 0x4000;
constexpr Fixed fixed1 = 0x10000;

struct Rect {
    int16_t top, left, bottom, right;
};

TimeScale GetMovieTimeScale(Movie movie);
TimeValue GetMovieDuration(Movie movie);
int32_t GetMovieTrackCount(Movie movie);
Track GetMovieIndTrack(Movie movie, int32_t index); // 1-based; null outside
Media GetTrackMedia(Track track);
TimeValue GetTrackDuration(Track track); // in the movie's scale
void SetTrackEnabled(Track track, Boolean enabled);
void GetMediaHandlerDescription(Media media, OSType* mediaType, unsigned char* creatorName,
                                OSType* creatorManufacturer);
void GetMovieBox(Movie movie, Rect* box);
void SetMovieBox(Movie movie, const Rect* box);
// The next sample start of the track (nextTimeMediaSample; with nextTimeEdgeOK a sample that
// starts at `time` counts) and its duration; -1 after the last.
void GetTrackNextInterestingTime(Track track, int16_t flags, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);
// The same over the movie's enabled visual tracks ('eyes').
void GetMovieNextInterestingTime(Movie movie, int16_t flags, int16_t numMediaTypes,
                                 const OSType* whichMediaTypes, TimeValue time, Fixed rate,
                                 TimeValue* interestingTime, TimeValue* interestingDuration);

// Sample descriptions, as the handle of GetMediaSampleDescription holds them.
struct SampleDescription {
    int32_t descSize;
    OSType dataFormat;
};
struct ImageDescription {
    int32_t idSize;
    OSType cType; // the codec type
    int16_t width;
    int16_t height;
    int16_t depth;
};
// 36 bytes, as exporters expect it.
struct SoundDescription {
    int32_t descSize;
    OSType dataFormat;
    int32_t reserved1;
    int16_t reserved2;
    int16_t dataRefIndex;
    int16_t version;
    int16_t revlevel;
    int32_t vendor;
    int16_t numChannels;
    int16_t sampleSize; // 16 for compressed formats
    int16_t compressionID;
    int16_t packetSize;
    uint32_t sampleRate; // 16.16, saturating at 65535 Hz
};
static_assert(sizeof(SoundDescription) == 36, "the exporters' sound description");
void GetMediaSampleDescription(Media media, int32_t index, Handle description);

// Names.
struct ComponentRecord;
struct ComponentInstanceRecord;
using Component = ComponentRecord*;
using ComponentInstance = ComponentInstanceRecord*;
struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
};
// The next component after `previous` matching the description (zero fields match all); the
// codec components are found by their subtype, the codec type.
Component FindNextComponent(Component previous, const ComponentDescription* looking);
// The name goes into `name` as a length-prefixed string.
OSErr GetComponentInfo(Component component, ComponentDescription* description, Handle name,
                       Handle info, Handle icon);
// The Sound Manager's name of a sound format, length-prefixed; badFormatErr and an empty name
// for an unknown one.
OSErr GetCompressionName(OSType compressionType, unsigned char* name);

// Frames.
struct GWorldRecord;
using GWorldPtr = GWorldRecord*;
using CGrafPtr = GWorldRecord*;
using GDHandle = void*;
using PixMapHandle = GWorldRecord*;
constexpr OSType k24BGRPixelFormat = QtFourCC('2', '4', 'B', 'G');
// Rows are top-down with rowBytes = (width * 3 + 3) & ~3.
OSErr QTNewGWorld(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, void* colors,
                  GDHandle device, uint32_t flags);
void DisposeGWorld(GWorldPtr world);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
Boolean LockPixels(PixMapHandle pixels);
void UnlockPixels(PixMapHandle pixels);
// Also brings in the frame the last MoviesTask drew.
char* GetPixBaseAddr(PixMapHandle pixels);
int32_t QTGetPixMapHandleRowBytes(PixMapHandle pixels);
void GetGWorld(CGrafPtr* port, GDHandle* device);
void SetGWorld(CGrafPtr port, GDHandle device);
// Null: the movie draws into the current graphics world of this call.
void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device);
void SetMovieTimeValue(Movie movie, TimeValue time);
OSErr UpdateMovie(Movie movie);
// Draws the frame of the movie's time into its graphics world when it changed.
void MoviesTask(Movie movie, int32_t maxMilliSecs);

// Sound export.
constexpr OSType MovieExportType = QtFourCC('s', 'p', 'i', 't');
constexpr OSType SoundExportSubType = QtFourCC('s', 'n', 'd', ' ');
constexpr OSType k16BitBigEndianFormat = QtFourCC('t', 'w', 'o', 's');
ComponentInstance OpenDefaultComponent(OSType type, OSType subType);
OSErr CloseComponent(ComponentInstance instance);
OSErr MovieExportSetSampleDescription(ComponentInstance exporter, Handle description,
                                      OSType mediaType);
// The sound of `track` (null: the first enabled sound track) over [start, start + duration) of
// the movie into h: a 42-byte 'snd ' header, then the exporter's format (16-bit big-endian
// samples), silence where the track has no media.
constexpr int32_t kSoundHeaderBytes = 42;
OSErr PutMovieIntoTypedHandle(Movie movie, Track track, OSType handleType, Handle h,
                              TimeValue start, TimeValue duration, int32_t flags,
                              ComponentInstance exporter);

// Window ports.
OSErr CreatePortAssociation(HWND window, void* storage, int32_t flags);
OSErr DestroyPortAssociation(CGrafPtr port);
// The port of a window registered by CreatePortAssociation, null for any other.
CGrafPtr GetNativeWindowPort(HWND window);

// Playback.
Fixed GetMoviePreferredRate(Movie movie);     // 16.16, 1.0 in every movie read
int16_t GetMoviePreferredVolume(Movie movie); // 8.8, 1.0 in every movie file read
// The movie played through its controller to the end (the time no longer moves).
Boolean IsMovieDone(Movie movie);

// Movie controllers: one per movie, which it plays. MoviesTask never blocks on one: the
// pictures and sound come from threads of their own, so a task step only notes the end.
struct MovieControllerRecord;
using MovieController = MovieControllerRecord*;
constexpr int32_t mcNotVisible = 8, mcScaleMovieToFit = 2, mcTopLeftMovie = 1;
constexpr int32_t mcFlagsUseWindowPalette = 8, mcFlagSuppressMovieFrame = 1,
                  mcFlagSuppressStepButtons = 2, mcFlagSuppressSpeakerButton = 4;
constexpr int16_t mcActionPlay = 8;                // params: the rate (Fixed), 0 pauses
constexpr int16_t mcActionSetVolume = 14;          // params: the 8.8 volume
constexpr int16_t mcActionSetKeysEnabled = 0x20;   // params: 0 or 1
constexpr int16_t mcActionSetFlags = 0x26;         // params: the flags
constexpr int16_t mcActionGetFlags = 0x27;         // params: int32_t* for the flags
constexpr int16_t mcActionSetGrowBoxBounds = 0x28; // params: const Rect*
constexpr OSErr badControllerErr = -9994;
MovieController NewMovieController(Movie movie, const Rect* rect, int32_t flags);
void DisposeMovieController(MovieController mc);
OSErr MCEnableEditing(MovieController mc, Boolean enabled);
OSErr MCDoAction(MovieController mc, int16_t action, intptr_t params);
TimeValue MCGetCurrentTime(MovieController mc, TimeScale* scale);
OSErr MCMovieChanged(MovieController mc, Movie movie);
OSErr MCDraw(MovieController mc, HWND window);
