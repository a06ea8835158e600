// Many threads through the kernel core at once, with results that must come out exact.

#include <numeric>
#include <vector>

#include "tests/core/kernel_test_kit.h"

namespace {

using kernel::Wait;

constexpr uint32_t kCountingApc = 0x00100600;
std::atomic<int> g_apcs_run{0};

void CountingApc(X86Context& context, uint8_t*) {
    g_apcs_run++;
    kernel::ReturnStdcall(context, 0, 3);
}

class KernelStress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kt::Boot();
        dispatch::Register(kCountingApc, CountingApc);
    }
};

TEST_F(KernelStress, ProducersAndConsumersThroughSemaphoresLoseNothing) {
    // A bounded ring guarded by a mutant; two semaphores count its free and filled slots.
    constexpr int kSlots = 8, kProducers = 4, kConsumers = 4, kItems = 1500;
    auto free_slots = kt::Semaphore(kSlots, kSlots), filled = kt::Semaphore(0, kSlots);
    auto ring_lock = kt::Mutant();
    std::vector<uint64_t> ring(kSlots);
    size_t head = 0, tail = 0;
    std::atomic<uint64_t> consumed_sum{0};
    std::atomic<int> consumed_count{0};
    uint32_t status;

    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.push_back(kt::Spawn([&, p] {
            for (int i = 1; i <= kItems; ++i) {
                ASSERT_EQ(Wait({free_slots}, false, kt::kLong, false), 0u);
                ASSERT_EQ(Wait({ring_lock}, false, kt::kLong, false), 0u);
                ring[tail] = uint64_t(p) * 100000 + uint64_t(i);
                tail = (tail + 1) % kSlots;
                uint32_t s;
                kernel::ReleaseMutant(ring_lock, s);
                ASSERT_EQ(s, 0u);
                kernel::ReleaseSemaphore(filled, 1, s);
                ASSERT_EQ(s, 0u);
            }
        }));
    for (int c = 0; c < kConsumers; ++c)
        threads.push_back(kt::Spawn([&] {
            for (int i = 0; i < kItems; ++i) {
                // Both at once: a filled slot and the ring.
                ASSERT_EQ(Wait({filled, ring_lock}, true, kt::kLong, false), 0u);
                const uint64_t item = ring[head];
                head = (head + 1) % kSlots;
                uint32_t s;
                kernel::ReleaseMutant(ring_lock, s);
                ASSERT_EQ(s, 0u);
                kernel::ReleaseSemaphore(free_slots, 1, s);
                ASSERT_EQ(s, 0u);
                consumed_sum += item;
                consumed_count++;
            }
        }));
    for (auto& t : threads) kt::Join(t);

    uint64_t expected = 0;
    for (int p = 0; p < kProducers; ++p)
        for (int i = 1; i <= kItems; ++i) expected += uint64_t(p) * 100000 + uint64_t(i);
    EXPECT_EQ(consumed_count, kProducers * kItems);
    EXPECT_EQ(consumed_sum, expected);
    EXPECT_EQ(kt::State(free_slots), kSlots);
    EXPECT_EQ(kt::State(filled), 0);
    EXPECT_EQ(kt::State(ring_lock), 1);
    EXPECT_EQ(kernel::ReleaseSemaphore(filled, 0, status), 0);
}

