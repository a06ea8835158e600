// The host output and the cues are not in the tree yet: the game runs silent, and blocks carry
// no cues. Weak, so that the real definitions replace these at link time.
#include "runtime/sound/audio_out.h"

namespace audio {

[[gnu::weak]] void StartOutput(std::function<void(float*, unsigned, unsigned)>) {}
[[gnu::weak]] void MixCues(float*, unsigned, unsigned) {}

}  // namespace audio
