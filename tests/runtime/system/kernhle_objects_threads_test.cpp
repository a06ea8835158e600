// The object exports with real guest threads: a guest main thread whose workers share one
// critical section and report through a named event, timers that queue DPCs, DPC insertion and
// removal, suspension and resumption, APCs in alertable waits, thread termination, and
// concurrent creation of one named object.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/runtime/system/kernhle_objects_kit.h"

namespace {

using namespace kobj_test;
using kernel::kStatusObjectNameExists;
using kernel::kStatusSuccess;

// A plain read-modify-write of a guest word: only the critical section around it keeps it
// whole.
void IncrementUnguarded(uint32_t counter) {
    uint32_t value;
    std::memcpy(&value, kernel::g_base + counter, 4);
    ++value;
    std::memcpy(kernel::g_base + counter, &value, 4);
}

// The scenario of a title's start-up: the main thread starts workers that count under one
// critical section; the last to finish sets a named event the main thread waits on.
TEST(KernelObjectThreads, WorkersCountUnderOneCriticalSection) {
    constexpr uint32_t kWorkers = 8;
    constexpr uint32_t kRounds = 2000;
    // Guest data: the section, the counter, the number of workers still running.
    const uint32_t section = Block(28), counter = Block(4), remaining = Block(4);
    const uint32_t attributes = Attributes("WorkersDone");
    Write32(remaining, kWorkers);

    guest_kit::HostFunctions functions;
    std::atomic<int> worker_failures{0};
    const uint32_t worker =
        GuestFunctionOf(functions, 1, [&](X86Context& c, const kernel::Args& args) {
            const uint32_t rounds = args[1];
            for (uint32_t i = 0; i < rounds; ++i) {
                KCALL(c, RtlEnterCriticalSection, section);
                IncrementUnguarded(counter);
                KCALL(c, RtlLeaveCriticalSection, section);
            }
            if (__atomic_sub_fetch(reinterpret_cast<uint32_t*>(kernel::g_base + remaining), 1,
                                   __ATOMIC_ACQ_REL) == 0) {
                const uint32_t out = Block(4);
                if (KCALL(c, NtCreateEvent, out, attributes, 0, 0) != kStatusObjectNameExists)
                    ++worker_failures;
                if (KCALL(c, NtSetEvent, Read32(out), 0) != kStatusSuccess)
                    ++worker_failures;
                KCALL(c, NtClose, Read32(out));
            }
            return 0u;
        });

    const uint32_t status = RunGuestThread([&](X86Context& c) -> uint32_t {
        KCALL(c, RtlInitializeCriticalSection, section);
        const uint32_t out = Block(4);
        if (KCALL(c, NtCreateEvent, out, attributes, 0, 0) != kStatusSuccess)
            return 1;
        const uint32_t done = Read32(out);
        const uint32_t thread_out = Block(4), id_out = Block(4);
        std::vector<uint32_t> threads;
        for (uint32_t i = 0; i < kWorkers; ++i) {
            if (KCALL(c, PsCreateSystemThreadEx, thread_out, 0, 0x4000, 0, id_out, worker, kRounds,
                      0, 0, 0) != kStatusSuccess)
                return 2;
            threads.push_back(Read32(thread_out));
        }
        if (KCALL(c, NtWaitForSingleObject, done, 0, Timeout(kLong)) != kStatusSuccess)
            return 3;
        // Every worker has ended or is ending; wait for all before the section goes away.
        const uint32_t handles = Block(4 * kWorkers);
        for (uint32_t i = 0; i < kWorkers; ++i)
            Write32(handles + 4 * i, threads[i]);
        if (KCALL(c, NtWaitForMultipleObjectsEx, kWorkers, handles, 0, 0, 0, Timeout(kLong)) != 0)
            return 4;
        for (uint32_t handle : threads)
            KCALL(c, NtClose, handle);
        KCALL(c, NtClose, done);
        return Read32(counter) == kWorkers * kRounds ? 0 : 5;
    });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Read32(counter), kWorkers * kRounds);
    EXPECT_EQ(worker_failures.load(), 0);
    // Left free with nobody waiting.
    EXPECT_EQ(int32_t(Read32(section + 16)), -1);
    EXPECT_EQ(Read32(section + 20), 0u);
    EXPECT_EQ(Read32(section + 24), 0u);
}

