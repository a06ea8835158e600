// The guest clock: freezing and resuming, readers racing the clock's writers, the KSYSTEM_TIME
// write order that a lock-free guest reader relies on, the performance counter's rate, and the
// one thread that runs every millisecond's tick jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/system/services/clock.h"

namespace {

using namespace std::chrono_literals;

uint32_t Load32(uint32_t address) {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(kernel::g_base + address),
                           __ATOMIC_ACQUIRE);
}

// The guest's reader: High1Time, LowPart, High2Time, again while the two highs differ.
int64_t ReadSystemTime(uint32_t address) {
    for (;;) {
        const uint32_t high1 = Load32(address + 4);
        const uint32_t low = Load32(address + 0);
        const uint32_t high2 = Load32(address + 8);
        if (high1 == high2) return int64_t(uint64_t(high1) << 32 | low);
    }
}

class GuestClock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(mem::Init());
        kernel::g_base = mem::Base();
    }
    void TearDown() override { kernel::Hold(false); }
};

TEST(PerformanceCounter, RunsAt3375000HzWithoutOverflow) {
    const int64_t cases[] = {0,          1,          296,        297,         1000000000,
                             1500000000, 86400000000000LL,       INT64_MAX / 2,
                             INT64_MAX};
    for (int64_t ns : cases) {
        const __int128 exact = __int128(ns) * 3375000 / 1000000000;
        EXPECT_EQ(kernel::PerformanceCounterFromNs(ns), int64_t(exact)) << ns;
    }
    EXPECT_EQ(kernel::kPerformanceFrequency, 3375000);
}

TEST_F(GuestClock, FreezeAndResumeKeepTimeContinuous) {
    const int64_t before = kernel::ClockNs();
    kernel::Hold(true);
    EXPECT_TRUE(kernel::Held());
    const int64_t frozen = kernel::ClockNs();
    EXPECT_GE(frozen, before);
    kernel::Hold(true);  // already frozen: nothing changes
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(kernel::ClockNs(), frozen);
    kernel::Hold(false);
    EXPECT_FALSE(kernel::Held());
    const int64_t resumed = kernel::ClockNs();
    EXPECT_GE(resumed, frozen);
    // The 1.5 s held never shows; the bound only allows for a slow machine.
    EXPECT_LT(resumed - frozen, 500'000'000);
    kernel::Hold(false);  // already running: nothing changes
    EXPECT_GE(kernel::ClockNs(), resumed);
}

// Readers never see guest time go back while another thread freezes and resumes the clock.
TEST_F(GuestClock, ReadersRacingHoldNeverGoBack) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            int64_t last = kernel::ClockNs();
            while (!stop) {
                const int64_t now = kernel::ClockNs();
                if (now < last) ++failures;
                last = now;
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        kernel::Hold(true);
        std::this_thread::sleep_for(50us);
        kernel::Hold(false);
        std::this_thread::sleep_for(50us);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures, 0);
}

// A writer whose values cross 32-bit boundaries at every other step, and a reader in the
// guest's order: every value read is one the writer wrote, never a mix of two, never older.
TEST_F(GuestClock, SystemTimeWritesAreNeverSeenTorn) {
    const uint32_t block = mem::AllocSystem(16, 16);
    ASSERT_NE(block, 0u);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint64_t k = 0; !stop; ++k) kernel::WriteSystemTime(block, int64_t((k << 31) + k));
    });
    int64_t last = 0, reads = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        const int64_t v = ReadSystemTime(block);
        const uint64_t k = uint64_t(v) >> 31;
        ASSERT_EQ(uint64_t(v), (k << 31) + k) << "torn value " << std::hex << v;
        ASSERT_GE(v, last);
        last = v;
        ++reads;
    }
    stop = true;
    writer.join();
    EXPECT_GT(last, int64_t(1) << 33) << "the writer crossed several high words";
    mem::FreeSystem(block);
}

// The clock thread's own values, read for two seconds in the guest's order.
TEST_F(GuestClock, TheClockThreadsValuesOnlyMoveForward) {
    const uint32_t block = mem::AllocSystem(48, 16);
    ASSERT_NE(block, 0u);
    const uint32_t tick = block, interrupt = block + 16, system = block + 32;
    kernel::StartClockThread(tick, interrupt, system);

    int64_t last_tick = 0, last_interrupt = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        const int64_t t = Load32(tick);
        const int64_t i = ReadSystemTime(interrupt);
        const int64_t s = ReadSystemTime(system);
        const int64_t now_ns = kernel::ClockNs();
        const int64_t now_100ns = kernel::Now100ns();
        ASSERT_GE(t, last_tick);
        ASSERT_GE(i, last_interrupt);
        ASSERT_LE(t * 1000000, now_ns);
        ASSERT_LE(i * 100, now_ns);
        ASSERT_LE(s, now_100ns);
        last_tick = t;
        last_interrupt = i;
    }
    EXPECT_GT(last_tick, 0);

    // Held: tick count and interrupt time stand still, system time runs on.
    kernel::Hold(true);
    const int64_t frozen = kernel::ClockNs();
    auto settled = [&] { return ReadSystemTime(interrupt) == frozen / 100; };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(settled());
    const int64_t held_tick = Load32(tick), held_system = ReadSystemTime(system);
    EXPECT_EQ(held_tick, frozen / 1000000);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Load32(tick), held_tick);
    EXPECT_EQ(ReadSystemTime(interrupt), frozen / 100);
    while (ReadSystemTime(system) == held_system && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(ReadSystemTime(system), held_system);
    kernel::Hold(false);
}

// Two tick jobs (besides any added before) keep running, both on one thread that is not the
// adder's. Jobs run until the process ends, so what they note lives as long.
struct TickNotes {
    std::atomic<int> first{0}, second{0};
    std::atomic<std::thread::id> first_thread{}, second_thread{};
};
TickNotes g_tick_notes;

TEST(TickJobs, KeepRunningOnOneThreadOfTheirOwn) {
    const auto first = [](void* data) {
        auto& n = *static_cast<TickNotes*>(data);
        n.first_thread.store(std::this_thread::get_id());
        n.first.fetch_add(1);
    };
    const auto second = [](void* data) {
        auto& n = *static_cast<TickNotes*>(data);
        n.second_thread.store(std::this_thread::get_id());
        n.second.fetch_add(1);
    };
    ASSERT_TRUE(kernel::AddTickJob(first, &g_tick_notes));
    ASSERT_TRUE(kernel::AddTickJob(second, &g_tick_notes));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (g_tick_notes.second.load() < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(g_tick_notes.second.load(), 20) << "the jobs did not keep running";
    EXPECT_GE(g_tick_notes.first.load(), 20);
    EXPECT_EQ(g_tick_notes.first_thread.load(), g_tick_notes.second_thread.load())
        << "the jobs ran on threads of their own";
    EXPECT_NE(g_tick_notes.first_thread.load(), std::this_thread::get_id());
}

}  // namespace
