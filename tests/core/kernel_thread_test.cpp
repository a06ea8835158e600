// Guest threads: creation, the guest block they run with, suspension, ending, host threads
// with a guest context, and the dispatch level.

#include <algorithm>

#include "tests/core/kernel_test_kit.h"

namespace {

using kernel::Wait;

class KernelThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kt::Boot();
        dispatch::Register(kAddOne, [](X86Context& context, uint8_t* base) {
            kernel::ReturnStdcall(context, kernel::Args(context, base)[1] + 1, 1);
        });
        dispatch::Register(kExitNested, [](X86Context&, uint8_t*) { kernel::ExitThread(0x55); });
        dispatch::Register(kSystemRoutine, [](X86Context& context, uint8_t* base) {
            const kernel::Args args(context, base);
            kernel::ReturnStdcall(context, args[1] * 1000 + args[2], 2);
        });
    }
    static constexpr uint32_t kAddOne = 0x00100100;
    static constexpr uint32_t kExitNested = 0x00100200;
    static constexpr uint32_t kSystemRoutine = 0x00100300;
};

// Whether a thread other than the caller could take the dispatch-level lock right now.
bool DispatchLockFree() {
    bool free = false;
    std::thread([&] {
        if (kernel::g_dispatch_level.try_lock()) {
            free = true;
            kernel::g_dispatch_level.unlock();
        }
    }).join();
    return free;
}

TEST_F(KernelThread, GuestBlockLayout) {
    struct Seen {
        uint32_t fs_base, kpcr, kthread, exception_list, self, prcb, current, irql, id_word;
        uint32_t header_type, stack_base, stack_limit, esp;
        bool on_thread;
    } seen{};
    auto thread = kt::Spawn([&] {
        kernel::Thread* self = kernel::Current();
        X86Context* context = kernel::CurrentContext();
        seen.on_thread = self && context == self->context && kernel::CurrentRef().get() == self;
        seen.fs_base = context->fs_base;
        seen.kpcr = self->kpcr;
        seen.kthread = self->kthread;
        seen.exception_list = kt::Read32(self->kpcr);
        seen.stack_base = kt::Read32(self->kpcr + 4);
        seen.stack_limit = kt::Read32(self->kpcr + 8);
        seen.self = kt::Read32(self->kpcr + 0x18);
        seen.prcb = kt::Read32(self->kpcr + 0x20);
        seen.current = kt::Read32(self->kpcr + kernel::kKpcrCurrentThread);
        seen.irql = kt::Read8(self->kpcr + kernel::kKpcrIrql);
        seen.id_word = kt::Read32(self->kthread + kernel::kKthreadId);
        seen.header_type = kt::Read8(self->kthread);
        seen.esp = context->esp;
    });
    kt::Join(thread);
    EXPECT_TRUE(seen.on_thread);
    EXPECT_EQ(seen.fs_base, seen.kpcr);
    EXPECT_EQ(seen.exception_list, 0xFFFFFFFFu);
    EXPECT_EQ(seen.self, seen.kpcr);
    EXPECT_EQ(seen.prcb, seen.kpcr + 0x28);
    EXPECT_EQ(seen.current, seen.kthread);
    EXPECT_EQ(seen.irql, 0u);
    EXPECT_EQ(seen.id_word, thread->id);
    EXPECT_EQ(seen.header_type, kernel::kGuestThread);
    EXPECT_LT(seen.stack_limit, seen.esp);
    EXPECT_LE(seen.esp, seen.stack_base);
    EXPECT_GE(seen.stack_base - seen.stack_limit, 0x10000u);
    EXPECT_EQ(kernel::FromPointer(thread->kthread), thread);
    // Off guest threads there is no current thread.
    EXPECT_EQ(kernel::Current(), nullptr);
    EXPECT_EQ(kernel::CurrentContext(), nullptr);
    EXPECT_FALSE(kernel::CurrentRef());
}

TEST_F(KernelThread, TlsIsCopiedFromTheTemplateWithZeroFill) {
    const uint32_t image = mem::AllocSystem(64, 16);
    std::memcpy(mem::Base() + image, "ABCDEFGHIJ", 10);
    kernel::SetTlsTemplate(image, image + 10, 6);
    const uint32_t tls_bytes = 16 + 4;  // the boot's rounding: 10 + 6 to 16, plus the pointer
    std::vector<uint8_t> data;
    uint32_t tls_data = 0, data_address = 0;
    auto with_tls = kt::Make([&] {
        tls_data = kt::Read32(kernel::Current()->kthread + kernel::kKthreadTlsData);
        data_address = kt::Read32(tls_data);
        data.assign(mem::Base() + data_address, mem::Base() + data_address + 16);
        return 0u;
    }, false, tls_bytes);
    ASSERT_TRUE(kernel::StartThread(with_tls));
    kt::Join(with_tls);
    EXPECT_NE(tls_data, 0u);
    EXPECT_EQ(data_address, tls_data + 4);
    EXPECT_EQ(data_address % 16, 0u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 10), "ABCDEFGHIJ");
    EXPECT_TRUE(std::all_of(data.begin() + 10, data.end(), [](uint8_t b) { return b == 0; }));
    kernel::SetTlsTemplate(0, 0, 0);
    mem::FreeSystem(image);
}

