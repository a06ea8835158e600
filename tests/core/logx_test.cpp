// The log: its file, its lines, appending after a relaunch, many writers at once, and an exit
// line that waits only for the writers already inside a write and never for a full pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logx/logx.h"
#include "core/logx/write_gate.h"
#include "tests/core/kit/held_page.h"
#include "tests/core/kit/log_writers.h"

namespace {

namespace fs = std::filesystem;

// How long the exit line waits for a writer inside a write to a regular file before it leaves
// it behind (a storage that hangs): only a writer held inside that long may follow it.
constexpr auto kDrainBound = std::chrono::seconds(2);

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("logx_test_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                  "logs";
        fs::remove_all(folder_.parent_path());
    }
    void TearDown() override { fs::remove_all(folder_.parent_path()); }
    fs::path folder_;
};

TEST_F(Log, InitCreatesTheFolderAndLinesCarryLevelAndText) {
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    EXPECT_EQ(logx::Path(), (folder_ / "game.log").string());
    logx::Write(3, "boot: %s: %s", "default.xbe", "not an XBE");
    logx::Write(1, "count %d, hex %08X", 42, 0xBEEFu);
    logx::Flush();
    const auto lines = Lines(folder_ / "game.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d \[(\d)\] (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamp)) << lines[0];
    EXPECT_EQ(m[1], "3");
    EXPECT_EQ(m[2], "boot: default.xbe: not an XBE");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamp)) << lines[1];
    EXPECT_EQ(m[2], "count 42, hex 0000BEEF");
}

TEST_F(Log, RelaunchAppendsAndAFreshStartEmptiesTheLog) {
    ASSERT_TRUE(logx::Init(folder_, "game-2", false));
    logx::Write(4, "first run");
    ASSERT_TRUE(logx::Init(folder_, "game-2", true));
    logx::Write(4, "Relaunched: %s", "default.xbe");
    auto lines = Lines(folder_ / "game-2.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first run"), std::string::npos);
    EXPECT_NE(lines[1].find("Relaunched: default.xbe"), std::string::npos);
    ASSERT_TRUE(logx::Init(folder_, "game-2", false));
    logx::Write(4, "new run");
    lines = Lines(folder_ / "game-2.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("new run"), std::string::npos);
}

TEST_F(Log, LongLinesAndRawTextGoOutWhole) {
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    const std::string big(5000, 'q');
    logx::Write(2, "big %s end", big.c_str());
    const char raw[] = "crash: raw text\n";
    logx::WriteRaw(raw, sizeof raw - 1);
    const auto lines = Lines(folder_ / "game.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("big " + big + " end"), std::string::npos);
    EXPECT_EQ(lines[1], "crash: raw text");
}

TEST_F(Log, ManyThreadsNeverInterleaveLines) {
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                logx::Write(1 + i % 4, "thread %d line %d %s", t, i, "abcdefghijklmnopqrstuvwxyz");
        });
    for (auto& th : threads) th.join();
    const auto lines = Lines(folder_ / "game.log");
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    const std::regex line(R"(^\d\d:\d\d:\d\d\.\d\d\d \[[1-4]\] thread \d line \d+ abcdefghijklmnopqrstuvwxyz$)");
    for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(Log, NothingComesAfterTheLastLine) {
    // Threads that keep logging while the program ends: their lines in flight go out whole
    // before the last line, and the lines they write after it are dropped. Judged whatever the
    // exit took: only a writer the drain left behind after its whole bound may follow it.
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    {
        log_kit::Writers writers(4, true, kDrainBound);
        while (fs::file_size(folder_ / "game.log") < 20000) std::this_thread::yield();
        writers.SlowDown();
        const log_kit::Exit exit = log_kit::WriteExitLine(0);
        // Rounds begun after the last line: every one of their lines is dropped.
        const int64_t returned = writers.Returned();
        while (writers.Returned() < returned + 400) std::this_thread::yield();
        writers.Stop();
        const auto lines = Lines(folder_ / "game.log");
        ASSERT_GT(lines.size(), 100u);
        EXPECT_TRUE(log_kit::EndsWithTheExitLine(lines, 0, exit, writers.LongCalls(), kDrainBound));
    }

    // A log opened again takes lines once more.
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    logx::Write(2, "next run");
    EXPECT_EQ(Lines(folder_ / "game.log").size(), 1u);
}