// A contender blocks until the owner leaves, then owns the section itself.
TEST(KernelObjectThreads, ContenderWaitsForTheOwner) {
    const uint32_t section = Block(28);
    HostContext guest;
    KCALL(guest.context(), RtlInitializeCriticalSection, section);
    std::atomic<int> stage{0};
    std::atomic<uint32_t> contender_kthread{0};
    uint32_t owner_kthread = 0;
    guest_kit::HostFunctions functions;
    const uint32_t contender =
        GuestFunctionOf(functions, 1, [&](X86Context& c, const kernel::Args&) {
            contender_kthread = kernel::Current()->kthread;
            EXPECT_EQ(KCALL(c, RtlTryEnterCriticalSection, section), 0u);
            stage = 1;
            KCALL(c, RtlEnterCriticalSection, section);  // blocks until the owner leaves
            EXPECT_EQ(stage.load(), 2);
            EXPECT_EQ(Read32(section + 24), kernel::Current()->kthread);
            EXPECT_EQ(Read32(section + 20), 1u);
            KCALL(c, RtlLeaveCriticalSection, section);
            return 0u;
        });
    const uint32_t status = RunGuestThread([&](X86Context& c) -> uint32_t {
        owner_kthread = kernel::Current()->kthread;
        KCALL(c, RtlEnterCriticalSection, section);
        const uint32_t out = Block(4);
        KCALL(c, PsCreateSystemThread, out, 0, contender, 0, 0);
        if (!Eventually([&] { return stage.load() == 1 && int32_t(Read32(section + 16)) == 1; }))
            return 1;
        stage = 2;
        KCALL(c, RtlLeaveCriticalSection, section);
        // The leave found a waiter and signalled the section's event for it.
        if (KCALL(c, NtWaitForSingleObject, Read32(out), 0, Timeout(kLong)) != 0)
            return 2;
        KCALL(c, NtClose, Read32(out));
        return 0;
    });
    EXPECT_EQ(status, 0u);
    EXPECT_NE(contender_kthread.load(), owner_kthread);
    EXPECT_EQ(int32_t(Read32(section + 16)), -1);
    EXPECT_EQ(Read32(section + 4), 0u);  // the event was taken by the contender
}

// Guest threads started by the kernel core on a guest function; each ends with its start
// routine's result.
std::vector<std::shared_ptr<kernel::Thread>> StartGuestThreads(uint32_t count, uint32_t start) {
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (uint32_t i = 0; i < count; ++i) {
        auto thread = kernel::CreateThread(0x10000, 0, 0, start, i, false);
        EXPECT_TRUE(thread && kernel::StartThread(thread));
        if (thread)
            threads.push_back(thread);
    }
    return threads;
}

uint32_t JoinGuestThreads(const std::vector<std::shared_ptr<kernel::Thread>>& threads) {
    uint32_t failures = 0;
    for (const auto& thread : threads) {
        EXPECT_EQ(kernel::Wait({thread}, false, kLong, false), kernel::kStatusWait0);
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        failures += thread->exit_status;
    }
    return failures;
}

// Eight threads take one section every way there is (plain, nested, try-enter first, try-enter
// while holding it): never two inside at once, the owner's words always its own, the count
// exact, and the section left free with no signal behind.
TEST(KernelObjectThreads, EightThreadsTakeOneSectionEveryWay) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kRounds = 1500;
    const uint32_t section = Block(28), counter = Block(4);
    HostContext guest;
    KCALL(guest.context(), RtlInitializeCriticalSection, section);
    std::atomic<int> inside{0};
    guest_kit::HostFunctions functions;
    const uint32_t worker =
        GuestFunctionOf(functions, 1, [&](X86Context& c, const kernel::Args& args) {
            const uint32_t self = kernel::Current()->kthread;
            uint32_t faults = 0;
            for (uint32_t i = 0; i < kRounds; ++i) {
                uint32_t depth = 1;
                switch ((i + args[1]) % 4) {
                    case 0:
                        KCALL(c, RtlEnterCriticalSection, section);
                        break;
                    case 1:
                        KCALL(c, RtlEnterCriticalSection, section);
                        KCALL(c, RtlEnterCriticalSectionAndRegion, section);
                        depth = 2;
                        break;
                    case 2:
                        if (KCALL(c, RtlTryEnterCriticalSection, section) == 0)
                            KCALL(c, RtlEnterCriticalSection, section);
                        break;
                    default:
                        KCALL(c, RtlEnterCriticalSection, section);
                        // Held: trying again only nests.
                        faults += KCALL(c, RtlTryEnterCriticalSection, section) != 1;
                        depth = 2;
                        break;
                }
                faults += inside.fetch_add(1) != 0;
                faults += Read32(section + 24) != self;
                faults += Read32(section + 20) != depth;
                IncrementUnguarded(counter);
                inside.fetch_sub(1);
                KCALL(c, RtlLeaveCriticalSection, section);
                if (depth == 2) {
                    faults += Read32(section + 24) != self;  // still the owner
                    KCALL(c, RtlLeaveCriticalSectionAndRegion, section);
                }
            }
            return faults;
        });
    EXPECT_EQ(JoinGuestThreads(StartGuestThreads(kThreads, worker)), 0u);
    EXPECT_EQ(Read32(counter), kThreads * kRounds);
    EXPECT_EQ(int32_t(Read32(section + 16)), -1);
    EXPECT_EQ(Read32(section + 20), 0u);
    EXPECT_EQ(Read32(section + 24), 0u);
    EXPECT_EQ(Read32(section + 4), 0u);  // every leave that signalled was taken by its waiter
}

