// The start of the sound output, once per run.
#include "core/kernel/thread.h"
#include "core/logx/logx.h"
#include "runtime/sound/audiohle.h"

namespace audio {
std::atomic<uint32_t> g_channels{2};
}  // namespace audio

namespace audiohle {
namespace {

bool g_started = false;  // under g_lock

}  // namespace

void Start() {
    std::lock_guard lock(g_lock);
    if (g_started) return;
    g_started = true;
    if (!kernel::StartHostThread("audiohle", CompletionThread))
        logx::Write(3, "audiohle: the completion thread did not start");
}

}  // namespace audiohle
