// The relaunch, the orderly stop and the files a relaunch carries over: the arguments passed on,
// the re-executed program (a probe beside this test program stands in for the game), the
// failures, launch.bin and display.bin as written, and the safe replacement of a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/logx/logx.h"
#include "runtime/system/boot/boot.h"
#include "runtime/system/boot/boot_exit.h"
#include "tests/runtime/system/relaunch_doubles.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t WordAt(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.push_back(entry.path().filename().string());
    return fds;
}

// A folder of this test's own that stays the same in the child of a death test.
fs::path WorkFolder(const std::string& name) {
    const fs::path folder = fs::path(VARROW_BINARY_DIR) / "relaunch_work" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

fs::path OwnFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

class Relaunch : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        relaunch_doubles::g_instance = 0;
        relaunch_doubles::g_port = 0;
        relaunch_doubles::g_join.clear();
    }
};

TEST_F(Relaunch, PassesOnTheInstancePortAndJoinArguments) {
    struct Case {
        int instance, port;
        std::string join;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 0, "", {"/g/Game", "--relaunched"}},
        {3, 0, "", {"/g/Game", "--relaunched", "--instance", "3"}},
        {0, 4000, "", {"/g/Game", "--relaunched", "--port", "4000"}},
        {0, 0, "10.0.0.5:3074", {"/g/Game", "--relaunched", "--join", "10.0.0.5:3074"}},
        {8, 65535, "h:1",
         {"/g/Game", "--relaunched", "--instance", "8", "--port", "65535", "--join", "h:1"}},
    };
    for (const Case& c : cases) {
        relaunch_doubles::g_instance = c.instance;
        relaunch_doubles::g_port = c.port;
        relaunch_doubles::g_join = c.join;
        EXPECT_EQ(kernel::RelaunchArguments("/g/Game"), c.expected);
    }
}

// The child of the death test re-executes this test's probe; the probe records what it got.
void RelaunchIntoProbe(const fs::path& folder) {
    // Descriptors this process inherited (from the test runner and gtest) are not the
    // runtime's: they are kept from the probe, so that it sees only what the runtime opened.
    for (const std::string& fd : OpenDescriptors())
        if (std::atoi(fd.c_str()) > 2) fcntl(std::atoi(fd.c_str()), F_SETFD, FD_CLOEXEC);
    logx::Init(folder, "relaunch", false);
    std::ofstream(folder / "pid.txt") << getpid();
    // Descriptors the runtime may have open at a relaunch: a launch file just written.
    kernel::g_launch_file = (folder / "launch.bin").string();
    const uint8_t page[kernel::kLaunchPageBytes] = {1};
    kernel::WriteLaunchFile(page);
    setenv("RELAUNCH_PROBE_OUT", (folder / "probe.txt").c_str(), 1);
    kernel::Relaunch("relaunch_probe");
}

TEST_F(Relaunch, ReexecutesTheProgramBesideTheRunningOneInTheSameProcess) {
    const fs::path folder = WorkFolder("probe");
    relaunch_doubles::g_instance = 3;
    relaunch_doubles::g_port = 4000;
    relaunch_doubles::g_join = "10.0.0.5:3074";
    EXPECT_EXIT(RelaunchIntoProbe(folder), ::testing::ExitedWithCode(0), "");
    const std::string probe = ReadText(folder / "probe.txt");
    const std::string target = (OwnFolder() / "relaunch_probe").string();
    EXPECT_EQ(probe, "pid " + ReadText(folder / "pid.txt") + "\narg " + target +
                         "\narg --relaunched\narg --instance\narg 3\narg --port\narg 4000\n"
                         "arg --join\narg 10.0.0.5:3074\n")
        << "same process, the arguments passed on, and no descriptor left open";
    EXPECT_EQ(fs::file_size(folder / "launch.bin"), kernel::kLaunchPageBytes);
    EXPECT_NE(ReadText(folder / "relaunch.log").find("sockets closed"), std::string::npos);
}

TEST_F(Relaunch, WithoutInstancePortOrJoinPassesOnlyTheFlag) {
    const fs::path folder = WorkFolder("probe-plain");
    EXPECT_EXIT(RelaunchIntoProbe(folder), ::testing::ExitedWithCode(0), "");
    const std::string probe = ReadText(folder / "probe.txt");
    EXPECT_NE(probe.find("\narg " + (OwnFolder() / "relaunch_probe").string() +
                         "\narg --relaunched\n"),
              std::string::npos)
        << probe;
    EXPECT_EQ(probe.find("arg --relaunched\narg"), std::string::npos) << probe;
}

