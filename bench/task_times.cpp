/*
 * Reads per-thread CPU times of a process from a /proc-style tree. ReadTaskTimes lists
 * <root>/<pid>/task and, for each numeric entry, parses stat for name, start time and utime +
 * stime, then reads schedstat for nanoseconds. When any thread has stat but no schedstat, every
 * thread's nanoseconds are replaced by its ticks converted at the system's tick rate.
 */
#include "bench/task_times.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench_frames {

namespace fs = std::filesystem;

namespace {

struct StatFields {
    std::string name;
    uint64_t start_ticks = 0;
    uint64_t cpu_ticks = 0;  // utime + stime
};

// "tid (name) state ppid ...": the name may hold spaces and parentheses, so the fields after it
// are counted from the last ')'.
bool ReadStat(const fs::path& file, StatFields& fields) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    fields.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    // Everything after the name is split on whitespace, so field n of stat sits at after[n - 3].
    std::vector<std::string> after;  // after[0] is field 3
    for (std::string field; rest >> field;) after.push_back(field);
    // Field 22 is after[19], so at least 20 fields must follow the name.
    if (after.size() < 20) return false;
    fields.cpu_ticks = std::strtoull(after[14 - 3].c_str(), nullptr, 10) +
                       std::strtoull(after[15 - 3].c_str(), nullptr, 10);
    fields.start_ticks = std::strtoull(after[22 - 3].c_str(), nullptr, 10);
    return true;
}

bool ReadSchedstat(const fs::path& file, uint64_t& ns) {
    std::ifstream in(file);
    return bool(in >> ns);
}

}  // namespace

bool ReadTaskTimes(const std::string& root, int pid, TaskTimes& times, std::string& error) {
    // Clears earlier contents and sets from_schedstat back to true before any thread is read.
    times = {};
    const fs::path folder = fs::path(root) / std::to_string(pid) / "task";
    std::error_code failed;
    fs::directory_iterator list(folder, failed);
    if (failed) {
        error = "cannot list " + folder.string() + ": " + failed.message();
        return false;
    }
    // Parallel to times.tasks: ticks[i] belongs to times.tasks[i], which the fallback below relies
    // on.
    std::vector<uint64_t> ticks;
    for (const fs::directory_entry& entry : list) {
        const std::string tid = entry.path().filename().string();
        // Only numeric entries are thread ids.
        if (tid.empty() || tid.find_first_not_of("0123456789") != std::string::npos) continue;
        StatFields fields;
        if (!ReadStat(entry.path() / "stat", fields)) continue;  // ended meanwhile
        TaskTime task;
        task.tid = std::atoi(tid.c_str());
        task.name = fields.name;
        task.start_ticks = fields.start_ticks;
        if (!ReadSchedstat(entry.path() / "schedstat", task.cpu_ns)) {
            if (!fs::exists(entry.path() / "stat")) continue;  // ended between the two reads
            times.from_schedstat = false;
        }
        times.tasks.push_back(task);
        ticks.push_back(fields.cpu_ticks);
    }
    if (times.tasks.empty()) {
        error = "no thread of process " + std::to_string(pid) + " could be read";
        return false;
    }
    // The fallback overwrites every thread's nanoseconds, including those read from schedstat, so
    // the two units are never mixed. With 100 ticks per second, ns_per_tick is 1e7 and 5 ticks
    // become 50,000,000 ns.
    if (!times.from_schedstat) {
        const double ns_per_tick = 1e9 / double(sysconf(_SC_CLK_TCK));
        for (size_t i = 0; i < ticks.size(); ++i)
            times.tasks[i].cpu_ns = uint64_t(double(ticks[i]) * ns_per_tick);
    }
    return true;
}

}  // namespace bench_frames
