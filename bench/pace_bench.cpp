// Frame pacing at 30 and 60 frames per second: the error of each frame interval against the
// period (mean, standard deviation and worst case, in microseconds) and the pacer's CPU use (CPU
// time of the pacing thread per wall-clock time, in percent). The reference paces with
// std::this_thread::sleep_until alone. A frame's own work is simulated by a 2 ms busy stretch
// before each call.
#include "core/app/settings.h"
#include "runtime/shell/window/game_main.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A frame's work: 2 ms of busy CPU, not counted as pacing cost.
int64_t Work() {
  const int64_t start_cpu = ThreadCpu();
  const int64_t end = Now() + 2'000'000;
  while (Now() < end) {
  }
  return ThreadCpu() - start_cpu;
}

template <class PaceOnce>
void Measure(benchmark::State& state, int fps, PaceOnce pace_once) {
  const double period = 1e9 / fps;
  std::vector<double> errors;
  int64_t work_cpu = 0;
  pace_once();  // starts the pacer's clock
  int64_t last = Now();
  const int64_t wall_start = last;
  const int64_t cpu_start = ThreadCpu();
  for (auto _ : state) {
    work_cpu += Work();
    pace_once();
    const int64_t now = Now();
    errors.push_back(double(now - last) - period);
    last = now;
  }
  const double wall = double(Now() - wall_start);
  const double pacing_cpu = double(ThreadCpu() - cpu_start - work_cpu);
  double mean = 0;
  for (double e : errors) mean += e;
  mean /= double(errors.size());
  double var = 0;
  double worst = 0;
  for (double e : errors) {
    var += (e - mean) * (e - mean);
    worst = std::max(worst, std::fabs(e));
  }
  var /= double(errors.size());
  state.counters["err_mean_us"] = mean / 1e3;
  state.counters["err_sd_us"] = std::sqrt(var) / 1e3;
  state.counters["err_max_us"] = worst / 1e3;
  state.counters["cpu_pct"] = 100.0 * pacing_cpu / wall;
}

void BM_Pace(benchmark::State& state) {
  const int fps = int(state.range(0));
  app::Settings settings;
  settings.frame_rate_cap = uint32_t(fps);
  app::SetForTest(settings);
  Measure(state, fps, [] { app::Pace(1); });
}

void BM_SleepUntilReference(benchmark::State& state) {
  const int fps = int(state.range(0));
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  auto next = std::chrono::steady_clock::now();
  Measure(state, fps, [&] {
    next += period;
    std::this_thread::sleep_until(next);
  });
}

BENCHMARK(BM_Pace)->Arg(30)->Arg(60)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepUntilReference)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
