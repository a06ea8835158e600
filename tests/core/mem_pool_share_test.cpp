// Threads filling the system pool at once with blocks of many sizes, small and big, until it
// refuses them, then giving everything back: no block is handed to two threads, and once
// they have ended the whole pool is one free stretch again (every run went back and merged).
//
// A program of its own: it fills the whole pool.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/mem/mem.h"

namespace {

TEST(MemPoolShare, ThreadsFillingThePoolTogetherLeaveItWholeOnceTheyGiveBack) {
    ASSERT_TRUE(mem::Init());
    constexpr uint32_t kPoolBytes = mem::kPoolEnd - mem::kPoolBase;
    constexpr int kThreads = 4, kRounds = 3;
    struct Kind {
        uint32_t size, alignment;
    };
    const Kind kinds[] = {{1024, 16}, {3000, 16}, {4096, 4096}, {8192, 16},
                          {20000, 16}, {2048, 2048}, {0x10000, 0x10000}};
    // One mark per 16 bytes of the pool: set while some thread holds a block starting there.
    auto held = std::make_unique<std::atomic<uint8_t>[]>(kPoolBytes / 16);
    std::atomic<int> shared{0}, taken{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<uint32_t> mine;
                // Sizes in turn; a size the pool refuses is asked no more.
                bool refused[std::size(kinds)] = {};
                for (size_t i = size_t(t), left = std::size(kinds); left > 0; ++i) {
                    const size_t k = i % std::size(kinds);
                    if (refused[k]) continue;
                    const uint32_t a = mem::AllocSystem(kinds[k].size, kinds[k].alignment);
                    if (a == 0) {
                        refused[k] = true;
                        --left;
                        continue;
                    }
                    if (held[(a - mem::kPoolBase) / 16].exchange(1) != 0) shared++;
                    mine.push_back(a);
                    taken++;
                }
                for (uint32_t a : mine) {
                    held[(a - mem::kPoolBase) / 16].store(0);
                    mem::FreeSystem(a);
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(shared.load(), 0);
    EXPECT_GT(taken.load(), 0);
    std::vector<uint32_t> whole;
    for (uint32_t a; (a = mem::AllocSystem(0x10000, 0x10000)) != 0;) whole.push_back(a);
    EXPECT_EQ(whole.size(), kPoolBytes / 0x10000);
    const uint32_t all = mem::AllocSystem(kPoolBytes, 16);
    EXPECT_EQ(all, 0u);
    for (uint32_t a : whole) mem::FreeSystem(a);
    const uint32_t one = mem::AllocSystem(kPoolBytes, 16);
    EXPECT_EQ(one, mem::kPoolBase) << "the pool is not one free stretch";
    mem::FreeSystem(one);
}

}  // namespace
