// The movie hooks on several guest threads at once: each record's held-back step pairs with
// its own next advance, whatever the other threads do.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "runtime/game/hooks.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"

namespace {

using guest_kit::Guest;

// Counts per record, in the record itself: +0 wait-test calls, +4 steps run, +8 advances run.
void Bump(uint8_t* base, uint32_t address) { kernel::Put32(base, address, kernel::Get32(base, address) + 1); }

TEST(MovieThreads, HeldStepsPairWithTheirOwnAdvances) {
    Guest main;
    // The wait test says wait on every other call for the record it is given.
    guest_kit::HostAt(0xFFFF0003, [](X86Context& c, uint8_t* base) {
        const uint32_t m = kernel::Args(c, base)[1];
        Bump(base, m);
        kernel::ReturnStdcall(c, kernel::Get32(base, m) % 2, 1);
    });
    game_bodies::g_action[0xFFFF0000] = [](X86Context& c, uint8_t* base) {
        Bump(base, kernel::Args(c, base)[1] + 4);
        kernel::ReturnStdcall(c, 1, 1);
    };
    game_bodies::g_action[0xFFFF0002] = [](X86Context& c, uint8_t* base) {
        Bump(base, kernel::Args(c, base)[1] + 8);
        kernel::ReturnStdcall(c, 1, 1);
    };
    constexpr int kThreads = 4, kFrames = 200;
    std::vector<uint32_t> records;
    for (int i = 0; i < kThreads; ++i) records.push_back(main.Alloc(16));
    // Each thread's own stack and context, made before the threads start.
    std::vector<std::unique_ptr<Guest>> guests;
    for (int i = 0; i < kThreads; ++i) guests.push_back(std::make_unique<Guest>());
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([m = records[size_t(i)], &g = *guests[size_t(i)]] {
            for (int f = 0; f < kFrames; ++f) {
                g.PushCall({m});
                sub_FFFF0000(g.context(), g.base());
                g.PushCall({m});
                sub_FFFF0002(g.context(), g.base());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (uint32_t m : records) {
        EXPECT_EQ(main.Read32(m), uint32_t(kFrames));
        EXPECT_EQ(main.Read32(m + 4), uint32_t(kFrames / 2));
        EXPECT_EQ(main.Read32(m + 8), uint32_t(kFrames / 2));
    }
}

}  // namespace
