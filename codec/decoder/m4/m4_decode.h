// The MPEG-4 Visual (simple profile) side of the decoder core: the configuration read at stream
// detection, the VOP set-up and the video packets of a VOP, which the VOP driver
// (core/m4_vop_driver.cpp) calls.
#pragma once

#include "codec/decoder/h263/bit_buffer.h"

#include <cstdint>

struct DecoderCore;
struct M4CoreState;
struct M4VopContext;

// Reads the configuration headers (visual object sequence, visual object, video object, video
// object layer, user data) at the read position into the core: 0, or -1 when they cannot be
// used (damaged, or a feature outside the accepted set).
int m4GetConfig(DecoderCore* core, BitBuffer* br);

// Results of m4SetupVop.
constexpr int M4_SETUP_READY = 0;
constexpr int M4_SETUP_UNUSABLE = 1;    // the header is damaged or its time did not advance
constexpr int M4_SETUP_NOT_CODED = 2;   // vop_coded 0
constexpr int M4_SETUP_NO_PICTURE = -2; // a P-VOP before any picture
constexpr int M4_SETUP_FAILED = -1;

// Sets the VOP up: reads its header (unless headerLost: the previous VOP's parameters serve),
// its time on the 30 Hz clock, the stores and the frame; *quant gets vop_quant.
int m4SetupVop(DecoderCore* core, BitBuffer* br, uint16_t* err, int headerLost, int32_t* quant,
               uint32_t* status);

// Results of m4StartVideoPacket.
constexpr int M4_PACKET_ACCEPTED = 0;
constexpr int M4_PACKET_AFTER_GAP = 1; // accepted; the macroblocks before it were lost
constexpr int M4_PACKET_REFUSED = 2;   // refused; the reader is at the next marker
// Reads the video packet header at a resync marker and makes its macroblock current; -1 on a
// reader failure.
int m4StartVideoPacket(M4VopContext* c);

// Decodes one packet from the current macroblock: 0 clean, 1 damaged or resynchronised (the
// lost run is labelled), -1 failure.
int m4DecodeVopData(M4VopContext* c, int newReference);

// Frees the core's MPEG-4 state.
void m4StateFree(DecoderCore* core);
