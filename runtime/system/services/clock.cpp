// The guest clock and the thread that keeps the kernel's time variables moving.
#include "runtime/system/services/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/kernel/guest.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"

namespace kernel {
namespace {

// -1 while the clock runs, else the frozen guest time.
std::atomic<int64_t> g_clock_frozen{-1};
// Time spent held, subtracted from the steady clock.
std::atomic<int64_t> g_clock_offset{0};
// Counts resumes (each changes the offset), so that a reader that raced a whole freeze and
// resume between its reads of the frozen value and the offset tries again.
std::atomic<uint64_t> g_clock_resumes{0};
// The latest guest time any reader was given. A reader that computed its time just before a
// freeze became visible may return a little more than the frozen value; later readers are
// held to it, so guest time never goes back.
std::atomic<int64_t> g_clock_given{0};
std::mutex g_hold_lock;

int64_t SinceStartNs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// Unlike kernel::Put32 and kernel::gm::Store32 (relaxed): a release store, so that a guest
// thread reading the time words sees High2Time, LowPart and High1Time land in that order.
void StoreRelease32(uint8_t* base, uint32_t address, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(base + address), value, __ATOMIC_RELEASE);
}

void WriteSystemTimeAt(uint8_t* base, uint32_t address, int64_t value) {
    const uint32_t high = uint32_t(uint64_t(value) >> 32);
    StoreRelease32(base, address + 8, high);             // High2Time
    StoreRelease32(base, address + 0, uint32_t(value));  // LowPart
    StoreRelease32(base, address + 4, high);             // High1Time
}

// Guest time as the frozen value and the offset give it.
int64_t RawClockNs() {
    for (;;) {
        const uint64_t resumes = g_clock_resumes.load(std::memory_order_acquire);
        int64_t frozen = g_clock_frozen.load(std::memory_order_acquire);
        if (frozen >= 0) return frozen;
        const int64_t t = SinceStartNs() - g_clock_offset.load(std::memory_order_acquire);
        // A freeze that came in between must not be overtaken.
        frozen = g_clock_frozen.load(std::memory_order_acquire);
        if (frozen >= 0 && frozen < t) return frozen;
        if (g_clock_resumes.load(std::memory_order_acquire) == resumes) return t;
    }
}

}  // namespace

int64_t ClockNs() {
    const int64_t t = RawClockNs();
    int64_t given = g_clock_given.load(std::memory_order_acquire);
    while (t > given &&
           !g_clock_given.compare_exchange_weak(given, t, std::memory_order_acq_rel))
        ;
    return t > given ? t : given;
}

void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(g_hold_lock);
    const bool frozen = g_clock_frozen.load(std::memory_order_acquire) >= 0;
    if (hold && !frozen) {
        g_clock_frozen.store(ClockNs() + 1000, std::memory_order_release);
    } else if (!hold && frozen) {
        // Continue from what readers were given while frozen.
        const int64_t value = ClockNs();
        g_clock_resumes.fetch_add(1, std::memory_order_acq_rel);
        g_clock_offset.store(SinceStartNs() - value, std::memory_order_release);
        g_clock_frozen.store(-1, std::memory_order_release);
    }
}

bool Held() { return g_clock_frozen.load(std::memory_order_acquire) >= 0; }

void WriteSystemTime(uint32_t address, int64_t value) { WriteSystemTimeAt(g_base, address, value); }

namespace {

struct TickJob {
    void (*run)(void*) = nullptr;
    void* data = nullptr;
};

// Places below g_tick_count are written once, before the count that publishes them; the clock
// thread reads only those.
TickJob g_tick_jobs[kTickJobs];
std::atomic<size_t> g_tick_count{0};
std::mutex g_tick_lock;  // adders; g_ticking under it
bool g_ticking = false;

// The kernel's three time variables at their guest addresses (0: not kept). A kernel made
// again (tests do) points the one job at its own.
struct KernelTimes {
    std::atomic<uint8_t*> base{nullptr};
    std::atomic<uint32_t> tick_count{0}, interrupt_time{0}, system_time{0};
};
KernelTimes g_kernel_times;
std::once_flag g_kernel_times_added;

void WriteKernelTimes(void*) {
    uint8_t* base = g_kernel_times.base.load(std::memory_order_acquire);
    const uint32_t tick = g_kernel_times.tick_count.load(std::memory_order_relaxed);
    const uint32_t interrupt = g_kernel_times.interrupt_time.load(std::memory_order_relaxed);
    const uint32_t system = g_kernel_times.system_time.load(std::memory_order_relaxed);
    if (tick) StoreRelease32(base, tick, uint32_t(ClockNs() / 1000000));
    if (interrupt) WriteSystemTimeAt(base, interrupt, ClockNs() / 100);
    if (system) WriteSystemTimeAt(base, system, Now100ns());
}

}  // namespace

bool AddTickJob(void (*job)(void*), void* data) {
    std::lock_guard<std::mutex> hold(g_tick_lock);
    const size_t n = g_tick_count.load(std::memory_order_relaxed);
    if (n == kTickJobs) return false;
    if (!g_ticking) {
        // Throws std::system_error when it cannot start, before anything is noted.
        std::thread([] {
            threads::Started();
            threads::Name("clock tick");
            for (;;) {
                const size_t count = g_tick_count.load(std::memory_order_acquire);
                for (size_t i = 0; i < count; ++i) g_tick_jobs[i].run(g_tick_jobs[i].data);
                std::this_thread::sleep_for(std::chrono::nanoseconds(1000000));
            }
        }).detach();
        g_ticking = true;
    }
    g_tick_jobs[n] = {job, data};
    g_tick_count.store(n + 1, std::memory_order_release);
    return true;
}

void StartClockThread(uint32_t tick_count, uint32_t interrupt_time, uint32_t system_time) {
    g_kernel_times.tick_count.store(tick_count, std::memory_order_relaxed);
    g_kernel_times.interrupt_time.store(interrupt_time, std::memory_order_relaxed);
    g_kernel_times.system_time.store(system_time, std::memory_order_relaxed);
    g_kernel_times.base.store(g_base, std::memory_order_release);
    // An exception leaves the job to be added by the next call.
    std::call_once(g_kernel_times_added, [] {
        if (!AddTickJob(&WriteKernelTimes, nullptr))
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again),
                "the clock thread has no tick job place left");
    });
}

}  // namespace kernel
