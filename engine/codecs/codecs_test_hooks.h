// Test hooks of the codec holders. Only tests include this header; nothing in the product calls
// these.
#pragma once

#include "engine/codecs/audio_codec_base.h"

#include <cstdint>
#include <memory>

namespace codecstest
{

using AudioAdapterFactory = std::unique_ptr<CAudioCodecBase> (*)(uint16_t formatTag);

// The adapter every later open of a CAudioDecoder creates, in place of the one the tag selects;
// null restores the choice by tag.
void SetTestAdapterFactory(AudioAdapterFactory factory);

} // namespace codecstest
