// Guest memory used from many threads at once: blocks never overlap and the committed-page
// test runs beside commits and frees; pool blocks given back on one thread and again on
// another, and the blocks of threads that have ended.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/mem/mem.h"

namespace {

TEST(MemThreads, ConcurrentAllocationsNeverOverlap) {
    ASSERT_TRUE(mem::Init());
    uint8_t* base = mem::Base();
    constexpr int kThreads = 6, kRounds = 150;
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint8_t mark = uint8_t(0x10 + t);
            for (int round = 0; round < kRounds; ++round) {
                struct Block {
                    uint32_t address, size;
                    int kind;
                };
                std::vector<Block> blocks;
                blocks.push_back({mem::AllocSystem(24 + 8 * uint32_t(round % 7), 16), 24 + 8 * uint32_t(round % 7), 0});
                blocks.push_back({mem::AllocContiguous(0x1000 + 0x800 * uint32_t(round % 3), 0, 0xFFFFFFFF, 0),
                                  0x1000 + 0x800 * uint32_t(round % 3), 1});
                const uint32_t top = mem::AllocStack(0x2000);
                blocks.push_back({top ? top - 0x2000 : 0, 0x2000, 2});
                uint32_t vbase = 0, vsize = 0x3000;
                if (mem::AllocateVirtual(vbase, vsize, mem::kMemReserve | mem::kMemCommit,
                                         mem::kPageReadWrite) == mem::kStatusSuccess)
                    blocks.push_back({vbase, vsize, 3});
                for (const Block& b : blocks) {
                    if (b.address == 0) {
                        failures++;
                        continue;
                    }
                    std::memset(base + b.address, mark, b.size);
                }
                std::this_thread::yield();
                for (const Block& b : blocks) {
                    if (b.address == 0) continue;
                    for (uint32_t i = 0; i < b.size; i += 61)
                        if (base[b.address + i] != mark) {
                            failures++;
                            break;
                        }
                }
                for (const Block& b : blocks) {
                    if (b.address == 0) continue;
                    if (b.kind == 0) mem::FreeSystem(b.address);
                    if (b.kind == 1) mem::FreeContiguous(b.address);
                    if (b.kind == 2) mem::FreeStack(b.address + b.size);
                    if (b.kind == 3) {
                        uint32_t fb = b.address, fs = 0;
                        mem::FreeVirtual(fb, fs, mem::kMemRelease);
                    }
                }
            }
        });
    }
    // A reader asking about pages while they come and go.
    std::thread reader([&] {
        uint32_t probes = 0;
        while (!stop.load()) {
            probes += mem::IsCommitted(mem::kContiguousBase + (probes % 64) * 0x1000);
            probes += mem::IsCommitted(0xFE80200C) ? 1 : 0;
        }
    });
    for (auto& th : threads) th.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
}

// A block given back on one thread is refused when another gives it back again, and cannot
// then be handed out twice.
TEST(MemThreads, BlockGivenBackOnTwoThreadsIsFreedOnce) {
    ASSERT_TRUE(mem::Init());
    const uint32_t block = mem::AllocSystem(72, 16);
    ASSERT_NE(block, 0u);
    std::thread([&] { mem::FreeSystem(block); }).join();
    EXPECT_EQ(mem::AllocationSize(block), 0u);
    mem::FreeSystem(block);  // again, on this thread: refused
    std::set<uint32_t> handed;
    std::thread([&] {
        for (int i = 0; i < 64; ++i) handed.insert(mem::AllocSystem(72, 16));
    }).join();
    for (int i = 0; i < 64; ++i) {
        const uint32_t b = mem::AllocSystem(72, 16);
        EXPECT_TRUE(handed.insert(b).second) << std::hex << b << " handed out twice";
    }
    EXPECT_EQ(handed.count(0), 0u);
    for (uint32_t b : handed) mem::FreeSystem(b);
}

// Threads that come and go, each taking and giving back blocks: what an ended thread kept
// for itself serves the threads after it, so the pool does not grow with every thread.
TEST(MemThreads, BlocksKeptByEndedThreadsServeLaterThreads) {
    ASSERT_TRUE(mem::Init());
    constexpr int kBlocks = 40;
    auto take_and_give_back = [] {
        std::vector<uint32_t> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(mem::AllocSystem(1500, 16));
        for (uint32_t b : blocks) mem::FreeSystem(b);
    };
    std::thread(take_and_give_back).join();  // the class has its runs from here on
    const uint32_t pages = mem::Query().pool_pages;
    for (int round = 0; round < 300; ++round) std::thread(take_and_give_back).join();
    EXPECT_EQ(mem::Query().pool_pages, pages);
}

}  // namespace