TEST_F(Relaunch, AMissingExecutableEndsTheProgramWithExitCode1) {
    const fs::path folder = WorkFolder("missing");
    EXPECT_EXIT(
        {
            logx::Init(folder, "relaunch", false);
            kernel::Relaunch("relaunch_missing");
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = ReadText(folder / "relaunch.log");
    EXPECT_NE(log.find("[3] relaunch: cannot start " + (OwnFolder() / "relaunch_missing").string() +
                       " (2)\n"),
              std::string::npos)
        << log;
}

TEST_F(Relaunch, ShutdownLogsTheExitAndEndsWithTheStatus) {
    const fs::path folder = WorkFolder("shutdown");
    EXPECT_EXIT(
        {
            logx::Init(folder, "stop", false);
            kernel::Shutdown(3);
        },
        ::testing::ExitedWithCode(3), "");
    const std::string log = ReadText(folder / "stop.log");
    ASSERT_GE(log.size(), 14u);
    EXPECT_EQ(log.substr(log.size() - 14), " [4] Exit (3)\n") << log;
}

// ---- Files ----

TEST_F(Relaunch, ReplaceFileWritesWholeFilesAndLeavesNothingBehind) {
    const fs::path folder = WorkFolder("replace");
    const std::string path = (folder / "data.bin").string();
    const std::vector<std::string> before = OpenDescriptors();

    EXPECT_EQ(kernel::ReplaceFile(path, {"first ", "version"}), 0);
    EXPECT_EQ(ReadText(path), "first version");
    EXPECT_EQ(kernel::ReplaceFile(path, {"second", "", std::string(100000, 'x')}), 0);
    EXPECT_EQ(ReadText(path), "second" + std::string(100000, 'x'));

    // A folder that does not exist, and a path that is a folder: the error, the old state kept.
    EXPECT_EQ(kernel::ReplaceFile((folder / "none" / "data.bin").string(), {"x"}), ENOENT);
    fs::create_directory(folder / "taken");
    EXPECT_EQ(kernel::ReplaceFile((folder / "taken").string(), {"x"}), EISDIR);
    EXPECT_TRUE(fs::is_directory(folder / "taken"));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "taken"})) << "no temporary file left";
    EXPECT_EQ(OpenDescriptors(), before) << "no descriptor left open";
}

TEST_F(Relaunch, LaunchFileHoldsThePageAndFailuresAreLogged) {
    const fs::path folder = WorkFolder("launch");
    ASSERT_TRUE(logx::Init(folder, "launch", false));
    std::vector<uint8_t> page(kernel::kLaunchPageBytes);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7);
    kernel::g_launch_file = (folder / "launch.bin").string();
    EXPECT_TRUE(kernel::WriteLaunchFile(page.data()));
    EXPECT_EQ(ReadText(folder / "launch.bin"), std::string(page.begin(), page.end()));

    // A data folder the guest has not written to yet is made.
    kernel::g_launch_file = (folder / "hdd" / "launch.bin").string();
    EXPECT_TRUE(kernel::WriteLaunchFile(page.data()));
    EXPECT_EQ(fs::file_size(folder / "hdd" / "launch.bin"), kernel::kLaunchPageBytes);

    // A data folder that cannot be: the failure is logged.
    std::ofstream(folder / "file") << "x";
    kernel::g_launch_file = (folder / "file" / "launch.bin").string();
    EXPECT_FALSE(kernel::WriteLaunchFile(page.data()));
    logx::Flush();
    const std::string log = ReadText(folder / "launch.log");
    EXPECT_NE(log.find("[3] relaunch: cannot write " + kernel::g_launch_file + ": "),
              std::string::npos)
        << log;
}

TEST_F(Relaunch, PersistedDisplayIsWrittenInTheDisplayFormat) {
    const fs::path folder = WorkFolder("display");
    ASSERT_TRUE(logx::Init(folder, "display", false));
    kernel::g_launch_file = (folder / "launch.bin").string();
    const std::string path = (folder / "display.bin").string();

    const std::string pixels = "\x10\x20\x30\x40\x50\x60";
    kernel::SavePersistedDisplay(0x00040001, 0x12, 0x00EF013F, pixels.data(), 6);
    std::string file = ReadText(path);
    ASSERT_EQ(file.size(), 28u + 6u);
    EXPECT_EQ(file.substr(0, 4), "DPSP");
    EXPECT_EQ(WordAt(file, 0), 0x50535044u);
    EXPECT_EQ(WordAt(file, 4), 0x00040001u);
    EXPECT_EQ(WordAt(file, 8), 0x12u);
    EXPECT_EQ(WordAt(file, 12), 0x00EF013Fu);
    EXPECT_EQ(WordAt(file, 16), 6u);
    EXPECT_EQ(WordAt(file, 20), 0u) << "not marked";
    EXPECT_EQ(WordAt(file, 24), 0u) << "no picture name";
    EXPECT_EQ(file.substr(28), pixels);

    // The mark and the picture shown now go with the next save, which replaces the file.
    kernel::MarkPersistedDisplay();
    kernel::SetShownPicture("menu\\title.xpr");
    kernel::SavePersistedDisplay(0x00050001, 0x13, 0x00EF013F, pixels.data(), 4);
    file = ReadText(path);
    ASSERT_EQ(file.size(), 28u + 4u + 14u);
    EXPECT_EQ(WordAt(file, 16), 4u);
    EXPECT_EQ(WordAt(file, 20), 1u);
    EXPECT_EQ(WordAt(file, 24), 14u);
    EXPECT_EQ(file.substr(28, 4), pixels.substr(0, 4));
    EXPECT_EQ(file.substr(32), "menu\\title.xpr");

    // Before the boot there is no data folder: nothing is written, and that is logged.
    kernel::g_launch_file.clear();
    const fs::path cwd = fs::current_path();
    fs::current_path(folder / ".." );
    kernel::SavePersistedDisplay(0, 0, 0, pixels.data(), 6);
    EXPECT_FALSE(fs::exists("display.bin"));
    fs::current_path(cwd);
    logx::Flush();
    EXPECT_NE(ReadText(folder / "display.log").find("[3] relaunch: cannot write display.bin"),
              std::string::npos);
}

TEST_F(Relaunch, HandoverEventNamesTheGame) {
    EXPECT_EQ(kernel::HandoverEvent(7), L"Local\\VarrowHandover-7");
    EXPECT_EQ(kernel::HandoverEvent(4294967295ul), L"Local\\VarrowHandover-4294967295");
}

}  // namespace
