// How the engine's clip description becomes the API's record, for conversion and player
// handles alike.
#pragma once

#include "engine/api/mwk_types.h"
#include "engine/util/file_info_record.h"

// Copies src into dst: sizes, duration, audio and frame rate as they are, the format codes
// through the API's map. A codec name is copied only when its mapped code is FORMAT_CODEC, so
// that an uninstalled codec leaves the earlier clip's text; the copy is cut to the field and
// always terminated, whatever src holds.
void FillFileInfo(_FileInfoStruct* dst, const FileInfoRecord& src);
