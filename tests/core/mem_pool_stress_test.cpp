// Eight guest threads allocating and giving back system pool blocks of mixed sizes at once:
// every block comes back zeroed, holds what its owner wrote until it is given back, and no
// block is handed out while another owner holds it.

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "tests/core/kernel_test_kit.h"

namespace {

TEST(MemPoolStress, EightGuestThreadsNeverShareABlockAndCountEveryOne) {
    kt::Boot();
    constexpr int kThreads = 8, kSteps = 3000, kMostLive = 48;
    struct Kind {
        uint32_t size, alignment;
    };
    // Small blocks of many classes, aligned ones, and spans too big for the classes.
    const Kind kinds[] = {{1, 0},    {16, 16}, {24, 0},     {40, 16},  {64, 64},  {100, 0},
                          {200, 32}, {512, 0}, {1000, 16},  {2048, 0}, {4096, 4096},
                          {5000, 0}, {20000, 16}};
    // One mark per 16 bytes of the pool: set while some thread holds a block starting there.
    const size_t granules = (mem::kPoolEnd - mem::kPoolBase) / 16;
    auto held = std::make_unique<std::atomic<uint8_t>[]>(granules);
    std::atomic<int> allocated{0}, freed{0}, not_zero{0}, shared{0}, overwritten{0}, wrong_size{0},
        failed{0};

    auto body = [&](int t) {
        std::mt19937 rng(uint32_t(t) * 7919u + 1);
        struct Block {
            uint32_t address, size, tag;
        };
        std::vector<Block> live;
        uint8_t* base = mem::Base();
        auto give_back = [&](size_t i) {
            const Block b = live[i];
            for (uint32_t w = 0; w + 4 <= b.size; w += 4)
                if (kt::Read32(b.address + w) != b.tag) {
                    overwritten++;
                    break;
                }
            if (held[(b.address - mem::kPoolBase) / 16].exchange(0) != 1) shared++;
            mem::FreeSystem(b.address);
            freed++;
            live[i] = live.back();
            live.pop_back();
        };
        for (int step = 0; step < kSteps; ++step) {
            if (live.size() >= kMostLive || (!live.empty() && rng() % 2 == 0)) {
                give_back(rng() % live.size());
                continue;
            }
            const Kind& k = kinds[rng() % std::size(kinds)];
            const uint32_t a = mem::AllocSystem(k.size, k.alignment);
            if (a == 0) {
                failed++;
                continue;
            }
            allocated++;
            if (held[(a - mem::kPoolBase) / 16].exchange(1) != 0) shared++;
            if (mem::AllocationSize(a) != k.size) wrong_size++;
            if (std::any_of(base + a, base + a + k.size, [](uint8_t b) { return b != 0; }))
                not_zero++;
            const uint32_t tag = uint32_t(t) << 24 | uint32_t(step);
            for (uint32_t w = 0; w + 4 <= k.size; w += 4) kt::Write32(a + w, tag);
            live.push_back({a, k.size, tag});
        }
        while (!live.empty()) give_back(live.size() - 1);
    };

    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int t = 0; t < kThreads; ++t) threads.push_back(kt::Spawn([&body, t] { body(t); }));
    for (auto& thread : threads) kt::Join(thread);

    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(allocated.load(), kThreads * kSteps / 3);
    EXPECT_EQ(freed.load(), allocated.load());
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(overwritten.load(), 0);
    EXPECT_EQ(not_zero.load(), 0);
    EXPECT_EQ(wrong_size.load(), 0);
    EXPECT_EQ(std::count_if(held.get(), held.get() + granules, [](auto& h) { return h.load() != 0; }),
              0);
}

}  // namespace
