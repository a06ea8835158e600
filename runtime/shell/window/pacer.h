// Frame pacing arithmetic: how long the presenting thread waits so the game keeps its frame-rate
// cap. The deadline planning is pure (times are passed in) so it can be tested without a clock.
#pragma once

#include <cstdint>

namespace app::pacing {

// Frames per second to keep for a frame that asks for n vertical blanks (0 or 1: every blank)
// under a cap in frames per second (0 or less: no cap). 0 means "do not wait".
unsigned Rate(unsigned n, int cap);

// The pacer's one piece of state: the deadline of the next frame in steady-clock nanoseconds.
struct Pacer {
  int64_t next = 0;
  bool started = false;

  // Moves the deadline on by one period of `rate` frames per second and returns it; a deadline
  // more than one period late resynchronises to now (lost time is not caught up). Rate 0 sets
  // the deadline to now.
  int64_t Plan(unsigned rate, int64_t now);
};

// Steady-clock time in nanoseconds.
int64_t NowNs();

// Sleeps in 1 ms steps until within 2 ms of the deadline, then yields until it has passed.
void WaitUntil(int64_t deadline);

}  // namespace app::pacing
