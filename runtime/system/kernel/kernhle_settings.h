// The kernel's audio flags: the speaker configuration the non-volatile settings report, also
// read by the sound layer for its speaker query.
#pragma once

#include <cstdint>

namespace kernel {

// The environment variable XBE_AUDIO_FLAGS read as hexadecimal, once (thread-safe); 0 when the
// variable is absent.
uint32_t AudioFlags();

}  // namespace kernel
