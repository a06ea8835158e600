// Timers, deferred procedure calls and asynchronous procedure calls.

#include <vector>

#include "tests/core/kernel_test_kit.h"

namespace {

using kernel::Wait;

constexpr uint32_t kDpcRoutine = 0x00100400;
constexpr uint32_t kApcRoutine = 0x00100500;

struct DpcCall {
    uint32_t dpc, context, a1, a2;
    uint8_t irql;
    bool lock_held;
    uint8_t inserted;
    int64_t at_ns;
};

struct ApcCall {
    kernel::Thread* thread;
    uint32_t a1, a2, a3;
};

std::mutex g_calls_lock;
std::vector<DpcCall> g_dpc_calls;
std::vector<ApcCall> g_apc_calls;

// routine(dpc, context, a1, a2): records the call; a context names a handle to signal.
void DpcRoutine(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    DpcCall call{args[1], args[2], args[3], args[4], kernel::CurrentIrql(),
                 kernel::g_dispatch_level.HeldByCaller(), kt::Read8(args[1] + kernel::kDpcInserted),
                 kernel::SteadyNs()};
    {
        std::lock_guard<std::mutex> hold(g_calls_lock);
        g_dpc_calls.push_back(call);
    }
    if (auto object = kernel::FromHandle(call.context)) {
        uint32_t status;
        if (object->kind == kernel::kKindSemaphore)
            kernel::ReleaseSemaphore(object, 1, status);
        else
            kernel::SetEvent(object);
    }
    kernel::ReturnStdcall(context, 0, 4);
}

void ApcRoutine(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    {
        std::lock_guard<std::mutex> hold(g_calls_lock);
        g_apc_calls.push_back(ApcCall{kernel::Current(), args[1], args[2], args[3]});
    }
    kernel::ReturnStdcall(context, 0, 3);
}

std::vector<DpcCall> DpcCallsOf(uint32_t dpc) {
    std::lock_guard<std::mutex> hold(g_calls_lock);
    std::vector<DpcCall> calls;
    for (const auto& call : g_dpc_calls)
        if (call.dpc == dpc) calls.push_back(call);
    return calls;
}

std::vector<ApcCall> ApcCalls() {
    std::lock_guard<std::mutex> hold(g_calls_lock);
    return g_apc_calls;
}

class KernelDeferred : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kt::Boot();
        dispatch::Register(kDpcRoutine, DpcRoutine);
        dispatch::Register(kApcRoutine, ApcRoutine);
    }
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_calls_lock);
        g_apc_calls.clear();
    }

    // A guest KDPC as KeInitializeDpc writes it.
    static uint32_t NewDpc(uint32_t context) {
        const uint32_t dpc = mem::AllocSystem(28, 16);
        kt::Write8(dpc, 19);
        kt::Write32(dpc + kernel::kDpcRoutine, kDpcRoutine);
        kt::Write32(dpc + kernel::kDpcContext, context);
        return dpc;
    }
};

