// Messages the players post to their own threads (wParam and lParam 0 unless said).
#pragma once

#include "platform/win/win_types.h"

constexpr UINT WM_THREAD_QUIT = 0x914;     // leave the message loop: the thread ends
constexpr UINT WM_START_BUFFERING = 0x915; // rewind and fill the buffers
constexpr UINT WM_START_PLAYING = 0x916;   // start a playback pass
constexpr UINT WM_DISPLAY_DONE = 0x91A;    // wParam: the frame buffer the display has left
