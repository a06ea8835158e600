// The "vertical blank" host thread, standing in for the display's 60 Hz interrupt: every period
// it counts, signals the game's vertical-blank event and runs the game's callback. And the
// game's wait for the next vertical blank.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/objects/object.h"
#include "core/kernel/threads/dispatch_level.h"
#include "core/kernel/threads/thread.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"

namespace d3d {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<VblankScheduleHook> g_schedule_hook{nullptr};

int64_t SinceEpochNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Takes no Direct3D lock: it reads and writes only guest words the game shares with its
// interrupt, and runs the callback at dispatch level as the interrupt would.
void VerticalBlank(X86Context& ctx) {
    // The callback's data: vertical-blank count, swap count, whether a swap happened.
    const uint32_t block = mem::AllocSystem(12, 16);
    if (block == 0) logx::Write(3, "d3d: no guest memory for the vertical-blank callback data");
    Clock::time_point deadline = Clock::now();
    uint32_t previous_swaps = 0;
    for (;;) {
        deadline += std::chrono::nanoseconds(kVblankPeriodNs);
        const Clock::time_point now = Clock::now();
        if (deadline <= now) deadline = now;
        if (const VblankScheduleHook hook = g_schedule_hook.load(std::memory_order_acquire))
            hook(SinceEpochNs(deadline), SinceEpochNs(now));
        std::this_thread::sleep_until(deadline);

        const uint32_t count = kernel::gm::Load32(kVblankCount) + 1;
        kernel::gm::Store32(kVblankCount, count);
        const uint32_t swaps = kernel::gm::Load32(kSwapCount);
        std::shared_ptr<kernel::Object> event = kernel::FromPointer(kVblankEvent);
        if (event) kernel::SetEvent(event);

        const uint32_t callback = kernel::gm::Load32(kVblankCallback);
        if (callback != 0 && block != 0) {
            kernel::gm::Store32(block, count);
            kernel::gm::Store32(block + 4, swaps);
            kernel::gm::Store32(block + 8, swaps != previous_swaps ? 1 : 0);
            kernel::DispatchLevel level;
            kernel::CallGuest(ctx, callback, &block, 1);
        }

        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (event) kernel::ResetEvent(event);
        event.reset();
        previous_swaps = swaps;
    }
}

}  // namespace

void SetVblankScheduleHook(VblankScheduleHook hook) {
    g_schedule_hook.store(hook, std::memory_order_release);
}

void StartVerticalBlank() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    if (!kernel::StartHostThread("vertical blank", VerticalBlank))
        logx::Write(3, "d3d: the vertical blank thread could not start");
}

}  // namespace d3d

void sub_FFFF000D(X86Context& ctx, uint8_t*) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(16000000));
    kernel::ReturnStdcall(ctx, 0, 0);
}
