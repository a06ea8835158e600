// The kernel core's latencies: an event ping-pong round trip between two threads (a design
// that polls shows about a millisecond, a blocking one tens of microseconds), the cost of an
// uncontended wait and of the dispatch-level guard, and how late and how evenly timers wake
// their waiters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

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

// One-shot timers: how long after its due time the waiter wakes.
void BM_TimerLateness(benchmark::State& state) {
    if (!Boot()) return state.SkipWithError("guest memory does not start");
    const int64_t period_ms = state.range(0);
    auto timer = std::make_shared<kernel::Object>(kernel::kKindTimer);
    std::vector<double> late_us;
    for (auto _ : state) {
        const int64_t set_at = kernel::SteadyNs();
        kernel::SetTimer(timer, -period_ms * 10000, 0, 0, nullptr, 0, 0);
        kernel::Wait({timer}, false, kernel::kNoTimeout, false);
        late_us.push_back(double(kernel::SteadyNs() - set_at - period_ms * 1000000) / 1000.0);
    }
    Summarise(state, std::move(late_us), "late");
}
BENCHMARK(BM_TimerLateness)->Arg(1)->Arg(16)->Iterations(200)->UseRealTime();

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

}  // namespace

BENCHMARK_MAIN();
