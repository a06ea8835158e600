// The start of the sound output, once per run.
#include "core/kernel/threads/thread.h"
#include "core/logx/logx.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/sound/output/audio_out.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {
namespace {

// Apart from g_lock: the host output may take long to start, and guest sound calls must not
// wait for it. Never destroyed, as the threads it starts outlive the statics.
std::mutex& g_start_lock = *new std::mutex;
bool g_started = false;  // under g_start_lock

}  // namespace

void Start() {
    std::lock_guard lock(g_start_lock);
    if (g_started) return;
    g_started = true;
    // When the output cannot start the game runs silent; voices still change as usual.
    audio::StartOutput(RenderFlushingDenormals);
    StartSampleClock();
    if (!kernel::StartHostThread("audiohle", CompletionThread))
        logx::Write(3, "audiohle: the completion thread did not start");
}

}  // namespace audiohle
