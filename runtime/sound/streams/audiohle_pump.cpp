// Delivery of stream completions: the game's DoWork call on its own thread, and the completion
// thread "audiohle" that takes over while the game does not call DoWork.
#include <chrono>

#include "core/kernel/threads/dispatch_level.h"
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_replaced.h"

namespace audiohle {
namespace {

constexpr auto kWake = std::chrono::milliseconds(50);
// While DoWork ran this recently, the game delivers its own completions.
constexpr int64_t kPumpedMs = 250;

// Finishes pending flushes and takes every waiting completion. g_lock held.
std::deque<Done> TakeDone() {
    FinishFlushes();
    std::deque<Done> batch;
    batch.swap(g_done);
    return batch;
}

}  // namespace

void CompletionThread(X86Context& context) {
    for (;;) {
        std::deque<Done> batch;
        {
            std::unique_lock lock(g_lock);
            g_done_cv.wait_for(lock, kWake);
            if (NowMs() - g_pumped.load() < kPumpedMs) continue;
            batch = TakeDone();
        }
        if (batch.empty()) continue;
        // Callbacks run as from the sound hardware's interrupt: at dispatch level, which also
        // keeps them apart from the game's own code at that level.
        kernel::DispatchLevel level;
        Deliver(context, batch);
    }
}

}  // namespace audiohle

using namespace audiohle;

void sub_004C5248(X86Context& context, uint8_t*) {
    g_pumped = NowMs();
    std::deque<Done> batch;
    {
        std::lock_guard lock(g_lock);
        batch = TakeDone();
    }
    Deliver(context, batch);
    Return(context, kOk, 0);
}
