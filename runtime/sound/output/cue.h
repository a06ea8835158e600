// The user interface's two sounds, a select and a move cue, made once from one embedded
// recording and mixed into the front pair of every output block after the game's sound. They
// play while the guest clock is held, when the game's voices are silent.
#pragma once

#include <cstdint>
#include <vector>

namespace audio {

// The cue to play: 0 is the select sound, any other value the move sound.
enum Cue : int { kSelect = 0, kMove = 1 };

// The recording: a RIFF WAVE file of 16-bit stereo PCM at 44,100 Hz, a 44-byte header and
// 6,144 frames, generated at build time (make_cue_wav.py).
constexpr uint32_t kWavBytes = 24620;
constexpr uint32_t kWavHeader = 44;
constexpr uint32_t kWavFrames = 6144;
extern const unsigned char kWav[kWavBytes];

// The recording's left + right mix at half of full scale, resampled to 48 kHz by linear
// interpolation with the speed folded into the step (0.8: longer and lower).
std::vector<float> Load(double speed);

// Starts a cue; up to four sound at once, a fifth cuts off the oldest. Any thread.
void Play(Cue cue);

// Adds the playing cues to channels 0 and 1 of an interleaved block, unclipped. The mixer calls
// it last in every block, on the audio thread.
void MixCues(float* out, unsigned frames, unsigned channels);

}  // namespace audio
