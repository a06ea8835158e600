// The critical section's uncontended enter/leave and the wake-up of a guest thread blocked on an
// event, each beside a plain reference: a std::mutex lock/unlock pair, and a condition-variable
// wake-up between two host threads. Prints each one's ratio to its reference at the end.
//
// The process starts a thread before anything is measured: while a process has only one
// thread, glibc takes an uncontended mutex without a locked instruction, which no process of
// the game (it always runs several threads) ever sees.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/kernel/kernel.h"
#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle.h"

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

// Whether the thread is asleep in the host kernel ("S" in its /proc stat line): a wake-up is
// timed only from a waiter that really sleeps, not one that has yet to get there.
bool Asleep(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[512];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* end_of_name = read ? std::strrchr(line, ')') : nullptr;
    return end_of_name && end_of_name[1] == ' ' && end_of_name[2] == 'S';
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the last run of each benchmark measured, for the ratios printed at the end.
double g_section_ns = 0, g_mutex_ns = 0;
std::vector<double> g_event_wake_ns, g_cv_wake_ns;

// Mean time of one pass through the loop, over the whole run.
template <class Body>
double TimePerIteration(benchmark::State& state, Body body) {
    const int64_t start = NowNs();
    for (auto _ : state)
        body();
    const int64_t elapsed = NowNs() - start;
    return state.iterations() ? double(elapsed) / double(state.iterations()) : 0;
}

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
    Guest& g = TheGuest();
    const uint32_t section = mem::AllocSystem(28, 16);
    Invoke(g.context, &kernel::kentry_RtlInitializeCriticalSection, {section});
    g_section_ns = TimePerIteration(state, [&] {
        Invoke(g.context, &kernel::kentry_RtlEnterCriticalSection, {section});
        Invoke(g.context, &kernel::kentry_RtlLeaveCriticalSection, {section});
    });
    mem::FreeSystem(section);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_ReferenceMutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    g_mutex_ns = TimePerIteration(state, [&] {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    });
}
BENCHMARK(BM_ReferenceMutexLockUnlock);

// The guest thread of the wake-up benchmarks: waits on the event, stamps the time it woke and
// counts the wake-up, until told to stop.
constexpr uint32_t kWaiterRoutine = 0x00130000;
std::atomic<uint32_t> g_event{0};
std::atomic<int64_t> g_woke_ns{0};
std::atomic<uint64_t> g_wakeups{0};
std::atomic<bool> g_stop{false};
std::atomic<pid_t> g_waiter_tid{0};

void WaiterRoutine(X86Context& context, uint8_t*) {
    g_waiter_tid = gettid();
    while (!g_stop.load()) {
        Invoke(context, &kernel::kentry_KeWaitForSingleObject, {g_event.load(), 0, 0, 0, 0});
        g_woke_ns.store(NowNs());
        g_wakeups.fetch_add(1);
    }
    kernel::ReturnStdcall(context, 0, 1);
}

// A guest thread blocked on a synchronization event, woken by KeSetEvent.
class GuestWaiter {
public:
    GuestWaiter() : g_(TheGuest()) {
        dispatch::Register(kWaiterRoutine, &WaiterRoutine);
        event_ = mem::AllocSystem(16, 16);
        Invoke(g_.context, &kernel::kentry_KeInitializeEvent, {event_, 1, 0});
        g_event = event_;
        g_stop = false;
        g_waiter_tid = 0;
        thread_ = kernel::CreateThread(0x10000, 0, 0, kWaiterRoutine, 0, false);
        kernel::StartThread(thread_);
        object_ = kernel::FromPointer(event_);
    }
    ~GuestWaiter() {
        g_stop = true;
        Invoke(g_.context, &kernel::kentry_KeSetEvent, {event_, 0, 0});
        kernel::Wait({thread_}, false, kernel::kNoTimeout, false);
    }
    // Nanoseconds from the set to the woken thread running.
    double WakeOnce() {
        const uint64_t seen = g_wakeups.load();
        while (!Blocked()) {
        }
        const int64_t set_at = NowNs();
        Invoke(g_.context, &kernel::kentry_KeSetEvent, {event_, 0, 0});
        while (g_wakeups.load() == seen) {
        }
        return double(g_woke_ns.load() - set_at);
    }

private:
    bool Blocked() {
        {
            std::lock_guard<std::mutex> hold(kernel::DispatchLock());
            if (object_->waiters.empty())
                return false;
        }
        return Asleep(g_waiter_tid.load());
    }
    Guest& g_;
    uint32_t event_ = 0;
    std::shared_ptr<kernel::Thread> thread_;
    std::shared_ptr<kernel::Object> object_;
};

