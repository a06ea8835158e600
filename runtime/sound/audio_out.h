// The host audio output: pulls 480-frame blocks from the mixer's render function, and the user
// interface cues added to every block.
#pragma once

#include <functional>

namespace audio {

// Opens the host's playback device and feeds it from render(out, frames, channels), which
// overwrites frames x channels interleaved floats. Called once, by the sound layer's start.
void StartOutput(std::function<void(float*, unsigned, unsigned)> render);

// Adds the playing interface cues to output channels 0 and 1 of an interleaved block.
void MixCues(float* out, unsigned frames, unsigned channels);

}  // namespace audio