TEST_F(KernelDeferred, PeriodicTimerRunsItsDpcOnScheduleAtDispatchLevel) {
    auto fired = kt::Semaphore(0, 1000);
    const uint32_t fired_handle = kernel::NewHandle(fired);
    const uint32_t dpc = NewDpc(fired_handle);
    auto timer = kt::Timer(true);
    constexpr int64_t kPeriodMs = 10;
    const int64_t set_at = kernel::SteadyNs();
    EXPECT_FALSE(kernel::SetTimer(timer, kt::Ms(kPeriodMs), kPeriodMs, dpc, nullptr, 0, 0));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Wait({fired}, false, kt::kLong, false), 0u);
    EXPECT_TRUE(kernel::CancelTimer(timer));
    EXPECT_FALSE(kernel::CancelTimer(timer));
    EXPECT_EQ(Wait({timer}, false, 0, false), 0u);  // a notification timer stays signalled

    const auto calls = DpcCallsOf(dpc);
    ASSERT_GE(calls.size(), 5u);
    for (size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(calls[k].irql, 2);
        EXPECT_TRUE(calls[k].lock_held);
        // Cleared before the routine ran; the next expiry queues the DPC again, so that is only
        // seen while the next one is not yet due (a slow machine may run the routine later).
        if (calls[k].at_ns - set_at < int64_t(k + 2) * kPeriodMs * 1000000) {
            EXPECT_EQ(calls[k].inserted, 0);
        }
        EXPECT_EQ(calls[k].context, fired_handle);
        EXPECT_NE(calls[k].a1 | calls[k].a2, 0u);  // the expiry's system time
        // Never early: expiry k is due kPeriodMs x (k + 1) after the set.
        EXPECT_GE(calls[k].at_ns - set_at, int64_t(k + 1) * kPeriodMs * 1000000);
    }
    // A cancelled timer fires no more. At the cancel one expiry's routine may be running and
    // one more queued; DPCs run in order, so once a DPC queued now has run, those have too.
    auto drained = kt::Event(true, false);
    const uint32_t drained_handle = kernel::NewHandle(drained);
    kernel::QueueDpc(NewDpc(drained_handle), 0, 0);
    ASSERT_EQ(Wait({drained}, false, kt::kLong, false), 0u);
    const size_t after_cancel = DpcCallsOf(dpc).size();
    EXPECT_LE(after_cancel, calls.size() + 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPeriodMs));
    EXPECT_EQ(DpcCallsOf(dpc).size(), after_cancel);
    kernel::CloseHandle(drained_handle);
    kernel::CloseHandle(fired_handle);
}

