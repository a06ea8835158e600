// The vertical-blank thread: the counter, the event raised and lowered every period (also
// without a callback), the game's callback at dispatch level with its block, and the deadlines
// the thread sleeps to. The thread reports each deadline to a hook before it sleeps, and the
// test holds it there when it needs a step at a time, so no check depends on when the host
// happens to run the thread or the test: a loaded machine loses periods, none can come early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kernel/guest_memory.h"
#include "core/kernel/objects/wait.h"
#include "core/kernel/threads/dispatch_level.h"
#include "core/kernel/threads/dispatcher.h"
#include "tests/runtime/d3d/gfxhle_device_kit.h"

namespace device_test {
namespace {

using Clock = std::chrono::steady_clock;

// The console's vertical blank comes 60 times a second: one period is 16.667 ms.
constexpr int64_t kPeriodNs = 16'667'000;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Polls until the condition holds; the bound only catches a hang.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One period's top, as the thread reported it: the deadline it sleeps to, the time it looked,
// and the counter and the event's state then (the previous period's end).
struct Step {
    int64_t deadline_ns, now_ns;
    uint32_t count, event_state;
};

std::mutex g_lock;
std::vector<Step> g_steps;                   // under g_lock
std::atomic<uint32_t> g_step_count{0};
// From the second top on (the event starts signalled, so the first period cannot show a
// rise), hold the thread until a waiter is on the event.
std::atomic<bool> g_lockstep{false};
std::atomic<kernel::Object*> g_event{nullptr};  // the game's vertical-blank event, once known
std::atomic<bool> g_hold_timed_out{false};

bool AWaiterIsOn() {
    kernel::Object* event = g_event.load();
    if (!event) return false;
    std::lock_guard<std::mutex> hold(kernel::DispatchLock());
    return !event->waiters.empty();
}

void ScheduleHook(int64_t deadline_ns, int64_t now_ns) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_steps.size() < 100000)
            g_steps.push_back({deadline_ns, now_ns, kernel::gm::Load32(d3d::kVblankCount),
                               kernel::gm::Load32(d3d::kVblankEvent + 4)});
    }
    if (g_step_count.fetch_add(1) == 0) return;
    if (g_lockstep && !Eventually([] { return !g_lockstep || AWaiterIsOn(); }))
        g_hold_timed_out = true;
}

struct Block {
    uint32_t count, swaps, changed;
    bool dispatch_level;
    uint32_t event_state;
    int64_t when_ns;
};

// Periods that fit in the time: the thread never runs ahead of its deadlines.
uint32_t MostPeriods(Clock::duration elapsed) {
    return uint32_t(std::chrono::nanoseconds(elapsed).count() / kPeriodNs) + 2;
}

