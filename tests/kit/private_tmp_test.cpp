// The fuzzers' private folder (private_tmp.h, private_qt_dir.h), through a probe that makes it as
// a fuzzer does: Qt's temporary path resolves to the folder itself, never to "/", and a Qt
// scratch folder lands inside it on its own file system; ended normally or killed with signal 9,
// the probe leaves nothing anywhere. With unshare refused (a seccomp filter in the probe), the
// named folder in /dev/shm is taken and is gone after either end too. Run as root, the cases run
// again as the user nobody.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/kit/child_signal.h"

namespace {

constexpr uid_t kNobody = 65534;

struct Probe {
    pid_t pid = -1;
    int input = -1;                          // the probe's standard input
    std::string text;                        // all it wrote until "ready" or its end
    std::map<std::string, std::string> said; // its "name value" lines
};

// Starts the probe in mode, as user (0: as this process), and reads until it is ready or ended.
Probe Start(const std::string& mode, uid_t user) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    Probe probe;
    probe.pid = fork();
    if (probe.pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                          setresuid(user, user, user) != 0)) {
            std::printf("cannot become user %u\n", unsigned(user));
            _exit(126);
        }
        execl(PRIVATE_TMP_PROBE, PRIVATE_TMP_PROBE, mode.c_str(), nullptr);
        std::printf("cannot run the probe: %s\n", std::strerror(errno));
        _exit(126);
    }
    close(in[0]);
    close(out[1]);
    probe.input = in[1];
    char buffer[4096];
    while (probe.text.find("\nready\n") == std::string::npos) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        probe.text.append(buffer, size_t(got));
    }
    close(out[0]);
    std::istringstream lines(probe.text);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) probe.said[line.substr(0, space)] = line.substr(space + 1);
    }
    return probe;
}

// Ends the probe normally (a line on its input) or with signal 9; its exit status.
int End(Probe& probe, bool kill) {
    if (kill) {
        EXPECT_EQ(child_signal::Send(probe.pid, SIGKILL), "");
    } else {
        EXPECT_EQ(write(probe.input, "end\n", 4), 4);
    }
    close(probe.input);
    int status = 0;
    EXPECT_EQ(waitpid(probe.pid, &status, 0), probe.pid);
    return status;
}

std::set<std::string> Names(const char* folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// Waits until path is gone (the watcher removes a named folder once the probe has ended, in a
// process of its own); false when it is still there after a bound no loaded machine reaches.
bool GoneInTime(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Runs the four cases (private or refused unshare; normal end or kill) as user; sets *private_ran
// when the private mount was made.
void RunCases(uid_t user, bool* private_ran) {
    struct Case {
        const char* mode;
        bool kill;
    } cases[] = {{"plain", false}, {"plain", true}, {"no-unshare", false}, {"no-unshare", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.kill ? ", killed" : ", ended normally") +
                     (user ? ", as nobody" : ""));
        const std::set<std::string> root_before = Names("/"), mnt_before = Names("/mnt");
        Probe probe = Start(c.mode, user);
        ASSERT_GT(probe.pid, 0);
        if (probe.text.find("cannot run the probe") != std::string::npos) {
            End(probe, true);
            GTEST_SKIP() << "the probe cannot be run as this user here: " << probe.text;
        }
        ASSERT_NE(probe.text.find("\nready\n"), std::string::npos) << probe.text;
        const std::string folder = probe.said["folder"], made = probe.said["made"];
        const bool named = probe.text.find("probe: no private tmpfs") != std::string::npos;
        // Qt's temporary path is the folder itself; the scratch folder is inside it, on the
        // folder's own file system, never the root directory's.
        EXPECT_NE(folder, "/");
        EXPECT_EQ(probe.said["temp"], folder) << probe.text;
        EXPECT_TRUE(StartsWith(made, folder + "/qt_probe-")) << probe.text;
        EXPECT_EQ(probe.said["on_root_device"], "0") << probe.text;
        if (std::string(c.mode) == "no-unshare") {
            // The refusal landed: the named folder was taken.
            EXPECT_NE(probe.text.find("probe: no private tmpfs (unshare: Operation not permitted)"),
                      std::string::npos) << probe.text;
            EXPECT_TRUE(StartsWith(folder, "/dev/shm/varrow_fuzz_probe_" + std::to_string(probe.pid) + "_"))
                << probe.text;
            EXPECT_TRUE(Exists(made)) << "the named folder is seen from outside";
        } else if (!named) {
            *private_ran = true;
            EXPECT_EQ(folder, "/mnt") << probe.text;
            // The mount is the probe's alone: from here /mnt is what it was.
            EXPECT_FALSE(Exists(made));
        }
        const int status = End(probe, c.kill);
        if (c.kill) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << probe.text;
        }
        // Nothing left: not the named folder, nothing new in / or /mnt.
        if (named) {
            EXPECT_TRUE(GoneInTime(folder)) << folder << " outlived the probe";
        }
        EXPECT_FALSE(Exists(made)) << made;
        for (const std::string& name : Names("/"))
            EXPECT_TRUE(root_before.count(name) || !StartsWith(name, "qt_")) << "/" << name;
        for (const std::string& name : Names("/mnt"))
            EXPECT_TRUE(mnt_before.count(name)) << "/mnt/" << name;
    }
}

TEST(PrivateTmp, QtsTemporaryFolderLandsInsideAndNothingOutlivesTheProcess) {
    bool private_ran = false;
    RunCases(0, &private_ran);
    if (!private_ran && !HasFailure()) GTEST_SKIP() << "no user namespace can be made here: only the named folder ran";
}

TEST(PrivateTmp, TheSameAsAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: the cases above ran as a user who is not";
    bool private_ran = false;
    RunCases(kNobody, &private_ran);
    if (!private_ran && !HasFailure()) GTEST_SKIP() << "nobody can make no user namespace here: only the named folder ran";
}

}  // namespace