TEST_F(KernelDeferred, TimerKinds) {
    auto sync = kt::Timer(false), notification = kt::Timer(true);
    kernel::SetTimer(sync, kt::Ms(5), 0, 0, nullptr, 0, 0);
    kernel::SetTimer(notification, kt::Ms(5), 0, 0, nullptr, 0, 0);
    EXPECT_EQ(Wait({sync, notification}, true, kt::kLong, false), 0u);
    EXPECT_EQ(kt::State(sync), 0);
    EXPECT_EQ(kt::State(notification), 1);
    // Setting a timer again makes it non-signalled; a fired one-shot timer is not armed.
    EXPECT_FALSE(kernel::SetTimer(notification, kt::Ms(100000), 0, 0, nullptr, 0, 0));
    EXPECT_EQ(kt::State(notification), 0);
    EXPECT_TRUE(kernel::SetTimer(notification, kt::Ms(5), 0, 0, nullptr, 0, 0));
    EXPECT_EQ(Wait({notification}, false, kt::kLong, false), 0u);
    // Absolute due time.
    kernel::SetTimer(sync, kernel::Now100ns() + 50000, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(Wait({sync}, false, kt::kLong, false), 0u);
    // A timer cancelled before its due time never fires (checked when this thread got to
    // cancel it in time, which only an overloaded machine prevents).
    const int64_t set_at = kernel::SteadyNs();
    kernel::SetTimer(sync, kt::Ms(100), 0, 0, nullptr, 0, 0);
    const bool cancelled = kernel::CancelTimer(sync);
    if (kernel::SteadyNs() - set_at < 100 * 1000000) {
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(Wait({sync}, false, kt::Ms(200), false), kernel::kStatusTimeout);
    }
    // Only timers can be set.
    EXPECT_FALSE(kernel::SetTimer(kt::Event(false, false), kt::Ms(1), 0, 0, nullptr, 0, 0));
}

// The threads waiting on a timer wake at its due time themselves and race the timer thread to
// expire it: the expiry still happens once, releasing one waiter of a synchronization timer
// and queueing its DPC and its APC once.
TEST_F(KernelDeferred, AnExpiryHappensOnceWhoeverComesForIt) {
    constexpr int kWaiters = 4;
    auto timer = kt::Timer(false);
    auto park = kt::Event(true, false);
    const uint32_t dpc = NewDpc(0);
    auto parked = kt::Spawn([&] { Wait({park}, false, kt::kLong, false); });
    kernel::SetTimer(timer, kt::Ms(100), 0, dpc, parked, kApcRoutine, 0x77);
    std::atomic<int> released{0}, timed_out{0};
    std::vector<std::shared_ptr<kernel::Thread>> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.push_back(kt::Spawn([&] {
            const uint32_t status = Wait({timer}, false, kt::Ms(1000), false);
            if (status == 0) released++;
            if (status == kernel::kStatusTimeout) timed_out++;
        }));
    for (auto& t : waiters) kt::Join(t);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(timed_out, kWaiters - 1);
    EXPECT_EQ(kt::State(timer), 0);
    ASSERT_TRUE(kt::Eventually([&] { return DpcCallsOf(dpc).size() >= 1; }));
    {
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        EXPECT_EQ(parked->apcs.size(), 1u);  // queued, not run: the thread waits unalertably
    }
    kernel::SetEvent(park);
    kt::Join(parked);
    EXPECT_EQ(DpcCallsOf(dpc).size(), 1u);
    EXPECT_FALSE(kernel::CancelTimer(timer));  // expired, so no longer armed
}

// The same for a periodic timer whose waiters keep coming for each expiry: never more than one
// expiry per period of its grid (each queues one APC, and APCs are never merged).
TEST_F(KernelDeferred, APeriodicTimerExpiresOncePerPeriod) {
    constexpr int64_t kPeriodMs = 10;
    auto timer = kt::Timer(false);
    auto park = kt::Event(true, false);
    auto parked = kt::Spawn([&] { Wait({park}, false, kt::kLong, false); });
    const int64_t first_due = kernel::SteadyNs() + kPeriodMs * 1000000;
    kernel::SetTimer(timer, kt::Ms(kPeriodMs), kPeriodMs, 0, parked, kApcRoutine, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> released{0};
    std::vector<std::shared_ptr<kernel::Thread>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(kt::Spawn([&] {
            while (!stop)
                if (Wait({timer}, false, kt::Ms(5 * kPeriodMs), false) == 0) released++;
        }));
    ASSERT_TRUE(kt::Eventually([&] { return released >= 10; }));
    kernel::CancelTimer(timer);
    const int64_t cancelled_at = kernel::SteadyNs();
    stop = true;
    for (auto& t : waiters) kt::Join(t);
    size_t expiries;
    {
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        expiries = parked->apcs.size();
    }
    EXPECT_GE(expiries, size_t(released.load()));
    // The grid points up to the cancel (the first one SetTimer computed a moment later).
    EXPECT_LE(int64_t(expiries), (cancelled_at - first_due) / (kPeriodMs * 1000000) + 2);
    kernel::SetEvent(park);
    kt::Join(parked);
}

TEST_F(KernelDeferred, ApcWakesAnAlertableWait) {
    auto never = kt::Event(false, false);
    std::atomic<uint32_t> result{0};
    auto thread = kt::Spawn([&] { result = Wait({never}, false, kt::kLong, true); });
    kt::WaitForWaiters(never, 1);
    EXPECT_TRUE(kernel::QueueApc(thread, kApcRoutine, 1, 2, 3));
    kt::Join(thread);
    EXPECT_EQ(result, kernel::kStatusUserApc);
    const auto calls = ApcCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, thread.get());  // ran on its own thread
    EXPECT_EQ(calls[0].a1, 1u);
    EXPECT_EQ(calls[0].a2, 2u);
    EXPECT_EQ(calls[0].a3, 3u);
    EXPECT_EQ(kt::WaiterCount(never), 0u);
}

TEST_F(KernelDeferred, ApcsWaitForAnAlertableWait) {
    auto never = kt::Event(false, false);
    std::vector<uint32_t> results;
    size_t ran_before = 99;
    bool ran_again = true;
    auto thread = kt::Make([&] {
        results.push_back(Wait({never}, false, kt::Ms(20), false));
        ran_before = ApcCalls().size();
        results.push_back(Wait({never}, false, kt::kLong, true));  // returns at once
        ran_again = kernel::RunApcs(kernel::Current());
        results.push_back(Wait({}, false, kt::Ms(5), true));
        return 0u;
    }, true);
    EXPECT_TRUE(kernel::QueueApc(thread, kApcRoutine, 10, 0, 0));
    EXPECT_TRUE(kernel::QueueApc(thread, kApcRoutine, 11, 0, 0));
    EXPECT_FALSE(kernel::RunApcs(thread));  // not the calling thread
    ASSERT_TRUE(kernel::StartThread(thread));
    kernel::Resume(thread);
    kt::Join(thread);
    EXPECT_EQ(results, (std::vector<uint32_t>{kernel::kStatusTimeout, kernel::kStatusUserApc,
                                              kernel::kStatusTimeout}));
    EXPECT_EQ(ran_before, 0u);
    EXPECT_FALSE(ran_again);
    const auto calls = ApcCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].a1, 10u);  // in the order queued
    EXPECT_EQ(calls[1].a1, 11u);
}

