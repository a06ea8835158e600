#pragma once
// Which of a program's threads are its own and which the software GPU's, and the CPU time each
// group spent in a window between two readings of its threads (task_times.h).
//
// The rule. Linux gives a new thread its starter's name, so a thread Mesa's lavapipe starts from
// one of the program's threads carries that thread's name until Mesa renames it, and Mesa renames
// some: its rasteriser threads are "llvmpipe-<n>" and its work queues "<program>:<queue>". The
// program names every thread it starts itself, each with a name no other of its threads holds.
// So a thread is the software GPU's when its name is one Mesa gives (starts with "llvmpipe-", or
// holds a ':'), or when an earlier-started thread holds the same name (it inherited that name from
// the thread that started it, which exists before it). Of the threads holding a name, the one
// started first (stat's start time, then the lower thread id) is the program's own. Every other
// thread is the program's: its own and those its libraries other than the GPU driver start
// (SDL's, for one), none of which Mesa names.
//
// Threads that start or end inside the window. A thread read only at the end started inside it:
// all its time counts, in its group. A thread read only at the start ended inside it: its time
// after that reading is known only through the process's clock, which keeps the time of threads
// that ended, so the process clock's rest (its time over the window less both groups) is its.
// That rest is given to the program's own threads when one of them ended inside the window, and
// to the software GPU's otherwise, so that no time of the program's own threads can go unseen.

#include "bench/task_times.h"

#include <cstdint>
#include <map>
#include <string>

namespace bench_frames {

// Whether Mesa's software GPU gives this name to threads of its own.
bool DriverGivesName(const std::string& name);

struct ThreadShares {
    double own_ns = 0;                           // the program's own threads
    double driver_ns = 0;                        // the software GPU's threads
    double process_ns = 0;                       // the process's clock over the window
    std::map<std::string, double> own_by_name;   // the program's threads, by name
    int started_inside = 0;                      // threads read only at the end
    int own_ended_inside = 0, driver_ended_inside = 0;  // threads read only at the start
    bool from_schedstat = true;                  // false: clock ticks, see task_times.h
};

// Splits the window between two readings of one process's threads; process_ns is its process
// clock's time over the same window (0 when it could not be read: no rest is then given).
ThreadShares SplitWindow(const TaskTimes& before, const TaskTimes& after, double process_ns);

}  // namespace bench_frames
