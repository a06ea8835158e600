/*
 * Splits a window's CPU time between the program's own threads and the software GPU's. Readings
 * are joined by thread id, each thread's name is taken from its later reading, the
 * earliest-started holder of each name is found, and each thread's difference in CPU time is added
 * to its group. The rest of the process clock is then given to one group when threads ended inside
 * the window.
 */
#include "bench/thread_split.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace bench_frames {

bool DriverGivesName(const std::string& name) {
    return name.rfind("llvmpipe-", 0) == 0 || name.find(':') != std::string::npos;
}

namespace {

struct Seen {
    const TaskTime* before = nullptr;
    const TaskTime* after = nullptr;
    // Prefers the end reading, so a thread renamed inside the window goes by its later name.
    const TaskTime& Latest() const { return after != nullptr ? *after : *before; }
};

}  // namespace

ThreadShares SplitWindow(const TaskTimes& before, const TaskTimes& after, double process_ns) {
    ThreadShares shares;
    shares.from_schedstat = before.from_schedstat && after.from_schedstat;
    std::unordered_map<int, Seen> seen;
    for (const TaskTime& task : before.tasks) seen[task.tid].before = &task;
    for (const TaskTime& task : after.tasks) seen[task.tid].after = &task;

    // The first-started holder of each name (a thread renamed inside the window goes by its
    // later name).
    std::unordered_map<std::string, const TaskTime*> first;
    for (const auto& [tid, both] : seen) {
        const TaskTime& task = both.Latest();
        const TaskTime*& holder = first[task.name];
        if (holder == nullptr ||
            std::tie(task.start_ticks, task.tid) < std::tie(holder->start_ticks, holder->tid))
            holder = &task;
    }

    for (const auto& [tid, both] : seen) {
        const TaskTime& task = both.Latest();
        // first holds every name, since the loop above visited every thread.
        const bool own = !DriverGivesName(task.name) && first[task.name]->tid == task.tid;
        if (both.after == nullptr) {
            ++(own ? shares.own_ended_inside : shares.driver_ended_inside);
            continue;
        }
        double ns = double(both.after->cpu_ns);
        if (both.before != nullptr)
            ns -= double(std::min(both.before->cpu_ns, both.after->cpu_ns));
        else
            ++shares.started_inside;
        if (own) {
            shares.own_ns += ns;
            shares.own_by_name[task.name] += ns;
        } else {
            shares.driver_ns += ns;
        }
    }

    shares.process_ns = process_ns;
    const double rest = process_ns - shares.own_ns - shares.driver_ns;
    if (process_ns > 0 && rest > 0 && shares.own_ended_inside + shares.driver_ended_inside > 0)
        (shares.own_ended_inside > 0 ? shares.own_ns : shares.driver_ns) += rest;
    return shares;
}

}  // namespace bench_frames
