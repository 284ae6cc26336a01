// Our stand-in for the Windows kernel, message, window and multimedia-timer services: include
// this one header. (Tests include win_test_hooks.h and test_window.h by name.)
#pragma once

#include "platform/win/file_ops.h"
#include "platform/win/kernel.h"
#include "platform/win/messages.h"
#include "platform/win/mm_timer.h"
#include "platform/win/win_types.h"
