// The critical section's uncontended enter/leave and the wake-up of a guest thread blocked on an
// event, each beside a plain reference: a std::mutex lock/unlock pair, and a condition-variable
// wake-up between two host threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "core/dispatch/dispatch.h"
#include "core/kernel/kernel.h"
#include "core/mem/mem.h"
#include "runtime/system/kernhle.h"

namespace {

// Calls an export entry as a guest caller does.
uint32_t Invoke(X86Context& context, GuestFunction entry, std::initializer_list<uint32_t> args) {
    uint8_t* base = kernel::g_base;
    const uint32_t before = context.esp;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        context.esp -= 4;
        std::memcpy(base + context.esp, &*it, 4);
    }
    context.esp -= 4;
    entry(context, base);
    context.esp = before;
    return context.eax;
}

struct Guest {
    Guest() {
        mem::Init();
        kernel::g_base = mem::Base();
        top = mem::AllocStack(0x10000);
        context.esp = top - 16;
    }
    X86Context context{};
    uint32_t top = 0;
};

Guest& TheGuest() {
    static Guest* guest = new Guest;
    return *guest;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
    Guest& g = TheGuest();
    const uint32_t section = mem::AllocSystem(28, 16);
    Invoke(g.context, &kernel::kentry_RtlInitializeCriticalSection, {section});
    for (auto _ : state) {
        Invoke(g.context, &kernel::kentry_RtlEnterCriticalSection, {section});
        Invoke(g.context, &kernel::kentry_RtlLeaveCriticalSection, {section});
    }
    mem::FreeSystem(section);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_ReferenceMutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_ReferenceMutexLockUnlock);

// The guest thread of the wake-up benchmark: waits on the event, stamps the time it woke and
// counts the wake-up, until told to stop.
constexpr uint32_t kWaiterRoutine = 0x00130000;
std::atomic<uint32_t> g_event{0};
std::atomic<int64_t> g_woke_ns{0};
std::atomic<uint64_t> g_wakeups{0};
std::atomic<bool> g_stop{false};

void WaiterRoutine(X86Context& context, uint8_t*) {
    while (!g_stop.load()) {
        Invoke(context, &kernel::kentry_KeWaitForSingleObject, {g_event.load(), 0, 0, 0, 0});
        g_woke_ns.store(NowNs());
        g_wakeups.fetch_add(1);
    }
    kernel::ReturnStdcall(context, 0, 1);
}

void BM_SetEventToWokenGuestThread(benchmark::State& state) {
    Guest& g = TheGuest();
    dispatch::Register(kWaiterRoutine, &WaiterRoutine);
    const uint32_t event = mem::AllocSystem(16, 16);
    Invoke(g.context, &kernel::kentry_KeInitializeEvent, {event, 1, 0});  // synchronization
    g_event = event;
    g_stop = false;
    auto thread = kernel::CreateThread(0x10000, 0, 0, kWaiterRoutine, 0, false);
    kernel::StartThread(thread);
    const std::shared_ptr<kernel::Object> object = kernel::FromPointer(event);
    const auto waiter_blocked = [&] {
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        return !object->waiters.empty();
    };
    for (auto _ : state) {
        const uint64_t seen = g_wakeups.load();
        // Let the waiter block again before the event is set.
        while (!waiter_blocked())
            std::this_thread::yield();
        const int64_t set_at = NowNs();
        Invoke(g.context, &kernel::kentry_KeSetEvent, {event, 0, 0});
        while (g_wakeups.load() == seen) {
        }
        state.SetIterationTime(double(g_woke_ns.load() - set_at) / 1e9);
    }
    g_stop = true;
    Invoke(g.context, &kernel::kentry_KeSetEvent, {event, 0, 0});
    kernel::Wait({thread}, false, kernel::kNoTimeout, false);
}
BENCHMARK(BM_SetEventToWokenGuestThread)->UseManualTime();

void BM_ReferenceConditionVariableWake(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false, stop = false, waiting = false;
    std::atomic<int64_t> woke_ns{0};
    std::atomic<uint64_t> wakeups{0};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> hold(mutex);
        while (!stop) {
            waiting = true;
            cv.wait(hold, [&] { return signalled; });
            signalled = false;
            waiting = false;
            woke_ns.store(NowNs());
            wakeups.fetch_add(1);
        }
    });
    for (auto _ : state) {
        const uint64_t seen = wakeups.load();
        for (;;) {
            std::lock_guard<std::mutex> hold(mutex);
            if (waiting)
                break;
        }
        const int64_t set_at = NowNs();
        {
            std::lock_guard<std::mutex> hold(mutex);
            signalled = true;
        }
        cv.notify_one();
        while (wakeups.load() == seen) {
        }
        state.SetIterationTime(double(woke_ns.load() - set_at) / 1e9);
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        stop = true;
        signalled = true;
    }
    cv.notify_one();
    waiter.join();
}
BENCHMARK(BM_ReferenceConditionVariableWake)->UseManualTime();

}  // namespace
BENCHMARK_MAIN();
