#include "bench/sample_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace bench_frames {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int kQuietSeconds = 120;  // a guard against a hung program, not a measure

// The program while it is paused, for the signal handler that must not leave it stopped.
std::atomic<pid_t> g_paused{-1};

void EndPausedAndRaise(int signal) {
    const pid_t paused = g_paused.exchange(-1);
    if (paused > 0) {
        kill(paused, SIGCONT);
        kill(paused, SIGTERM);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void SampleRun::EndPausedOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(signal, EndPausedAndRaise);
}

bool SampleRun::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool SampleRun::Start(const SampleSetup& setup) {
    char pattern[] = "/tmp/sample-frames-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail("no temporary folder");
    folder_ = pattern;
    const fs::path folder(folder_);
    std::error_code error;
    fs::copy_file(setup.game, folder / "Game", error);
    if (!error) fs::copy(setup.assets, folder / "assets", fs::copy_options::recursive, error);
    if (error) return Fail("cannot copy the game: " + error.message());
    std::ofstream(folder / "portable.txt").close();
    // Windowed at the reference's size; no wait for the display and the highest frame rate the
    // pacer offers, so that the frame takes what drawing it takes.
    std::ofstream(folder / "settings.toml")
        << "display_mode = \"windowed\"\nwidth = " << setup.width << "\nheight = " << setup.height
        << "\nvsync = false\nframe_rate = 240\n";

    const std::string pipe = (folder / "present.clock").string();
    if (mkfifo(pipe.c_str(), 0600) != 0) return Fail("mkfifo failed");
    clock_ = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    keeper_ = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (clock_ < 0 || keeper_ < 0) return Fail("cannot open the clock pipe");

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) env[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    const std::string home = (folder / "home").string();
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = home + "/config";
    env["XDG_DATA_HOME"] = home + "/data";
    env["XDG_STATE_HOME"] = home + "/state";
    env["XDG_CACHE_HOME"] = home + "/cache";
    env["SDL_VIDEO_DRIVER"] = "x11";
    if (!setup.display.empty()) env["DISPLAY"] = setup.display;
    env["SDL_AUDIO_DRIVER"] = "dummy";
    env["VK_ICD_FILENAMES"] = kLavapipe;
    env["VK_LAYER_PATH"] = setup.layer_folder;
    env["VK_INSTANCE_LAYERS"] = setup.layer_name;
    env["VARROW_PRESENT_CLOCK"] = pipe;
    env.erase("XBE_VULKAN_DEBUG");
    env.erase("XBE_PERF");
    for (const auto& [name, value] : setup.show) env[name] = value;
    std::vector<std::string> lines;
    for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& line : lines) envp.push_back(line.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (folder / "output.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = (folder / "Game").string();
    char* argv[] = {program.data(), nullptr};
    const std::string previous = fs::current_path(error).string();
    fs::current_path(folder, error);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data());
    fs::current_path(previous, error);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return Fail("cannot start the game program");
    }
    return true;
}

bool SampleRun::Next(uint64_t& ns) {
    uint8_t bytes[sizeof ns];
    size_t have = 0;
    int quiet = 0;
    while (have < sizeof bytes) {
        pollfd p{clock_, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            const ssize_t n = read(clock_, bytes + have, sizeof bytes - have);
            if (n > 0) have += size_t(n);
            continue;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return Fail("the game program ended; see " + folder_ + "/output.txt");
        }
        if (++quiet >= kQuietSeconds) return Fail("the game program presents nothing");
    }
    std::memcpy(&ns, bytes, sizeof ns);
    return true;
}

bool SampleRun::Pause() {
    if (pid_ <= 0) return Fail("the game program is not running");
    g_paused = pid_;
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
        g_paused = -1;
        pid_ = -1;
        return Fail("the game program ended; see " + folder_ + "/output.txt");
    }
    return Drain();
}

void SampleRun::Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    g_paused = -1;
}

bool SampleRun::CpuSeconds(double& seconds) {
    clockid_t clock;
    struct timespec used {};
    if (pid_ <= 0) return Fail("the game program is not running");
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return Fail("the game program's CPU clock cannot be read");
    seconds = double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
    return true;
}

bool SampleRun::Drain() {
    // The writer is stopped and writes whole stamps, so the pipe holds whole stamps only.
    uint8_t bytes[4096];
    size_t total = 0;
    for (ssize_t n; (n = read(clock_, bytes, sizeof bytes)) > 0;) total += size_t(n);
    return total % sizeof(uint64_t) == 0 || Fail("a stamp came in pieces");
}

void SampleRun::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        g_paused = -1;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (clock_ >= 0) close(clock_);
    if (keeper_ >= 0) close(keeper_);
    clock_ = keeper_ = -1;
    // A failed run keeps its folder for a look at its output and log.
    if (!folder_.empty() && error_.empty()) {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    folder_.clear();
}

}  // namespace bench_frames