TEST_F(KernelDeferred, TimerApcRunsOnTheSettingThread) {
    auto never = kt::Event(false, false);
    auto timer = kt::Timer(true);
    std::atomic<uint32_t> result{0};
    auto thread = kt::Spawn([&] {
        kernel::SetTimer(timer, kt::Ms(5), 0, 0, kernel::CurrentRef(), kApcRoutine, 0x1234);
        result = Wait({never}, false, kt::kLong, true);
    });
    kt::Join(thread);
    EXPECT_EQ(result, kernel::kStatusUserApc);
    const auto calls = ApcCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, thread.get());
    EXPECT_EQ(calls[0].a1, 0x1234u);
    const int64_t when = int64_t(uint64_t(calls[0].a3) << 32 | calls[0].a2);
    EXPECT_LE(std::llabs(when - kernel::Now100ns()), 600000000LL);  // the expiry's system time
    EXPECT_EQ(kt::State(timer), 1);
}

TEST_F(KernelDeferred, DpcQueueing) {
    auto done = kt::Event(true, false);
    const uint32_t done_handle = kernel::NewHandle(done);
    const uint32_t blocker = NewDpc(0), twice = NewDpc(0), removed = NewDpc(0),
                   last = NewDpc(done_handle);
    // DPCs run at dispatch level: holding the lock here keeps them waiting.
    kernel::g_dispatch_level.lock();
    kernel::QueueDpc(blocker, 0, 0);
    ASSERT_TRUE(kt::Eventually([&] { return kt::Read8(blocker + kernel::kDpcInserted) == 0; }));
    kernel::QueueDpc(twice, 1, 1);
    EXPECT_EQ(kt::Read8(twice + kernel::kDpcInserted), 1);
    kernel::QueueDpc(twice, 2, 2);  // still queued: runs once, with the new words
    kernel::QueueDpc(removed, 0, 0);
    kt::Write8(removed + kernel::kDpcInserted, 0);  // taken out of the queue by the guest
    kernel::QueueDpc(last, 0, 0);
    kernel::g_dispatch_level.unlock();
    ASSERT_EQ(Wait({done}, false, kt::kLong, false), 0u);
    EXPECT_EQ(DpcCallsOf(blocker).size(), 1u);
    const auto twice_calls = DpcCallsOf(twice);
    ASSERT_EQ(twice_calls.size(), 1u);
    EXPECT_EQ(twice_calls[0].a1, 2u);
    EXPECT_EQ(twice_calls[0].a2, 2u);
    EXPECT_EQ(twice_calls[0].inserted, 0);  // cleared before the routine ran
    EXPECT_TRUE(DpcCallsOf(removed).empty());
    EXPECT_EQ(kt::Read8(last + kernel::kDpcInserted), 0);
    kernel::CloseHandle(done_handle);
}

}  // namespace