// Threads without a guest context (host threads calling the exports with a context of their
// own) are told apart: one's hold keeps the other out, and taking turns they never meet inside.
TEST(KernelObjectThreads, PlainThreadsExcludeEachOtherFromASection) {
    const uint32_t section = Block(28), counter = Block(4);
    HostContext owner;
    KCALL(owner.context(), RtlInitializeCriticalSection, section);
    KCALL(owner.context(), RtlEnterCriticalSection, section);
    uint32_t tried = 1;
    std::thread([&] {
        HostContext other;
        tried = KCALL(other.context(), RtlTryEnterCriticalSection, section);
    }).join();
    EXPECT_EQ(tried, 0u);
    EXPECT_NE(Read32(section + 24), 0u);
    KCALL(owner.context(), RtlLeaveCriticalSection, section);

    constexpr uint32_t kRounds = 3000;
    std::atomic<int> inside{0}, together{0};
    auto take_turns = [&] {
        HostContext mine;
        X86Context& c = mine.context();
        for (uint32_t i = 0; i < kRounds; ++i) {
            KCALL(c, RtlEnterCriticalSection, section);
            together += inside.fetch_add(1) != 0;
            IncrementUnguarded(counter);
            inside.fetch_sub(1);
            KCALL(c, RtlLeaveCriticalSection, section);
        }
    };
    std::thread first(take_turns), second(take_turns);
    first.join();
    second.join();
    EXPECT_EQ(together.load(), 0);
    EXPECT_EQ(Read32(counter), 2 * kRounds);
    EXPECT_EQ(int32_t(Read32(section + 16)), -1);
    EXPECT_EQ(Read32(section + 24), 0u);
}

// Takes the section, damages its header's type byte, lets a contender come and leaves; when
// the contender gets in, reports how and ends the program normally.
void ContendOnADamagedHeader(uint32_t section, uint8_t type) {
    HostContext owner;
    KCALL(owner.context(), RtlInitializeCriticalSection, section);
    KCALL(owner.context(), RtlEnterCriticalSection, section);
    Write8(section, type);
    std::atomic<int> inside{1};
    std::atomic<int> together{0};
    std::thread contender([&] {
        HostContext mine;
        KCALL(mine.context(), RtlEnterCriticalSection, section);
        together += inside.fetch_add(1) != 0;
        inside.fetch_sub(1);
        KCALL(mine.context(), RtlLeaveCriticalSection, section);
    });
    while (int32_t(Read32(section + 16)) < 1) std::this_thread::yield();
    inside.fetch_sub(1);
    KCALL(owner.context(), RtlLeaveCriticalSection, section);
    contender.join();
    std::fprintf(stderr, "entered, %d inside together\n", together.load());
    std::exit(0);
}

// A contender that finds no synchronization event in the section's header (a byte that names
// no dispatcher object, or one that names a notification event, which would let every later
// contender through) stops the program with a fatal guest error instead of entering: the
// contender's enter stops it, or the owner's leave when it comes first to the header.
TEST(KernelObjectThreadsDeathTest, ContenderOnADamagedHeaderStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint8_t damaged_types[] = {0x77, kernel::kGuestNotificationEvent};
    for (const uint8_t type : damaged_types) {
        SCOPED_TRACE(testing::Message() << "type byte " << int(type));
        const uint32_t section = Block(28);
        EXPECT_DEATH(ContendOnADamagedHeader(section, type),
                     "Rtl(Enter|Leave)CriticalSection: the critical section at [0-9A-F]{8} "
                     "has no synchronization event");
    }
}