TEST_F(KernelThread, StartRoutineAndSystemRoutine) {
    auto plain = kernel::CreateThread(0x4000, 0, 0, kAddOne, 41, false);
    ASSERT_TRUE(kernel::StartThread(plain));
    EXPECT_FALSE(kernel::StartThread(plain));  // once only
    kt::Join(plain);
    EXPECT_EQ(plain->exit_status, 42u);
    // With a system routine, it is called with the start routine and its context.
    auto system = kernel::CreateThread(0x4000, 0, kSystemRoutine, 7, 9, false);
    ASSERT_TRUE(kernel::StartThread(system));
    kt::Join(system);
    EXPECT_EQ(system->exit_status, 7009u);
}

TEST_F(KernelThread, CreatedSuspendedStartsOnResume) {
    std::atomic<bool> ran{false};
    auto thread = kt::Make([&] {
        ran = true;
        return 0u;
    }, true);
    ASSERT_TRUE(kernel::StartThread(thread));
    EXPECT_EQ(Wait({thread}, false, kt::Ms(50), false), kernel::kStatusTimeout);
    EXPECT_FALSE(ran);
    EXPECT_EQ(kernel::Suspend(thread), 1);
    EXPECT_EQ(kernel::Resume(thread), 2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(kernel::Resume(thread), 1);
    kt::Join(thread);
    EXPECT_TRUE(ran);
    EXPECT_EQ(kernel::Resume(thread), 0);  // not suspended: nothing changes
    EXPECT_EQ(thread->suspend_count, 0);
}

TEST_F(KernelThread, SuspendTakesEffectAtTheNextSuspendPoint) {
    std::atomic<int> counter{0};
    std::atomic<bool> stop{false};
    auto thread = kt::Spawn([&] {
        while (!stop) {
            kernel::SuspendPoint();
            counter++;
        }
    });
    ASSERT_TRUE(kt::Eventually([&] { return counter > 0; }));
    EXPECT_EQ(kernel::Suspend(thread), 0);
    const int at_suspend = counter;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // At most the iteration under way when Suspend returned completes.
    EXPECT_LE(counter, at_suspend + 1);
    EXPECT_EQ(kernel::Resume(thread), 1);
    ASSERT_TRUE(kt::Eventually([&] { return counter > at_suspend + 1; }));
    stop = true;
    kt::Join(thread);
}

TEST_F(KernelThread, AThreadThatSuspendsItselfStopsAtOnce) {
    std::atomic<bool> after{false};
    auto thread = kt::Spawn([&] {
        kernel::Suspend(kernel::CurrentRef());
        after = true;
    });
    ASSERT_TRUE(kt::Eventually([&] { return thread->suspend_count == 1; }));
    EXPECT_EQ(Wait({thread}, false, kt::Ms(30), false), kernel::kStatusTimeout);
    EXPECT_FALSE(after);
    kernel::Resume(thread);
    kt::Join(thread);
    EXPECT_TRUE(after);
}

TEST_F(KernelThread, ExitThreadUnwindsAndWakesItsWaiters) {
    auto go = kt::Event(true, false);
    std::atomic<bool> after_exit{false};
    auto thread = kt::Spawn([&] {
        Wait({go}, false, kt::kLong, false);
        kernel::CallGuest(*kernel::CurrentContext(), kExitNested, nullptr, 0);
        after_exit = true;  // never reached
    });
    std::atomic<uint32_t> other_result{0xFFFFFFFF};
    auto other = kt::Spawn([&] { other_result = Wait({thread}, false, kt::kLong, false); });
    kt::WaitForWaiters(thread, 1);
    EXPECT_EQ(Wait({thread}, false, 0, false), kernel::kStatusTimeout);
    kernel::SetEvent(go);
    kt::Join(thread);
    kt::Join(other);
    EXPECT_EQ(other_result, 0u);
    EXPECT_FALSE(after_exit);
    EXPECT_EQ(thread->exit_status, 0x55u);
    EXPECT_EQ(kt::State(thread), 1);
    EXPECT_EQ(kt::Read32(thread->kthread + 4), 1u);  // mirrored into the KTHREAD header
    // An ended thread stays signalled and takes no APCs.
    EXPECT_EQ(Wait({thread}, false, 0, false), 0u);
    EXPECT_FALSE(kernel::QueueApc(thread, kAddOne, 0, 0, 0));
}

TEST_F(KernelThread, ThreadsListsTheLiveThreads) {
    auto release = kt::Event(true, false);
    auto thread = kt::Spawn([&] { Wait({release}, false, kt::kLong, false); });
    auto listed = [&] {
        auto all = kernel::Threads();
        return std::find(all.begin(), all.end(), thread) != all.end();
    };
    EXPECT_TRUE(listed());
    for (const auto& t : kernel::Threads()) EXPECT_TRUE(t->context);
    kernel::SetEvent(release);
    kt::Join(thread);
    ASSERT_TRUE(kt::Eventually([&] { return !listed(); }));
}

TEST_F(KernelThread, HostThreadGetsAGuestContext) {
    std::atomic<uint32_t> sum{0};
    std::atomic<bool> had_current{false}, at_dispatch{false};
    auto thread = kernel::StartHostThread("h6 host", [&](X86Context& context) {
        had_current = kernel::Current() != nullptr && kernel::CurrentContext() == &context &&
                      context.fs_base == kernel::Current()->kpcr;
        kernel::DispatchLevel level;
        at_dispatch = kernel::CurrentIrql() == 2 && kernel::g_dispatch_level.HeldByCaller();
        const uint32_t word = 99;
        sum = kernel::CallGuest(context, kAddOne, &word, 1);
    });
    ASSERT_TRUE(thread);
    kt::Join(thread);
    EXPECT_TRUE(had_current);
    EXPECT_TRUE(at_dispatch);
    EXPECT_EQ(sum, 100u);
    EXPECT_TRUE(DispatchLockFree());
}

TEST_F(KernelThread, DispatchLevelGuardAndTransitions) {
    kt::Join(kt::Spawn([&] {
        EXPECT_EQ(kernel::CurrentIrql(), 0);
        {
            kernel::DispatchLevel outer;
            EXPECT_EQ(kernel::CurrentIrql(), 2);
            EXPECT_EQ(kt::Read8(kernel::Current()->kpcr + kernel::kKpcrIrql), 2);
            EXPECT_FALSE(DispatchLockFree());
            {
                kernel::DispatchLevel inner;  // already at 2: neither locks nor unlocks
                EXPECT_EQ(kernel::CurrentIrql(), 2);
            }
            EXPECT_EQ(kernel::CurrentIrql(), 2);
            EXPECT_FALSE(DispatchLockFree());
        }
        EXPECT_EQ(kernel::CurrentIrql(), 0);
        EXPECT_TRUE(DispatchLockFree());

        // Raise to 2 locks, to 3 does not lock again, lowering to 0 unlocks once.
        EXPECT_EQ(kernel::SetIrql(2), 0);
        EXPECT_FALSE(DispatchLockFree());
        EXPECT_EQ(kernel::SetIrql(3), 2);
        EXPECT_EQ(kernel::SetIrql(0), 3);
        EXPECT_TRUE(DispatchLockFree());
        EXPECT_FALSE(kernel::g_dispatch_level.HeldByCaller());
        // Lowering a level that was never raised releases nothing it does not hold.
        kt::Write8(kernel::Current()->kpcr + kernel::kKpcrIrql, 2);
        EXPECT_EQ(kernel::SetIrql(0), 2);
        EXPECT_TRUE(DispatchLockFree());
    }));
}

TEST_F(KernelThread, DispatchLevelExcludesOtherThreads) {
    int shared = 0;  // deliberately plain: the lock alone must protect it
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(kt::Spawn([&] {
            for (int i = 0; i < 2000; ++i) {
                kernel::DispatchLevel level;
                shared = shared + 1;
            }
        }));
    for (auto& t : threads) kt::Join(t);
    EXPECT_EQ(shared, 8000);
}

TEST_F(KernelThread, EndingThreadReleasesTheDispatchLevelItHolds) {
    kt::Join(kt::Spawn([] {
        kernel::SetIrql(2);
        kernel::g_dispatch_level.lock();  // held twice
        kernel::ExitThread(0);
    }));
    EXPECT_TRUE(DispatchLockFree());
    kt::Join(kt::Spawn([] { kernel::SetIrql(2); }));  // returns at level 2
    EXPECT_TRUE(DispatchLockFree());
}

}  // namespace
