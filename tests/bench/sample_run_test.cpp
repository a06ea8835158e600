// The frame benchmark pauses the game program between its turns: a paused program must still end
// through its own SIGTERM handler when the benchmark stops it, and stamps it wrote before the
// pause must not be read as frames after the resume. It draws on the X display it is given.
#include "bench/sample_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

uint64_t NowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

class SampleRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sample-run-test-" + std::to_string(getpid()));
        fs::create_directories(folder_ / "assets");
        setup_.game = STAMPING_PROGRAM;
        setup_.assets = (folder_ / "assets").string();
        setup_.layer_folder = folder_.string();
        setup_.layer_name = "none";
        setup_.width = 64;
        setup_.height = 64;
        setup_.show = {{"STAMPING_ENDED", ended_file().string()}};
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path ended_file() const { return folder_ / "ended.txt"; }

    fs::path folder_;
    bench_frames::SampleSetup setup_;
};

TEST_F(SampleRunTest, APausedProgramEndsThroughItsOwnHandler) {
    bench_frames::SampleRun run;
    ASSERT_TRUE(run.Start(setup_)) << run.error();
    uint64_t stamp = 0;
    ASSERT_TRUE(run.Next(stamp)) << run.error();  // its handler is in place once it stamps
    ASSERT_TRUE(run.Pause()) << run.error();
    run.Stop();
    std::ifstream ended(ended_file());
    std::stringstream text;
    text << ended.rdbuf();
    EXPECT_EQ(text.str(), "ended") << "the program did not end through its SIGTERM handler";
}

TEST_F(SampleRunTest, StampsWrittenBeforeThePauseAreNotReadAfterTheResume) {
    bench_frames::SampleRun run;
    ASSERT_TRUE(run.Start(setup_)) << run.error();
    uint64_t stamp = 0;
    ASSERT_TRUE(run.Next(stamp)) << run.error();
    // Some fifty stamps pile up unread in the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(run.Pause()) << run.error();
    const uint64_t resumed = NowNs();
    run.Resume();
    // At most one stamp may be older than the resume: the one whose time was taken just before
    // the stop and written just after the resume.
    int older = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(run.Next(stamp)) << run.error();
        older += stamp < resumed;
    }
    EXPECT_LE(older, 1);
    run.Stop();
}

TEST_F(SampleRunTest, RunPresentsStopsTheProgramRightAfterTheLastOfThem) {
    setup_.first_stop = 2;
    bench_frames::SampleRun run;
    ASSERT_TRUE(run.Start(setup_)) << run.error();
    ASSERT_TRUE(run.WaitForFirstStop()) << run.error();
    std::vector<uint64_t> stamps;
    ASSERT_TRUE(run.RunPresents(5, stamps)) << run.error();
    EXPECT_EQ(stamps.size(), 5u);
    // A running program would stamp some fifty times meanwhile; a stopped one not once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t resumed = NowNs();
    ASSERT_TRUE(run.RunPresents(3, stamps)) << run.error();
    ASSERT_EQ(stamps.size(), 3u);
    for (uint64_t s : stamps) EXPECT_GE(s, resumed);
    // Its threads can be read while it is stopped.
    bench_frames::TaskTimes threads;
    ASSERT_TRUE(run.ThreadTimes(threads)) << run.error();
    EXPECT_FALSE(threads.tasks.empty());
    run.Stop();
}

// The program's home and XDG folders are made before it starts: it writes its shader cache and
// settings there and does not make them itself.
TEST_F(SampleRunTest, TheProgramsFoldersExistWhenItStarts) {
    const fs::path folders_file = folder_ / "folders.txt";
    setup_.show.push_back({"STAMPING_FOLDERS", folders_file.string()});
    bench_frames::SampleRun run;
    ASSERT_TRUE(run.Start(setup_)) << run.error();
    uint64_t stamp = 0;
    ASSERT_TRUE(run.Next(stamp)) << run.error();  // it wrote the file before stamping
    run.Stop();
    std::ifstream seen(folders_file);
    std::stringstream text;
    text << seen.rdbuf();
    EXPECT_EQ(text.str(), "HOME True\nXDG_CONFIG_HOME True\nXDG_DATA_HOME True\n"
                          "XDG_STATE_HOME True\nXDG_CACHE_HOME True\n");
}

// The program draws on the display its setup names (the frame benchmark gives it an X server of
// its own), and on this process's own when the setup names none.
struct DisplayCase {
    const char* name;
    const char* ours;   // this process's DISPLAY
    const char* given;  // the setup's display
    const char* seen;   // the DISPLAY the program starts with
};

void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

class SampleRunDisplay : public SampleRunTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(SampleRunDisplay, TheProgramDrawsOnTheDisplayItIsGiven) {
    const DisplayCase& c = GetParam();
    const char* before = std::getenv("DISPLAY");
    const std::string kept = before != nullptr ? before : "";
    setenv("DISPLAY", c.ours, 1);
    const fs::path seen_file = folder_ / "display.txt";
    setup_.show.push_back({"STAMPING_DISPLAY", seen_file.string()});
    setup_.display = c.given;
    bench_frames::SampleRun run;
    const bool started = run.Start(setup_);
    if (before != nullptr)
        setenv("DISPLAY", kept.c_str(), 1);
    else
        unsetenv("DISPLAY");
    ASSERT_TRUE(started) << run.error();
    uint64_t stamp = 0;
    ASSERT_TRUE(run.Next(stamp)) << run.error();  // it wrote its DISPLAY before stamping
    run.Stop();
    std::ifstream seen(seen_file);
    std::stringstream text;
    text << seen.rdbuf();
    EXPECT_EQ(text.str(), c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRunDisplay,
    ::testing::Values(DisplayCase{"Given", ":5", ":77", ":77"},
                      DisplayCase{"NoneGiven", ":5", "", ":5"}),
    [](const ::testing::TestParamInfo<DisplayCase>& test) { return std::string(test.param.name); });

}  // namespace