// An owner that holds the section three deep hands it to a waiting contender only on its last
// leave; the leaves before change only its own counts and signal nothing.
TEST(KernelObjectThreads, NestedOwnerHandsOverOnlyOnItsLastLeave) {
    const uint32_t section = Block(28);
    HostContext guest;
    KCALL(guest.context(), RtlInitializeCriticalSection, section);
    std::atomic<bool> contender_entered{false};
    std::atomic<uint32_t> contender_kthread{0};
    guest_kit::HostFunctions functions;
    const uint32_t contender =
        GuestFunctionOf(functions, 1, [&](X86Context& c, const kernel::Args&) {
            contender_kthread = kernel::Current()->kthread;
            uint32_t faults = KCALL(c, RtlTryEnterCriticalSection, section) != 0;
            KCALL(c, RtlEnterCriticalSection, section);
            contender_entered = true;
            faults += Read32(section + 24) != kernel::Current()->kthread;
            faults += Read32(section + 20) != 1;
            KCALL(c, RtlLeaveCriticalSection, section);
            return faults;
        });
    const uint32_t status = RunGuestThread([&](X86Context& c) -> uint32_t {
        const uint32_t self = kernel::Current()->kthread;
        KCALL(c, RtlEnterCriticalSection, section);
        KCALL(c, RtlEnterCriticalSection, section);
        if (KCALL(c, RtlTryEnterCriticalSection, section) != 1)
            return 1;
        const auto threads = StartGuestThreads(1, contender);
        // Its failed try-enter changed nothing; its enter counts it in and blocks.
        if (!Eventually([&] { return int32_t(Read32(section + 16)) == 3; }))
            return 2;
        for (uint32_t depth = 2; depth >= 1; --depth) {
            KCALL(c, RtlLeaveCriticalSection, section);
            if (Read32(section + 24) != self || Read32(section + 20) != depth ||
                int32_t(Read32(section + 16)) != int32_t(depth) || Read32(section + 4) != 0 ||
                contender_entered)
                return 3;
        }
        KCALL(c, RtlLeaveCriticalSection, section);
        return JoinGuestThreads(threads) == 0 ? 0 : 4;
    });
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(contender_entered.load());
    EXPECT_EQ(int32_t(Read32(section + 16)), -1);
    EXPECT_EQ(Read32(section + 20), 0u);
    EXPECT_EQ(Read32(section + 24), 0u);
    EXPECT_EQ(Read32(section + 4), 0u);
}

TEST(KernelObjectThreads, TimerDpcSignalsAnEventNotBeforeItsDueTime) {
    HostContext guest;
    X86Context& c = guest.context();
    const uint32_t event = Block(16), dpc = Block(28), timer = Block(40);
    guest_kit::HostFunctions functions;
    std::atomic<uint32_t> seen_dpc{0}, seen_context{0}, runs{0};
    const uint32_t routine =
        GuestFunctionOf(functions, 4, [&](X86Context& dc, const kernel::Args& args) {
            seen_dpc = args[1];
            seen_context = args[2];
            ++runs;
            KCALL(dc, KeSetEvent, event, 0, 0);
            return 0u;
        });
    KCALL(c, KeInitializeEvent, event, 0, 0);
    KCALL(c, KeInitializeDpc, dpc, routine, 0xFEED);
    KCALL(c, KeInitializeTimerEx, timer, 0);
    constexpr int64_t kDueMs = 30;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t due = uint64_t(Ms(kDueMs));
    EXPECT_EQ(KCALL(c, KeSetTimerEx, timer, uint32_t(due), uint32_t(due >> 32), 0, dpc), 0u);
    EXPECT_EQ(KCALL(c, KeWaitForSingleObject, event, 0, 0, 0, Timeout(kLong)), kStatusSuccess);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kDueMs));  // a timer never fires early
    EXPECT_EQ(seen_dpc.load(), dpc);
    EXPECT_EQ(seen_context.load(), 0xFEEDu);
    EXPECT_EQ(runs.load(), 1u);
    EXPECT_EQ(Read8(dpc + 2), 0u);                  // Inserted cleared before the routine ran
    EXPECT_EQ(Read32(timer + 4), 1u);               // the timer itself is signalled
    EXPECT_EQ(KCALL(c, KeCancelTimer, timer), 0u);  // a one-shot timer is disarmed once expired
}

