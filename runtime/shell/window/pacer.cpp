#include "runtime/shell/window/pacer.h"

#include <sched.h>
#include <time.h>

namespace app::pacing {

unsigned Rate(unsigned n, int cap) {
  const unsigned capped = cap > 0 ? static_cast<unsigned>(cap) : 0;
  if (n < 2) return capped;
  const unsigned limit = 60 / n;  // 0 above 60 blanks: no wait
  return (capped >= 1 && capped <= limit) ? capped : limit;
}

int64_t Pacer::Plan(unsigned rate, int64_t now) {
  if (!started) {
    started = true;
    next = now;
  }
  if (rate == 0) {
    next = now;
    return next;
  }
  const int64_t period = static_cast<uint32_t>(1'000'000'000u / rate);
  next += period;
  if (next < now - period) next = now;
  return next;
}

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void WaitUntil(int64_t deadline) {
  // Coarse sleeps first (the scheduler may oversleep by up to a millisecond or so), then a
  // yielding spin for the last stretch so the frame leaves close to its deadline.
  constexpr int64_t kSlack = 2'000'000;
  const timespec step{0, 1'000'000};
  while (NowNs() + kSlack < deadline) nanosleep(&step, nullptr);
  while (NowNs() < deadline) sched_yield();
}

}  // namespace app::pacing
