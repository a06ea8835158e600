// The kernel core's latencies: an event ping-pong round trip between two threads (a design
// that polls shows about a millisecond, a blocking one tens of microseconds), the cost of an
// uncontended wait and of the dispatch-level guard, and how late and how evenly timers wake
// their waiters. A one-shot timer's lateness is set beside a host thread's own sleep to the same
// absolute deadline (clock_nanosleep), which is what the host's scheduler gives; the load
// average is printed with them, as lateness depends on it.

#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "core/dispatch/dispatch.h"
#include "core/kernel/kernel.h"
#include "core/mem/mem.h"

namespace {

constexpr uint32_t kPartner = 0x00100000;

std::shared_ptr<kernel::Object> g_ping, g_pong;
std::atomic<bool> g_stop{false};

// The partner thread: answers every ping with a pong.
void Partner(X86Context& context, uint8_t*) {
    while (!g_stop.load()) {
        if (kernel::Wait({g_ping}, false, -1000000, false) == kernel::kStatusWait0)
            kernel::SetEvent(g_pong);
    }
    kernel::ReturnStdcall(context, 0, 1);
}

bool Boot() {
    static bool ready = [] {
        if (!mem::Init()) return false;
        kernel::g_base = mem::Base();
        dispatch::Register(kPartner, Partner);
        return true;
    }();
    return ready;
}

std::shared_ptr<kernel::Object> AutoEvent() {
    auto event = std::make_shared<kernel::Object>(kernel::kKindEvent);
    event->manual_reset = false;
    return event;
}

void BM_EventPingPongRoundTrip(benchmark::State& state) {
    if (!Boot()) return state.SkipWithError("guest memory does not start");
    g_ping = AutoEvent();
    g_pong = AutoEvent();
    g_stop = false;
    auto partner = kernel::CreateThread(0x10000, 0, 0, kPartner, 0, false);
    kernel::StartThread(partner);
    for (auto _ : state) {
        kernel::SetEvent(g_ping);
        if (kernel::Wait({g_pong}, false, kernel::kNoTimeout, false) != kernel::kStatusWait0)
            return state.SkipWithError("wait failed");
    }
    g_stop = true;
    kernel::SetEvent(g_ping);
    kernel::Wait({partner}, false, kernel::kNoTimeout, false);
}
BENCHMARK(BM_EventPingPongRoundTrip)->UseRealTime()->MinTime(1.0);

void BM_UncontendedWait(benchmark::State& state) {
    if (!Boot()) return state.SkipWithError("guest memory does not start");
    auto event = AutoEvent();
    for (auto _ : state) {
        kernel::SetEvent(event);
        benchmark::DoNotOptimize(kernel::Wait({event}, false, 0, false));
    }
}
BENCHMARK(BM_UncontendedWait);

void BM_DispatchLevelGuard(benchmark::State& state) {
    for (auto _ : state) {
        kernel::DispatchLevel level;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DispatchLevelGuard);

// The 99th percentile of lateness of the last run, by benchmark and period.
std::map<std::string, double> g_late_p99_us;

double P99(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

void Summarise(benchmark::State& state, std::vector<double> values_us, const char* prefix) {
    if (values_us.empty()) return;
    std::sort(values_us.begin(), values_us.end());
    double sum = 0;
    for (double v : values_us) sum += v;
    const std::string p(prefix);
    state.counters[p + "_mean_us"] = sum / double(values_us.size());
    state.counters[p + "_p50_us"] = values_us[values_us.size() / 2];
    state.counters[p + "_p99_us"] = values_us[values_us.size() * 99 / 100];
    state.counters[p + "_max_us"] = values_us.back();
}

// How late one waiter of a one-shot timer wakes after its due time, in microseconds.
double TimerLateUs(const std::shared_ptr<kernel::Object>& timer, int64_t period_ms) {
    const int64_t set_at = kernel::SteadyNs();
    kernel::SetTimer(timer, -period_ms * 10000, 0, 0, nullptr, 0, 0);
    kernel::Wait({timer}, false, kernel::kNoTimeout, false);
    return double(kernel::SteadyNs() - set_at - period_ms * 1000000) / 1000.0;
}

// The reference: how late a host thread's own sleep to an absolute deadline ends.
double SleepLateUs(int64_t period_ms) {
    const int64_t deadline = kernel::SteadyNs() + period_ms * 1000000;
    const timespec until{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
    return double(kernel::SteadyNs() - deadline) / 1000.0;
}

// One-shot timers: how long after its due time the waiter wakes.
void BM_TimerLateness(benchmark::State& state) {
    if (!Boot()) return state.SkipWithError("guest memory does not start");
    const int64_t period_ms = state.range(0);
    auto timer = std::make_shared<kernel::Object>(kernel::kKindTimer);
    std::vector<double> late_us;
    for (auto _ : state) late_us.push_back(TimerLateUs(timer, period_ms));
    Summarise(state, std::move(late_us), "late");
}
BENCHMARK(BM_TimerLateness)->Arg(1)->Arg(16)->Iterations(200)->UseRealTime();

// The timer beside the host's own sleep, taken in turns so that both meet the same load.
void BM_TimerBesideHostSleep(benchmark::State& state) {
    if (!Boot()) return state.SkipWithError("guest memory does not start");
    const int64_t period_ms = state.range(0);
    auto timer = std::make_shared<kernel::Object>(kernel::kKindTimer);
    std::vector<double> timer_us, sleep_us;
    for (auto _ : state) {
        timer_us.push_back(TimerLateUs(timer, period_ms));
        sleep_us.push_back(SleepLateUs(period_ms));
    }
    g_late_p99_us["timer " + std::to_string(period_ms)] = P99(timer_us);
    g_late_p99_us["sleep " + std::to_string(period_ms)] = P99(sleep_us);
    Summarise(state, std::move(timer_us), "timer_late");
    Summarise(state, std::move(sleep_us), "sleep_late");
}
BENCHMARK(BM_TimerBesideHostSleep)->Arg(1)->Arg(16)->Iterations(300)->UseRealTime();

// A periodic timer: how far the intervals between its waiter's wake-ups stray from the period.
void BM_PeriodicTimerJitter(benchmark::State& state) {
    if (!Boot()) return state.SkipWithError("guest memory does not start");
    const int64_t period_ms = state.range(0);
    const double period_us = double(period_ms) * 1000.0;
    auto timer = std::make_shared<kernel::Object>(kernel::kKindTimer);
    kernel::SetTimer(timer, -period_ms * 10000, uint32_t(period_ms), 0, nullptr, 0, 0);
    std::vector<double> deviation_us;
    int64_t previous = 0;
    for (auto _ : state) {
        kernel::Wait({timer}, false, kernel::kNoTimeout, false);
        const int64_t now = kernel::SteadyNs();
        if (previous != 0) deviation_us.push_back(std::abs(double(now - previous) / 1000.0 - period_us));
        previous = now;
    }
    kernel::CancelTimer(timer);
    Summarise(state, std::move(deviation_us), "jitter");
}
BENCHMARK(BM_PeriodicTimerJitter)->Arg(1)->Arg(16)->Iterations(300)->UseRealTime();

void PrintLateness(double load_before, double load_after) {
    for (const int64_t period : {1, 16}) {
        const auto timer = g_late_p99_us.find("timer " + std::to_string(period));
        const auto sleep = g_late_p99_us.find("sleep " + std::to_string(period));
        if (timer == g_late_p99_us.end() || sleep == g_late_p99_us.end()) continue;
        std::printf("%lld ms one-shot timer lateness p99 %.0f us, host sleep to the same "
                    "deadline p99 %.0f us: ratio %.2f\n",
                    static_cast<long long>(period), timer->second, sleep->second,
                    sleep->second > 0 ? timer->second / sleep->second : 0.0);
    }
    std::printf("load average (1 min) %.2f before, %.2f after, on %u hardware threads\n",
                load_before, load_after, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    // This thread waits as a guest thread does, and guest threads sleep without timer slack.
    prctl(PR_SET_TIMERSLACK, 1UL);
    benchmark::Initialize(&argc, argv);
    const double load_before = bench_ratios::LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    PrintLateness(load_before, bench_ratios::LoadAverage());
    benchmark::Shutdown();
    return 0;
}
