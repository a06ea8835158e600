// The frame benchmark's split of a program's CPU time into its own threads and the software
// GPU's, read from a folder laid out like /proc: a thread Mesa starts from one of the program's
// threads carries that thread's name, and only the first-started holder of a name is the
// program's; Mesa's own names are the GPU's; threads that start or end inside the window count
// what can be known of them.
#include "bench/task_times.h"
#include "bench/thread_split.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using bench_frames::ReadTaskTimes;
using bench_frames::SplitWindow;
using bench_frames::TaskTimes;

constexpr int kPid = 4242;

class FakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("thread-split-test-" + std::to_string(getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // One thread as /proc shows it: stat with the name, utime + stime (ticks) and start time, and
    // schedstat with its nanoseconds on a CPU (none when cpu_ns is negative).
    void Thread(int tid, const std::string& name, long start_ticks, long cpu_ns,
                long utime = 0, long stime = 0) {
        const fs::path task = root_ / std::to_string(kPid) / "task" / std::to_string(tid);
        fs::create_directories(task);
        std::ofstream(task / "stat") << tid << " (" << name << ") S 1 " << kPid
                                     << " 0 0 -1 4194560 0 0 0 0 " << utime << " " << stime
                                     << " 0 0 20 0 30 0 " << start_ticks
                                     << " 100000 2000 18446744073709551615\n";
        if (cpu_ns >= 0) std::ofstream(task / "schedstat") << cpu_ns << " 1000 20\n";
    }
    void Ended(int tid) { fs::remove_all(root_ / std::to_string(kPid) / "task" / std::to_string(tid)); }
    TaskTimes Read() {
        TaskTimes times;
        std::string error;
        EXPECT_TRUE(ReadTaskTimes(root_.string(), kPid, times, error)) << error;
        return times;
    }

    fs::path root_;
};

TEST_F(FakeProc, ReadsNamesWithSpacesAndParenthesesStartTimesAndNanoseconds) {
    Thread(100, "kernel timers", 500, 7000);
    Thread(101, "a) (b", 501, 8000);
    const TaskTimes times = Read();
    ASSERT_EQ(times.tasks.size(), 2u);
    EXPECT_TRUE(times.from_schedstat);
    for (const auto& task : times.tasks) {
        if (task.tid == 100) {
            EXPECT_EQ(task.name, "kernel timers");
            EXPECT_EQ(task.start_ticks, 500u);
            EXPECT_EQ(task.cpu_ns, 7000u);
        } else {
            EXPECT_EQ(task.name, "a) (b");
            EXPECT_EQ(task.start_ticks, 501u);
            EXPECT_EQ(task.cpu_ns, 8000u);
        }
    }
}

TEST_F(FakeProc, WithoutSchedstatEveryThreadIsCountedInClockTicks) {
    Thread(100, "Game", 500, 7000, 3, 2);
    Thread(101, "render", 501, -1, 10, 4);
    const TaskTimes times = Read();
    ASSERT_EQ(times.tasks.size(), 2u);
    EXPECT_FALSE(times.from_schedstat);
    const double ns_per_tick = 1e9 / double(sysconf(_SC_CLK_TCK));
    for (const auto& task : times.tasks)
        EXPECT_DOUBLE_EQ(double(task.cpu_ns), (task.tid == 100 ? 5 : 14) * ns_per_tick) << task.tid;
}

TEST_F(FakeProc, AMissingProcessIsAnError) {
    TaskTimes times;
    std::string error;
    EXPECT_FALSE(ReadTaskTimes(root_.string(), kPid, times, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(FakeProc, OnlyTheFirstHolderOfANameIsTheProgramsOwn) {
    // The program's threads, each named by it (the main thread by the program's file name).
    Thread(100, "Game", 500, 1'000'000);
    Thread(103, "guest 1", 502, 2'000'000);
    Thread(104, "render", 503, 3'000'000);
    // Mesa's: started from the main thread and the render thread, and named by Mesa itself.
    Thread(110, "Game", 510, 10'000'000);
    Thread(111, "render", 511, 20'000'000);
    Thread(112, "llvmpipe-0", 511, 30'000'000);
    Thread(113, "Game:disk$0", 512, 40'000'000);
    // Same start tick as the render thread, a higher thread id: started after it.
    Thread(115, "render", 503, 50'000'000);
    const TaskTimes before = Read();
    Thread(100, "Game", 500, 1'100'000);
    Thread(103, "guest 1", 502, 2'200'000);
    Thread(104, "render", 503, 3'300'000);
    Thread(110, "Game", 510, 10'400'000);
    Thread(111, "render", 511, 20'500'000);
    Thread(112, "llvmpipe-0", 511, 30'600'000);
    Thread(113, "Game:disk$0", 512, 40'700'000);
    Thread(115, "render", 503, 50'800'000);
    const TaskTimes after = Read();

    const auto shares = SplitWindow(before, after, 0);
    EXPECT_DOUBLE_EQ(shares.own_ns, 100'000 + 200'000 + 300'000);
    EXPECT_DOUBLE_EQ(shares.driver_ns, 400'000 + 500'000 + 600'000 + 700'000 + 800'000);
    ASSERT_EQ(shares.own_by_name.size(), 3u);
    EXPECT_DOUBLE_EQ(shares.own_by_name.at("Game"), 100'000);
    EXPECT_DOUBLE_EQ(shares.own_by_name.at("guest 1"), 200'000);
    EXPECT_DOUBLE_EQ(shares.own_by_name.at("render"), 300'000);
    EXPECT_EQ(shares.started_inside, 0);
    EXPECT_EQ(shares.own_ended_inside + shares.driver_ended_inside, 0);
}

TEST_F(FakeProc, ThreadsThatStartOrEndInsideTheWindowCountWhatIsKnown) {
    Thread(100, "Game", 500, 1'000'000);
    Thread(104, "render", 503, 3'000'000);
    Thread(110, "render", 510, 10'000'000);  // Mesa's, started from the render thread
    const TaskTimes before = Read();
    // Inside the window: a thread of the program and one of Mesa's start; Mesa's above ends.
    Thread(100, "Game", 500, 1'100'000);
    Thread(104, "render", 503, 3'300'000);
    Thread(120, "clock tick", 600, 250'000);
    Thread(121, "render", 601, 900'000);
    Ended(110);
    const TaskTimes after = Read();

    // The process's clock over the window: the threads read at both ends or started inside
    // (100 + 300 + 250 + 900 thousand ns), and 2 ms of the thread that ended.
    const auto shares = SplitWindow(before, after, 1'550'000 + 2'000'000);
    EXPECT_EQ(shares.started_inside, 2);
    EXPECT_EQ(shares.own_ended_inside, 0);
    EXPECT_EQ(shares.driver_ended_inside, 1);
    EXPECT_DOUBLE_EQ(shares.own_ns, 100'000 + 300'000 + 250'000);
    EXPECT_DOUBLE_EQ(shares.own_by_name.at("clock tick"), 250'000);
    // Mesa's started thread whole, and the process clock's rest for the one that ended.
    EXPECT_DOUBLE_EQ(shares.driver_ns, 900'000 + 2'000'000);
}

TEST_F(FakeProc, TheRestGoesToTheProgramWhenOneOfItsThreadsEnded) {
    Thread(100, "Game", 500, 1'000'000);
    Thread(101, "parallel 1", 501, 5'000'000);
    Thread(110, "Game", 510, 10'000'000);
    const TaskTimes before = Read();
    Thread(100, "Game", 500, 1'100'000);
    Thread(110, "Game", 510, 10'400'000);
    Ended(101);
    const TaskTimes after = Read();
    const auto shares = SplitWindow(before, after, 100'000 + 400'000 + 3'000'000);
    EXPECT_EQ(shares.own_ended_inside, 1);
    EXPECT_DOUBLE_EQ(shares.own_ns, 100'000 + 3'000'000);
    EXPECT_DOUBLE_EQ(shares.driver_ns, 400'000);
}

}  // namespace
