// The vertical-blank thread over two seconds: the counter, the event raised and lowered every
// period (also without a callback), and the game's callback at dispatch level with its block.
// Bounds are generous: a loaded machine loses periods, none can come early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kernel/guest_memory.h"
#include "core/kernel/threads/dispatch_level.h"
#include "tests/runtime/d3d/gfxhle_device_kit.h"

namespace device_test {
namespace {

using Clock = std::chrono::steady_clock;

struct Block {
    uint32_t count, swaps, changed;
    bool dispatch_level;
    uint32_t event_state;
    Clock::time_point when;
};

// Periods that fit in the time: the thread never runs ahead of its deadlines.
uint32_t MostPeriods(Clock::duration elapsed) {
    return uint32_t(std::chrono::nanoseconds(elapsed).count() / d3d::kVblankPeriodNs) + 2;
}

TEST_F(DeviceTest, VerticalBlankSignalsAndCallsBackEveryPeriod) {
    std::mutex lock;
    std::vector<Block> blocks;
    guest_kit::HostFunctions host;
    const uint32_t callback = host.Add([&](X86Context& ctx, uint8_t* base) {
        const uint32_t block = kernel::Get32(base, ctx.esp + 4);
        Block b{kernel::gm::Load32(block), kernel::gm::Load32(block + 4), kernel::gm::Load32(block + 8),
                kernel::g_dispatch_level.HeldByCaller(), kernel::gm::Load32(d3d::kVblankEvent + 4),
                Clock::now()};
        {
            std::lock_guard<std::mutex> hold(lock);
            blocks.push_back(b);
        }
        kernel::ReturnStdcall(ctx, 0, 1);
    });

    ASSERT_EQ(Create({}), 0u);  // starts the thread
    const Clock::time_point start = Clock::now();
    const uint32_t first_count = kernel::gm::Load32(d3d::kVblankCount);

    // The event rises and falls every period, with no callback set.
    uint32_t rises = 0, falls = 0, last = kernel::gm::Load32(d3d::kVblankEvent + 4);
    while (Clock::now() - start < std::chrono::seconds(1)) {
        const uint32_t now = kernel::gm::Load32(d3d::kVblankEvent + 4);
        rises += last == 0 && now == 1;
        falls += last == 1 && now == 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const uint32_t most = MostPeriods(Clock::now() - start);
    EXPECT_GE(rises, 10u);
    EXPECT_LE(rises, most);
    EXPECT_GE(falls, 10u);
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(blocks.empty());
    }

    // Then the callback, while the game presents now and then.
    kernel::gm::Store32(d3d::kVblankCallback, callback);  // the thread reads it meanwhile
    const Clock::time_point second = Clock::now();
    while (Clock::now() - second < std::chrono::seconds(1)) {
        guest_.CallPopping(sub_0053D700, {}, 0, "Swap");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kernel::gm::Store32(d3d::kVblankCallback, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a callback under way ends
    const Clock::duration elapsed = Clock::now() - start;
    const uint32_t periods = kernel::gm::Load32(d3d::kVblankCount) - first_count;
    std::printf("vertical blank: %u periods in %.3f s\n", periods,
                std::chrono::duration<double>(elapsed).count());
    EXPECT_GE(periods, 30u) << "about 120 in 2 s on an idle machine";
    EXPECT_LE(periods, MostPeriods(elapsed));

    std::lock_guard<std::mutex> hold(lock);
    ASSERT_GE(blocks.size(), 10u);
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

    // The rate: the median time between two callbacks of consecutive counts, against the
    // clock. A late wake-up lengthens one interval and leaves the median alone, so a loaded
    // machine still meets it; a thread ticking at half the rate or less does not.
    std::vector<double> intervals;
    for (size_t i = 1; i != blocks.size(); ++i)
        if (blocks[i].count == blocks[i - 1].count + 1)
            intervals.push_back(
                std::chrono::duration<double, std::nano>(blocks[i].when - blocks[i - 1].when).count());
    ASSERT_GE(intervals.size(), 10u);
    std::nth_element(intervals.begin(), intervals.begin() + long(intervals.size() / 2), intervals.end());
    const double median = intervals[intervals.size() / 2];
    const double period = 1e9 / 60.0;  // the display's 60 Hz
    EXPECT_GT(median, 0.8 * period);
    EXPECT_LT(median, 1.5 * period);
}

}  // namespace
}  // namespace device_test