// The reference: a host thread blocked on a condition variable, woken by notify_one.
class ConditionWaiter {
public:
    ConditionWaiter()
        : waiter_([this] {
              tid_ = gettid();
              std::unique_lock<std::mutex> hold(mutex_);
              while (!stop_) {
                  waiting_ = true;
                  cv_.wait(hold, [this] { return signalled_; });
                  signalled_ = false;
                  waiting_ = false;
                  woke_ns_.store(NowNs());
                  wakeups_.fetch_add(1);
              }
          }) {}
    ~ConditionWaiter() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
            signalled_ = true;
        }
        cv_.notify_one();
        waiter_.join();
    }
    double WakeOnce() {
        const uint64_t seen = wakeups_.load();
        while (!Blocked()) {
        }
        const int64_t set_at = NowNs();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            signalled_ = true;
        }
        cv_.notify_one();
        while (wakeups_.load() == seen) {
        }
        return double(woke_ns_.load() - set_at);
    }

private:
    bool Blocked() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!waiting_)
                return false;
        }
        return Asleep(tid_.load());
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false, stop_ = false, waiting_ = false;
    std::atomic<int64_t> woke_ns_{0};
    std::atomic<uint64_t> wakeups_{0};
    std::atomic<pid_t> tid_{0};
    std::thread waiter_;  // last: starts once the members above exist
};

void BM_SetEventToWokenGuestThread(benchmark::State& state) {
    GuestWaiter waiter;
    for (auto _ : state)
        state.SetIterationTime(waiter.WakeOnce() / 1e9);
}
BENCHMARK(BM_SetEventToWokenGuestThread)->UseManualTime();

void BM_ReferenceConditionVariableWake(benchmark::State& state) {
    ConditionWaiter waiter;
    for (auto _ : state)
        state.SetIterationTime(waiter.WakeOnce() / 1e9);
}
BENCHMARK(BM_ReferenceConditionVariableWake)->UseManualTime();

// The two in turns, so that both meet the same load; the ratio printed at the end is theirs.
void BM_WakeUpsInTurns(benchmark::State& state) {
    GuestWaiter guest;
    ConditionWaiter reference;
    g_event_wake_ns.clear();
    g_cv_wake_ns.clear();
    for (auto _ : state) {
        g_event_wake_ns.push_back(guest.WakeOnce());
        g_cv_wake_ns.push_back(reference.WakeOnce());
        state.SetIterationTime((g_event_wake_ns.back() + g_cv_wake_ns.back()) / 1e9);
    }
}
BENCHMARK(BM_WakeUpsInTurns)->UseManualTime()->Iterations(20000);

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

void PrintRatios() {
    if (g_section_ns > 0 && g_mutex_ns > 0)
        std::printf("critical section enter + leave %.1f ns, std::mutex lock + unlock %.1f ns: "
                    "ratio %.2f\n",
                    g_section_ns, g_mutex_ns, g_section_ns / g_mutex_ns);
    const double event = Median(g_event_wake_ns), cv = Median(g_cv_wake_ns);
    if (event > 0 && cv > 0)
        std::printf("set event to woken guest thread %.2f us (mean %.2f), condition-variable "
                    "wake %.2f us (mean %.2f): median ratio %.2f, mean ratio %.2f\n",
                    event / 1000, Mean(g_event_wake_ns) / 1000, cv / 1000,
                    Mean(g_cv_wake_ns) / 1000, event / cv,
                    Mean(g_event_wake_ns) / Mean(g_cv_wake_ns));
}

}  // namespace

// A std::mutex pair while the process still has one thread, printed for comparison only.
double SingleThreadedMutexNs() {
    constexpr int kPairs = 20000000;
    std::mutex mutex;
    const int64_t start = NowNs();
    for (int i = 0; i < kPairs; ++i) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
    return double(NowNs() - start) / kPairs;
}

int main(int argc, char** argv) {
    const double single_threaded_mutex_ns = SingleThreadedMutexNs();
    std::thread([] {}).join();  // a process with threads, as the game always is
    std::printf("std::mutex lock + unlock while the process had one thread: %.1f ns (no locked "
                "instruction then; not the reference)\n",
                single_threaded_mutex_ns);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
