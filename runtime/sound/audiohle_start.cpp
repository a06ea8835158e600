// The start of the sound output, once per run, and the export audit of the first device
// creation.
#include "runtime/sound/audiohle.h"

namespace audio {
std::atomic<uint32_t> g_channels{2};
}  // namespace audio

namespace audiohle {

void Start() {}

void AuditExports() {}

}  // namespace audiohle