// A DPC whose routine holds the DPC thread until released, so that what is queued behind it
// waits.
class BlockedDpcQueue : public ::testing::Test {
protected:
    void SetUp() override {
        blocker_ = Block(28);
        const uint32_t hold =
            GuestFunctionOf(functions_, 4, [this](X86Context&, const kernel::Args&) {
                blocking_ = true;
                while (!released_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0u;
            });
        counted_ = GuestFunctionOf(functions_, 4, [this](X86Context&, const kernel::Args& args) {
            ++runs_;
            last_arguments_ = uint64_t(args[4]) << 32 | args[3];
            return 0u;
        });
        KCALL(c(), KeInitializeDpc, blocker_, hold, 0);
        EXPECT_EQ(KCALL(c(), KeInsertQueueDpc, blocker_, 0, 0), 1u);
        ASSERT_TRUE(Eventually([this] { return blocking_.load(); }));
    }
    void TearDown() override { Release(); }
    void Release() { released_ = true; }
    // Waits until everything queued so far has run: a marker queued last runs last.
    void Drain() {
        const uint32_t marker = Block(28);
        std::atomic<bool> ran{false};
        guest_kit::HostFunctions functions;
        const uint32_t routine =
            GuestFunctionOf(functions, 4, [&](X86Context&, const kernel::Args&) {
                ran = true;
                return 0u;
            });
        KCALL(c(), KeInitializeDpc, marker, routine, 0);
        EXPECT_EQ(KCALL(c(), KeInsertQueueDpc, marker, 0, 0), 1u);
        EXPECT_TRUE(Eventually([&] { return ran.load(); }));
    }
    X86Context& c() { return guest_.context(); }

    HostContext guest_;
    guest_kit::HostFunctions functions_;
    uint32_t blocker_ = 0, counted_ = 0;
    std::atomic<bool> blocking_{false}, released_{false};
    std::atomic<int> runs_{0};
    std::atomic<uint64_t> last_arguments_{0};
};

TEST_F(BlockedDpcQueue, InsertingTwiceQueuesOnce) {
    const uint32_t dpc = Block(28);
    KCALL(c(), KeInitializeDpc, dpc, counted_, 0);
    EXPECT_EQ(KCALL(c(), KeInsertQueueDpc, dpc, 1, 2), 1u);
    EXPECT_EQ(Read8(dpc + 2), 1u);
    EXPECT_EQ(KCALL(c(), KeInsertQueueDpc, dpc, 3, 4), 0u);
    Release();
    Drain();
    EXPECT_EQ(runs_.load(), 1);
    EXPECT_EQ(last_arguments_.load(), uint64_t(2) << 32 | 1);  // the second insert changed nothing
    EXPECT_EQ(Read8(dpc + 2), 0u);
}

TEST_F(BlockedDpcQueue, ConcurrentInsertsQueueOnce) {
    const uint32_t dpc = Block(28);
    KCALL(c(), KeInitializeDpc, dpc, counted_, 0);
    constexpr int kInserters = 8;
    std::atomic<int> queued{0};
    std::vector<std::thread> inserters;
    for (int i = 0; i < kInserters; ++i)
        inserters.emplace_back([&] {
            HostContext own;
            queued += int(KCALL(own.context(), KeInsertQueueDpc, dpc, 0, 0));
        });
    for (auto& t : inserters)
        t.join();
    EXPECT_EQ(queued.load(), 1);
    Release();
    Drain();
    EXPECT_EQ(runs_.load(), 1);
}

TEST_F(BlockedDpcQueue, RemovedDpcDoesNotRun) {
    const uint32_t dpc = Block(28);
    KCALL(c(), KeInitializeDpc, dpc, counted_, 0);
    EXPECT_EQ(KCALL(c(), KeInsertQueueDpc, dpc, 0, 0), 1u);
    EXPECT_EQ(KCALL(c(), KeRemoveQueueDpc, dpc), 1u);
    EXPECT_EQ(KCALL(c(), KeRemoveQueueDpc, dpc), 0u);
    Release();
    Drain();
    EXPECT_EQ(runs_.load(), 0);
    // Inserted again after its removal, it runs once.
    EXPECT_EQ(KCALL(c(), KeInsertQueueDpc, dpc, 0, 0), 1u);
    Drain();
    EXPECT_EQ(runs_.load(), 1);
}

TEST(KernelObjectThreads, SuspendAndResumeCounts) {
    HostContext guest;
    X86Context& c = guest.context();
    guest_kit::HostFunctions functions;
    std::atomic<bool> ran{false};
    std::atomic<uint32_t> argument{0};
    const uint32_t start =
        GuestFunctionOf(functions, 1, [&](X86Context&, const kernel::Args& args) {
            argument = args[1];
            ran = true;
            return 0x21u;
        });
    const uint32_t out = Block(4), id = Block(4), previous = Block(4);
    // Created suspended (count 1).
    EXPECT_EQ(KCALL(c, PsCreateSystemThreadEx, out, 0, 0, 0, id, start, 0xAB, 1, 0, 0),
              kStatusSuccess);
    const uint32_t handle = Read32(out);
    auto thread = kernel::FromHandle(handle);
    ASSERT_TRUE(thread && thread->kind == kernel::kKindThread);
    EXPECT_EQ(Read32(id), std::static_pointer_cast<kernel::Thread>(thread)->id);
    const uint32_t kthread = Block(4);
    EXPECT_EQ(KCALL(c, ObReferenceObjectByHandle, handle, 0, kthread), kStatusSuccess);
    const uint32_t ktd = Read32(kthread);
    EXPECT_EQ(ktd, std::static_pointer_cast<kernel::Thread>(thread)->kthread);

    EXPECT_EQ(KCALL(c, NtSuspendThread, handle, previous), kStatusSuccess);
    EXPECT_EQ(Read32(previous), 1u);
    EXPECT_EQ(KCALL(c, KeSuspendThread, ktd), 2u);
    EXPECT_EQ(KCALL(c, NtResumeThread, handle, previous), kStatusSuccess);
    EXPECT_EQ(Read32(previous), 3u);
    EXPECT_EQ(KCALL(c, KeResumeThread, ktd), 2u);
    EXPECT_FALSE(ran.load());  // still suspended once
    EXPECT_EQ(KCALL(c, KeSetPriorityThread, ktd, 7), 0u);
    EXPECT_EQ(KCALL(c, KeSetBasePriorityThread, ktd, 9), 7u);
    EXPECT_EQ(KCALL(c, KeQueryBasePriorityThread, ktd), 9u);
    EXPECT_EQ(KCALL(c, KeAlertResumeThread, ktd), 1u);
    EXPECT_EQ(KCALL(c, NtWaitForSingleObject, handle, 0, Timeout(kLong)), kStatusSuccess);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(argument.load(), 0xABu);
    // Count 0: resuming reports 0 and changes nothing.
    EXPECT_EQ(KCALL(c, KeResumeThread, ktd), 0u);
    EXPECT_EQ(KCALL(c, NtResumeThread, handle, previous), kStatusSuccess);
    EXPECT_EQ(Read32(previous), 0u);
    // Thread exports refuse what is not a thread.
    const uint32_t event = Block(16);
    KCALL(c, KeInitializeEvent, event, 0, 0);
    EXPECT_EQ(KCALL(c, KeSuspendThread, event), 0u);
    EXPECT_EQ(KCALL(c, KeSetPriorityThread, event, 3), 0u);
    const uint32_t event_handle = Block(4);
    KCALL(c, NtCreateEvent, event_handle, 0, 0, 0);
    EXPECT_EQ(KCALL(c, NtSuspendThread, Read32(event_handle), previous),
              kernel::kStatusInvalidHandle);
    EXPECT_EQ(KCALL(c, NtResumeThread, Read32(event_handle), previous),
              kernel::kStatusInvalidHandle);
    EXPECT_EQ(KCALL(c, NtClose, handle), kStatusSuccess);
}

TEST(KernelObjectThreads, SystemRoutineTerminationAndCurrentThread) {
    guest_kit::HostFunctions functions;
    std::atomic<bool> after_exit{false};
    std::atomic<uint32_t> start_pair{0}, current{0}, own_kthread{0};
    const uint32_t start =
        GuestFunctionOf(functions, 1, [](X86Context&, const kernel::Args&) { return 0u; });
    // The system routine gets (start routine, start context) and ends the thread itself.
    const uint32_t system_routine =
        GuestFunctionOf(functions, 2, [&](X86Context& c, const kernel::Args& args) {
            start_pair = args[1] == start && args[2] == 0x77 ? 1 : 2;
            current = KCALL(c, KeGetCurrentThread);
            own_kthread = kernel::Current()->kthread;
            KCALL(c, NtYieldExecution);
            kobj_test::Invoke(c, &kernel::kentry_PsTerminateSystemThread, {0x5150}, 1,
                              "PsTerminateSystemThread");
            after_exit = true;
            return 0u;
        });
    HostContext guest;
    const uint32_t out = Block(4);
    EXPECT_EQ(KCALL(guest.context(), PsCreateSystemThreadEx, out, 0, 0, 0x100, 0, start, 0x77, 0, 0,
                    system_routine),
              kStatusSuccess);
    EXPECT_EQ(KCALL(guest.context(), NtWaitForSingleObject, Read32(out), 0, Timeout(kLong)),
              kStatusSuccess);
    auto thread = std::static_pointer_cast<kernel::Thread>(kernel::FromHandle(Read32(out)));
    {
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        EXPECT_EQ(thread->exit_status, 0x5150u);
    }
    EXPECT_FALSE(after_exit.load());
    EXPECT_EQ(start_pair.load(), 1u);
    EXPECT_EQ(current.load(), own_kthread.load());
    EXPECT_NE(current.load(), 0u);
}

TEST(KernelObjectThreads, ApcRunsInAnAlertableWait) {
    guest_kit::HostFunctions functions;
    std::atomic<uint64_t> apc_arguments{0};
    std::atomic<uint32_t> apc_thread{0}, waited{0}, waiter_kthread{0};
    std::atomic<bool> waiting{false};
    const uint32_t apc = GuestFunctionOf(functions, 3, [&](X86Context&, const kernel::Args& args) {
        apc_thread = kernel::Current()->kthread;
        apc_arguments = uint64_t(args[1]) << 40 | uint64_t(args[2]) << 20 | args[3];
        return 0u;
    });
    HostContext guest;
    X86Context& c = guest.context();
    const uint32_t event_out = Block(4);
    KCALL(c, NtCreateEvent, event_out, 0, 0, 0);
    const uint32_t event = Read32(event_out);
    const uint32_t body = GuestFunctionOf(functions, 1, [&](X86Context& tc, const kernel::Args&) {
        waiter_kthread = kernel::Current()->kthread;
        waiting = true;
        waited = KCALL(tc, NtWaitForSingleObjectEx, event, 1, 1, Timeout(kLong));
        return 0u;
    });
    const uint32_t out = Block(4);
    EXPECT_EQ(KCALL(c, PsCreateSystemThread, out, 0, body, 0, 0), kStatusSuccess);
    ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
    EXPECT_EQ(KCALL(c, NtQueueApcThread, Read32(out), apc, 0x11, 0x22, 0x33), kStatusSuccess);
    EXPECT_EQ(KCALL(c, NtWaitForSingleObject, Read32(out), 0, Timeout(kLong)), kStatusSuccess);
    EXPECT_EQ(waited.load(), kernel::kStatusUserApc);
    EXPECT_EQ(apc_thread.load(), waiter_kthread.load());
    EXPECT_EQ(apc_arguments.load(), uint64_t(0x11) << 40 | uint64_t(0x22) << 20 | 0x33);
    EXPECT_EQ(KCALL(c, NtQueueApcThread, event, apc, 0, 0, 0), kernel::kStatusInvalidHandle);
}

// Threads that create one name at the same moment end with one object: one creates it, every
// other gets a handle to it.
TEST(KernelObjectThreads, ConcurrentCreationOfOneName) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        const uint32_t attributes = Attributes("Race" + std::to_string(round));
        std::atomic<int> created{0}, existing{0};
        std::atomic<bool> go{false};
        std::vector<uint32_t> handles(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                HostContext own;
                const uint32_t out = Block(4);
                while (!go)
                    std::this_thread::yield();
                const uint32_t status = KCALL(own.context(), NtCreateMutant, out, attributes, 0);
                (status == kStatusSuccess ? created : existing)++;
                handles[size_t(i)] = Read32(out);
            });
        go = true;
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(created.load(), 1);
        EXPECT_EQ(existing.load(), kThreads - 1);
        for (uint32_t handle : handles)
            EXPECT_EQ(kernel::FromHandle(handle), kernel::FromHandle(handles[0]));
        for (uint32_t handle : handles)
            kernel::CloseHandle(handle);
    }
}

}  // namespace
