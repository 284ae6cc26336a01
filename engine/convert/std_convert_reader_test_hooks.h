// Test hooks of the standard converter's reader. Only tests include this header; nothing in the
// product calls it.
#pragma once

namespace stdreadertest
{

// How many decoders of their own decode the planned frames where every frame is a key frame,
// from now on: 0 leaves them to the reading thread's decoder; below 0, as many as the cores allow
// (the default).
void SetApartDecoders(int count);

} // namespace stdreadertest
