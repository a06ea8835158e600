// The mixer: every voice of the store rendered into 480-frame blocks at 48 kHz, through the
// mix bins, the effects and the fold onto the host's speakers, scaled by the master gain; and
// the guest's 48 kHz sample counter.
#pragma once

#include <cstdint>

namespace audiohle {

// The guest word the sound hardware counts 48 kHz samples in.
constexpr uint32_t kSampleCounter = 0xFE80200C;

// Overwrites out (frames x channels interleaved floats; channels 2 or 6) with the next block:
// the voices (unless the guest clock is held), then the interface cues.
void Render(float* out, unsigned frames, unsigned channels);
// Render as the host's audio thread runs it: denormals read and written as zero from then on
// on the calling thread, so that decaying effect tails do not slow the block down.
void RenderFlushingDenormals(float* out, unsigned frames, unsigned channels);

// The sample counter at guest time ns: 48 per millisecond, truncated to 32 bits.
uint32_t SampleCount(int64_t ns);
// Starts the detached thread that writes the counter every millisecond, following the guest
// clock. A thread that cannot start is logged.
void StartSampleClock();

}  // namespace audiohle
