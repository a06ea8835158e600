// The sound tests' host output and cues: silent, and blocks carry no cues. Weak, so that a test
// linking the real output (audio_out.cpp) or the cues (cue.cpp) gets those instead.
#include "runtime/sound/output/audio_out.h"

namespace audio {

[[gnu::weak]] void StartOutput(std::function<void(float*, unsigned, unsigned)>) {}
[[gnu::weak]] void MixCues(float*, unsigned, unsigned) {}

}  // namespace audio
