// For builds of the sound layer without the host output and the cues (most sound tests): no
// output opens and blocks carry no cues. Weak, so that the real definitions (audio_out.cpp,
// cue.cpp) replace these at link time wherever they are built in, as in the game program.
#include "runtime/sound/audio_out.h"

namespace audio {

[[gnu::weak]] void StartOutput(std::function<void(float*, unsigned, unsigned)>) {}
[[gnu::weak]] void MixCues(float*, unsigned, unsigned) {}

}  // namespace audio
