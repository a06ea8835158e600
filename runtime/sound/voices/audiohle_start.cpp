// The start of the sound output, once per run.
#include "core/kernel/threads/thread.h"
#include "core/logx/logx.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/sound/output/audio_out.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {
namespace {

bool g_started = false;  // under g_lock

}  // namespace

void Start() {
    std::lock_guard lock(g_lock);
    if (g_started) return;
    g_started = true;
    // When the output cannot start the game runs silent; voices still change as usual.
    audio::StartOutput(RenderFlushingDenormals);
    StartSampleClock();
    if (!kernel::StartHostThread("audiohle", CompletionThread))
        logx::Write(3, "audiohle: the completion thread did not start");
}

}  // namespace audiohle
