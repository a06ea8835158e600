// The log: its file, its lines, appending after a relaunch, and many writers at once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logx/logx.h"

namespace {

namespace fs = std::filesystem;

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
    // before the last line, and the lines they write after it are dropped.
    ASSERT_TRUE(logx::Init(folder_, "game", false));
    std::atomic<bool> stop{false};
    std::atomic<int> written_after{0};
    std::atomic<bool> closed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                const bool after = closed.load();
                logx::Write(1, "thread %d line %d", t, i);
                if (after) written_after.fetch_add(1);
                if (t == 0) logx::WriteRaw("raw\n", 4);
            }
        });
    while (fs::file_size(folder_ / "game.log") < 20000) std::this_thread::yield();
    logx::WriteLast(4, "Exit (%d)", 0);
    closed.store(true);
    while (written_after.load() < 400) std::this_thread::yield();
    stop.store(true);
    for (auto& th : threads) th.join();

    const auto lines = Lines(folder_ / "game.log");
    ASSERT_GT(lines.size(), 100u);
    const std::regex last(R"(^\d\d:\d\d:\d\d\.\d\d\d \[4\] Exit \(0\)$)");
    EXPECT_TRUE(std::regex_match(lines.back(), last)) << lines.back();
    const std::regex thread_line(R"(^\d\d:\d\d:\d\d\.\d\d\d \[1\] thread \d line \d+$|^raw$)");
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(std::regex_match(lines[i], thread_line)) << i << ": " << lines[i];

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

}  // namespace