TEST_F(DeviceTest, VerticalBlankSignalsAndCallsBackEveryPeriod) {
    std::mutex lock;
    std::vector<Block> blocks;
    guest_kit::HostFunctions host;
    const uint32_t callback = host.Add([&](X86Context& ctx, uint8_t* base) {
        const uint32_t block = kernel::Get32(base, ctx.esp + 4);
        Block b{kernel::gm::Load32(block), kernel::gm::Load32(block + 4), kernel::gm::Load32(block + 8),
                kernel::g_dispatch_level.HeldByCaller(), kernel::gm::Load32(d3d::kVblankEvent + 4),
                NowNs()};
        {
            std::lock_guard<std::mutex> hold(lock);
            blocks.push_back(b);
        }
        kernel::ReturnStdcall(ctx, 0, 1);
    });

    d3d::SetVblankScheduleHook(ScheduleHook);
    struct LetGo {
        ~LetGo() { g_lockstep = false; }
    } let_go;  // a failed step must not leave the thread held
    g_lockstep = true;  // the thread holds at its first top until the waiter below is on
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Create({}), 0u);  // starts the thread
    const uint32_t first_count = kernel::gm::Load32(d3d::kVblankCount);
    const std::shared_ptr<kernel::Object> event = kernel::FromPointer(d3d::kVblankEvent);
    ASSERT_TRUE(event);
    g_event = event.get();

    // With no callback set, a period at a time: while the thread is held at a period's top the
    // event has fallen, and a waiter on it is handed the event at the next period's count.
    constexpr uint32_t kPulses = 10;
    for (uint32_t i = 0; i < kPulses; ++i) {
        // Held at its top number i + 2.
        ASSERT_TRUE(Eventually([&] { return g_step_count >= i + 2; }));
        uint32_t held_at;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            ASSERT_EQ(g_steps.size(), size_t(i) + 2) << "the thread went on unheld";
            held_at = g_steps.back().count;
            ASSERT_EQ(g_steps.back().event_state, 0u)
                << "the event did not fall before period " << held_at + 1;
        }
        // The thread holds until this wait is on the event, so the rise cannot slip past it.
        ASSERT_EQ(kernel::Wait({event}, false, -600000000LL /* 60 s */, false),
                  kernel::kStatusWait0)
            << "the event was not raised";
        ASSERT_EQ(kernel::gm::Load32(d3d::kVblankCount), held_at + 1)
            << "a rise without its period's count";
        // The thread now holds at the next top (no waiter is on) until the next round's wait.
    }
    g_lockstep = false;
    EXPECT_FALSE(g_hold_timed_out);
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(blocks.empty());
    }

    // Then the callback, while the game presents now and then, until it has seen a dozen
    // periods and two presents.
    kernel::gm::Store32(d3d::kVblankCallback, callback);  // the thread reads it meanwhile
    const Clock::time_point second = Clock::now();
    auto seen = [&] {
        std::lock_guard<std::mutex> hold(lock);
        uint32_t changes = 0;
        for (size_t i = 1; i < blocks.size(); ++i) changes += blocks[i].changed;
        return blocks.size() >= 12 && changes >= 2;
    };
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!seen() && Clock::now() < give_up) {
        guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kernel::gm::Store32(d3d::kVblankCallback, 0);
    // Two tops later the period that may still have read the old pointer is over.
    const uint32_t steps = g_step_count;
    ASSERT_TRUE(Eventually([&] { return g_step_count >= steps + 2; }));
    d3d::SetVblankScheduleHook(nullptr);
    const Clock::duration elapsed = Clock::now() - start;
    const uint32_t periods = kernel::gm::Load32(d3d::kVblankCount) - first_count;
    std::printf("vertical blank: %u periods in %.3f s\n", periods,
                std::chrono::duration<double>(elapsed).count());
    EXPECT_LE(periods, MostPeriods(elapsed));

    std::lock_guard<std::mutex> hold(lock);
    ASSERT_GE(blocks.size(), 12u);
    EXPECT_LE(blocks.size(), MostPeriods(Clock::now() - second));
    uint32_t changes = 0;
    for (size_t i = 0; i != blocks.size(); ++i) {
        const Block& b = blocks[i];
        EXPECT_TRUE(b.dispatch_level) << i;
        EXPECT_EQ(b.event_state, 1u) << "the event is signalled while the callback runs";
        if (i == 0) continue;
        const Block& before = blocks[i - 1];
        EXPECT_EQ(b.count, before.count + 1) << i;
        EXPECT_GE(b.swaps, before.swaps);
        EXPECT_EQ(b.changed, b.swaps != before.swaps ? 1u : 0u) << i;
        changes += b.changed;
    }
    EXPECT_GE(changes, 2u) << "the presents show in the block";

    // The rate, from the deadlines the thread slept to: each is one period after the one
    // before, or, when that had passed already as the thread looked (a late thread drops the
    // periods it lost), the time it looked. Each top counts one period, and no callback ran
    // before its period's deadline.
    std::lock_guard<std::mutex> steps_hold(g_lock);
    ASSERT_GE(g_steps.size(), size_t(kPulses) + 12);
    uint32_t on_grid = 0, dropped = 0;
    for (size_t i = 1; i < g_steps.size(); ++i) {
        const Step& s = g_steps[i];
        const Step& before = g_steps[i - 1];
        const int64_t next = before.deadline_ns + kPeriodNs;
        if (next > s.now_ns) {
            EXPECT_EQ(s.deadline_ns, next) << "step " << i;
            ++on_grid;
        } else {
            EXPECT_EQ(s.deadline_ns, s.now_ns) << "step " << i;
            ++dropped;
        }
        EXPECT_EQ(s.count, before.count + 1) << "step " << i;
    }
    std::printf("vertical blank: %u deadlines one period apart, %u set to a late look\n", on_grid,
                dropped);
    for (const Block& b : blocks) {
        const auto step = std::find_if(g_steps.begin(), g_steps.end(),
                                       [&](const Step& s) { return s.count + 1 == b.count; });
        ASSERT_NE(step, g_steps.end()) << b.count;
        EXPECT_GE(b.when_ns, step->deadline_ns) << "a callback ran before its deadline";
    }
}

}  // namespace
}  // namespace device_test
