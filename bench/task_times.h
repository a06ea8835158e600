#pragma once
// Each thread's CPU time in another process (or this one), read from /proc/<pid>/task: for every
// thread its name (comm), when it started (stat field 22, clock ticks since boot) and the
// nanoseconds it has run (schedstat's first field). Where a thread has no schedstat (a kernel
// built without scheduler statistics) the whole reading falls back to stat's utime + stime, in
// clock ticks (1/100 s here), and says so: too coarse for a turn of a few hundred milliseconds,
// but never mixed with nanoseconds.

#include <cstdint>
#include <string>
#include <vector>

namespace bench_frames {

struct TaskTime {
    int tid = 0;
    std::string name;
    uint64_t start_ticks = 0;  // stat field 22
    uint64_t cpu_ns = 0;
};

struct TaskTimes {
    std::vector<TaskTime> tasks;
    bool from_schedstat = true;  // false: cpu_ns were converted from clock ticks
};

// Reads every thread of process pid under root ("/proc", or a folder laid out like it). A thread
// that ends while the folder is read is left out, as if it had ended just before. False (with
// the reason in error) when the process's task folder cannot be read at all.
bool ReadTaskTimes(const std::string& root, int pid, TaskTimes& times, std::string& error);

}  // namespace bench_frames