TEST_F(Log, AFolderThatCannotBeMadeFails) {
    const fs::path blocker = folder_.parent_path() / "file";
    fs::create_directories(folder_.parent_path());
    std::ofstream(blocker) << "x";
    EXPECT_FALSE(logx::Init(blocker / "logs", "game", false));
}

TEST_F(Log, ARawLineThatFailsLeavesErrnoAsTheInterruptedCodeHadIt) {
    // A signal handler's line must not change errno under the code it interrupted, even when
    // the write fails: here the log is /dev/full, which refuses every write with ENOSPC.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "skipped: no writable /dev/full";
    fs::create_directories(folder_);
    fs::create_symlink("/dev/full", folder_ / "game.log");
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    // The fault lands: the log's file is the device, and the device refuses a write.
    ASSERT_EQ(fs::canonical(logx::Path()), fs::path("/dev/full"));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    errno = 0;
    EXPECT_EQ(::write(full, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);

    constexpr int kInterrupted = EDOM;
    errno = kInterrupted;
    logx::WriteRaw("crash: a line\n", 14);
    EXPECT_EQ(errno, kInterrupted);
}

// ---- The gate the lines pass

TEST(LogGate, RefusedWritersNeverTouchTheCountAndTheCloseHoldsOnlyTheWritersInside) {
    // Two writers inside their write when the log closes; eight threads keep trying to write
    // after it. The count may only fall from the close on: a refused writer that counted itself
    // in and out again would show as a count above the writers still inside.
    logx::WriteGate gate;
    ASSERT_TRUE(gate.Enter());
    ASSERT_TRUE(gate.Enter());
    EXPECT_EQ(gate.Close(), 2u);

    std::atomic<bool> stop{false};
    std::atomic<long> refused{0}, admitted{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (gate.Enter()) {
                    admitted.fetch_add(1);
                    gate.Leave();
                } else {
                    refused.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    uint32_t highest_above = 0;
    long samples = 0;
    // Watches the count while the refused writers make `attempts` more tries.
    const auto watch = [&](uint32_t inside, long attempts) {
        const long until = refused.load() + attempts;
        while (refused.load(std::memory_order_relaxed) < until) {
            const uint32_t seen = gate.Inside();
            ++samples;
            if (seen > inside) highest_above = std::max(highest_above, seen - inside);
        }
    };
    watch(2, 300000);
    gate.Leave();
    watch(1, 300000);
    gate.Leave();
    watch(0, 300000);
    stop.store(true);
    for (auto& w : writers) w.join();

    EXPECT_EQ(admitted.load(), 0);
    EXPECT_GE(refused.load(), 900000);
    EXPECT_EQ(highest_above, 0u) << "refused writers showed in the count, over " << samples
                                 << " samples";
    EXPECT_EQ(gate.Inside(), 0u);
    // Opened again, it takes writers again.
    gate.Open();
    EXPECT_TRUE(gate.Enter());
    EXPECT_EQ(gate.Inside(), 1u);
    gate.Leave();
}

// ---- The exit line and the writers still inside

TEST_F(Log, TheLastLineWaitsForAWriterInsideItsWrite) {
    // A writer is held inside its write(2) (the bytes it writes are a page the kernel has to
    // fetch from this test) while the exit line is written and other threads keep logging.
    // The held write goes to a file of its own: a write to a regular file holds the file's lock
    // while it fetches its bytes, so an exit line written to the same file would queue behind it
    // in the kernel whether or not the close waited. After the writer is inside, the log moves
    // to a second file, which the exit line and the other threads write to.
    HeldPage page;
    if (!page.Error().empty())
        GTEST_SKIP() << "skipped: no userfaultfd here (" << page.Error() << ")";
    ASSERT_TRUE(logx::Init(folder_, "held", false));
    const std::string held_line = "held line\n";
    std::thread held([&] { logx::WriteRaw(page.Data(), held_line.size()); });
    ASSERT_TRUE(page.WaitForReader(30000)) << "the writer never got inside its write";
    ASSERT_TRUE(logx::Init(folder_, "game", false));

    std::atomic<bool> last_done{false};
    log_kit::Exit exit;
    const auto last_start = std::chrono::steady_clock::now();
    std::thread last([&] {
        exit = log_kit::WriteExitLine(5);
        last_done.store(true);
    });
    log_kit::Writers others(8, false, kDrainBound);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The drain gives up on a writer on a regular file only after 2 s (a storage that hangs);
    // before that the exit line must still be waiting for the held one. Read in this order, a
    // time under the bound proves the drain had not given up when the flag was read.
    const bool done_while_held = last_done.load();
    if (std::chrono::steady_clock::now() - last_start < kDrainBound)
        EXPECT_FALSE(done_while_held) << "the exit line did not wait for the writer inside";

    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(page.Fill(held_line));
    held.join();
    last.join();
    const double after_release_ms = MillisecondsSince(released);
    others.Stop();
    printf("exit line: out %.3f ms after the held writer was let go\n", after_release_ms);
    RecordProperty("after_release_ms", std::to_string(after_release_ms));

    EXPECT_EQ(Lines(folder_ / "held.log"), std::vector<std::string>{"held line"});
    EXPECT_TRUE(log_kit::EndsWithTheExitLine(Lines(folder_ / "game.log"), 5, exit, others.LongCalls(),
                                             kDrainBound));
}

TEST_F(Log, ExitsWhileEightThreadsLogEndWithTheExitLine) {
    // The program ends again and again while eight threads log in a loop: each time the log ends
    // with the exit line and holds only whole lines. From the exit on the writers slow down and
    // between exits they rest, so a round costs little more than the lines written before it
    // ends, at any load. The time each exit took is printed.
    constexpr int kExits = 200;
    log_kit::Writers writers(8, false, kDrainBound, log_kit::Writers::kPaused);
    double total_ms = 0, longest_ms = 0;
    for (int exit = 0; exit < kExits; ++exit) {
        ASSERT_TRUE(logx::Init(folder_, "game", false));
        const int64_t before = writers.Returned();
        writers.Resume();
        // All eight under way, so some are inside a write when the log closes.
        while (writers.Returned() < before + 64) std::this_thread::yield();
        writers.SlowDown();
        const log_kit::Exit timed = log_kit::WriteExitLine(exit);
        writers.Pause();
        total_ms += timed.Milliseconds();
        longest_ms = std::max(longest_ms, timed.Milliseconds());
        ASSERT_TRUE(log_kit::EndsWithTheExitLine(Lines(folder_ / "game.log"), exit, timed,
                                                 writers.LongCalls(), kDrainBound))
            << "exit " << exit;
    }
    writers.Stop();
    printf("exit with 8 threads logging: mean %.3f ms, longest %.3f ms over %d exits, %.0f lines "
           "each\n",
           total_ms / kExits, longest_ms, kExits, double(writers.Returned()) / kExits);
    RecordProperty("exit_mean_ms", std::to_string(total_ms / kExits));
    RecordProperty("exit_longest_ms", std::to_string(longest_ms));
}

// ---- The exit line on a full pipe nobody reads

// How a child process finds its standard error.
enum class PipeState { kFull, kFullWithAWriterStuckInIt, kRoom, kRoomForALongLine };

// The system call thread `tid` of this process is in: -1 when it cannot be read, and for one
// that is not in a system call (the file then starts with "running").
long SystemCallOf(pid_t tid) {
    FILE* file = fopen(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), "r");
    if (file == nullptr) return -1;
    long number = -1;
    if (fscanf(file, "%ld", &number) != 1) number = -1;
    fclose(file);
    return number;
}

bool InsideWrite(pid_t tid) { return SystemCallOf(tid) == SYS_write; }

// Runs in a child process: standard error becomes a pipe in `state` that nobody reads, and the
// log (never opened in this process, so it writes to standard error) takes its last line. What
// the child finds goes to the original standard error; it ends with 0 when all is as it should.
[[noreturn]] void ExitOnAPipe(PipeState state) {
    alarm(20);  // a last line that blocks ends the child by SIGALRM rather than hanging the test
    const int report = dup(STDERR_FILENO);
    const auto fail = [&](const std::string& why) {
        const std::string text = "child: " + why + "\n";
        [[maybe_unused]] ssize_t n = write(report, text.data(), text.size());
        _exit(1);
    };
    int ends[2];
    if (pipe(ends) != 0) fail("no pipe");
    size_t filled = 0;
    if (state == PipeState::kFull || state == PipeState::kFullWithAWriterStuckInIt) {
        // The pipe is this test's own: non-blocking only while it is filled, big pieces first
        // and then single bytes, so not even a short line fits.
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'f');
        for (size_t piece : {size_t(4096), size_t(1)})
            for (ssize_t n; (n = write(ends[1], block.data(), piece)) > 0;) filled += size_t(n);
        fcntl(ends[1], F_SETFL, 0);
        if (filled == 0) fail("the pipe took nothing");
    }
    if (dup2(ends[1], STDERR_FILENO) < 0) fail("no dup2");

    if (state == PipeState::kFullWithAWriterStuckInIt) {
        std::atomic<pid_t> tid{0};
        std::thread([&] {
            tid.store(pid_t(syscall(SYS_gettid)));
            logx::Write(2, "a line the full pipe never takes");
        }).detach();
        while (tid.load() == 0 || !InsideWrite(tid.load()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string long_text(6000, 'x');
    const auto start = std::chrono::steady_clock::now();
    if (state == PipeState::kRoomForALongLine)
        logx::WriteLast(4, "Exit (%d) %s", 3, long_text.c_str());
    else
        logx::WriteLast(4, "Exit (%d)", 3);
    const double ms = MillisecondsSince(start);

    int queued = -1;
    ioctl(ends[0], FIONREAD, &queued);
    if (state == PipeState::kRoom || state == PipeState::kRoomForALongLine) {
        std::string text(size_t(std::max(queued, 0)), '\0');
        if (read(ends[0], text.data(), text.size()) != ssize_t(text.size())) fail("short read");
        const std::string tail =
            state == PipeState::kRoom ? "] Exit (3)\n" : "] Exit (3) " + long_text + "\n";
        const bool ends_with_tail =
            text.size() >= tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        if (!ends_with_tail || std::count(text.begin(), text.end(), '\n') != 1)
            fail("the pipe holds '" + text.substr(0, 80) + "', not the one exit line");
    } else if (size_t(queued) != filled) {
        fail("the full pipe changed from " + std::to_string(filled) + " to " +
             std::to_string(queued) + " bytes");
    }
    const std::string done = "child: the last line returned after " + std::to_string(ms) + " ms\n";
    [[maybe_unused]] ssize_t n = write(report, done.data(), done.size());
    _exit(0);
}

TEST(LogExitOnAPipe, TheLastLineNeverWaitsOnAFullPipeAndStillGoesOutOnOneWithRoom) {
    // The stuck writer is found by the system call it is in; this thread, reading the file, is
    // in read(2) itself.
    if (SystemCallOf(pid_t(syscall(SYS_gettid))) != SYS_read)
        GTEST_SKIP() << "skipped: /proc/self/task/*/syscall cannot be read here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        PipeState state;
    } cases[] = {
        {"full", PipeState::kFull},
        {"full, with a writer stuck in a write to it", PipeState::kFullWithAWriterStuckInIt},
        {"with room", PipeState::kRoom},
        {"with room for a line longer than PIPE_BUF", PipeState::kRoomForALongLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(ExitOnAPipe(c.state), ::testing::ExitedWithCode(0), "the last line returned");
    }
}

}  // namespace