TEST_F(KernelStress, WaitAllNeverTakesPartOfItsSet) {
    // Pair takers need one unit of each semaphore; single takers compete for each alone. Every
    // unit released is accounted for exactly once: taken singly, taken in a pair, or left.
    constexpr int kUnits = 3000;
    auto a = kt::Semaphore(0, kUnits), b = kt::Semaphore(0, kUnits);
    std::atomic<int> pairs{0}, singles_a{0}, singles_b{0};
    std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(kt::Spawn([&] {
            while (!stop)
                if (Wait({a, b}, true, kt::Ms(2), false) == 0) pairs++;
        }));
    threads.push_back(kt::Spawn([&] {
        while (!stop)
            if (Wait({a}, false, kt::Ms(2), false) == 0) singles_a++;
    }));
    threads.push_back(kt::Spawn([&] {
        while (!stop)
            if (Wait({b}, false, kt::Ms(2), false) == 0) singles_b++;
    }));
    threads.push_back(kt::Spawn([&] {
        for (int i = 0; i < kUnits; ++i) {
            uint32_t status;
            kernel::ReleaseSemaphore(i % 2 ? a : b, 1, status);
            kernel::ReleaseSemaphore(i % 2 ? b : a, 1, status);
            ASSERT_EQ(status, 0u);
            if (i % 64 == 0) std::this_thread::yield();
        }
    }));
    kt::Join(threads.back());
    stop = true;
    for (auto& t : threads) kt::Join(t);
    EXPECT_EQ(singles_a + pairs + kt::State(a), kUnits);
    EXPECT_EQ(singles_b + pairs + kt::State(b), kUnits);
    EXPECT_GT(pairs, 0);
}

TEST_F(KernelStress, HandOversRacingTimeOutsAndApcsLoseNothing) {
    // Takers wait with time-outs from a tenth of a microsecond up while units are released one
    // by one and APCs arrive: a unit handed to a waiter whose time-out or APC came at the same
    // moment is still its own, so every unit is taken exactly once or left, and every APC runs.
    constexpr int kTakers = 6, kUnits = 4000, kApcs = 600;
    auto units = kt::Semaphore(0, kUnits);
    std::atomic<int> taken{0}, apcs_queued{0};
    std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<kernel::Thread>> takers;
    for (int t = 0; t < kTakers; ++t)
        takers.push_back(kt::Spawn([&, t] {
            static constexpr int64_t kTimeouts[] = {-1, -10, -100, -1000, -10000};
            for (int i = t; !stop; ++i) {
                const uint32_t status = Wait({units}, false, kTimeouts[i % 5], true);
                if (status == 0) {
                    taken++;
                } else {
                    ASSERT_TRUE(status == kernel::kStatusTimeout || status == kernel::kStatusUserApc)
                        << status;
                }
            }
            kernel::RunApcs(kernel::Current());  // what came after the last wait
        }));
    auto releaser = kt::Spawn([&] {
        for (int i = 0; i < kUnits; ++i) {
            uint32_t status;
            kernel::ReleaseSemaphore(units, 1, status);
            ASSERT_EQ(status, 0u);
            if (i % 16 == 0) std::this_thread::yield();
        }
    });
    auto alerter = kt::Spawn([&] {
        for (int i = 0; i < kApcs; ++i) {
            if (kernel::QueueApc(takers[size_t(i) % takers.size()], kCountingApc, 0, 0, 0))
                apcs_queued++;
            if (i % 4 == 0) std::this_thread::yield();
        }
    });
    kt::Join(releaser);
    kt::Join(alerter);
    stop = true;
    for (auto& t : takers) kt::Join(t);
    EXPECT_EQ(taken + kt::State(units), kUnits);
    EXPECT_EQ(apcs_queued, kApcs);
    EXPECT_EQ(g_apcs_run, kApcs);
    EXPECT_EQ(kt::WaiterCount(units), 0u);
}

TEST_F(KernelStress, SignalsFromManyThreadsReachEveryWaiter) {
    // Auto-reset ping-pong among many pairs at once: no wake-up is lost.
    constexpr int kPairs = 4, kRounds = 800;
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    std::atomic<int> rounds{0};
    for (int p = 0; p < kPairs; ++p) {
        auto ping = kt::Event(false, false), pong = kt::Event(false, false);
        threads.push_back(kt::Spawn([=, &rounds] {
            for (int i = 0; i < kRounds; ++i) {
                kernel::SetEvent(ping);
                ASSERT_EQ(Wait({pong}, false, kt::kLong, false), 0u);
                rounds++;
            }
        }));
        threads.push_back(kt::Spawn([=] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(Wait({ping}, false, kt::kLong, false), 0u);
                kernel::SetEvent(pong);
            }
        }));
    }
    for (auto& t : threads) kt::Join(t);
    EXPECT_EQ(rounds, kPairs * kRounds);
}

}  // namespace
