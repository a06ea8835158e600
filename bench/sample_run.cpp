#include "bench/sample_run.h"

#include "bench/present_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <errno.h>
#include <sys/mman.h>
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

#include "tests/kit/child_signal.h"

extern char** environ;

namespace bench_frames {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int kQuietSeconds = 120;  // a guard against a hung program, not a measure

// The program while it is paused, for the signal handler that must not leave it stopped.
std::atomic<pid_t> g_paused{-1};
// Its words shared with the present clock layer, for the same handler: a presenting thread left
// held would keep the program from ending.
std::atomic<present_hold::Words*> g_hold{nullptr};

void EndPausedAndRaise(int signal) {
    if (present_hold::Words* hold = g_hold.exchange(nullptr)) present_hold::Release(*hold, 0);
    const pid_t paused = g_paused.exchange(-1);
    if (paused > 0) {
        child_signal::SendOrSayWhyNot(paused, SIGCONT);
        child_signal::SendOrSayWhyNot(paused, SIGTERM);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// How a program that waitpid reported ended: its exit status or the signal that ended it.
std::string EndedHow(pid_t changed, int status) {
    if (changed < 0) return std::string("waitpid failed: ") + std::strerror(errno);
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

void SampleRun::EndPausedOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(signal, EndPausedAndRaise);
}

bool SampleRun::Ended(pid_t changed, int status) {
    g_paused = -1;
    pid_ = -1;
    return Fail("the game program ended (" + EndedHow(changed, status) + "); see " + folder_ +
                "/output.txt");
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
    const std::string stop = (folder / "present.stop").string();
    const int stop_fd = open(stop.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (stop_fd < 0 || ftruncate(stop_fd, sizeof(present_hold::Words)) != 0) {
        if (stop_fd >= 0) close(stop_fd);
        return Fail("cannot make the present stop file");
    }
    void* mapped = mmap(nullptr, sizeof(present_hold::Words), PROT_READ | PROT_WRITE, MAP_SHARED,
                        stop_fd, 0);
    close(stop_fd);
    if (mapped == MAP_FAILED) return Fail("cannot map the present stop file");
    hold_ = static_cast<present_hold::Words*>(mapped);
    *hold_ = present_hold::Words{};
    hold_->stop_at = uint64_t(setup.first_stop);
    g_hold = hold_;

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) env[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    // The program's home and its XDG folders, made here: the program writes its shader cache
    // and settings there and does not make the folders it is pointed at.
    const std::string home = (folder / "home").string();
    for (const char* sub : {"config", "data", "state", "cache"}) {
        fs::create_directories(folder / "home" / sub, error);
        if (error) return Fail("cannot make " + home + "/" + sub + ": " + error.message());
    }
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
    env["VARROW_PRESENT_STOP"] = stop;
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
    // In a process group of its own: the kernel sends SIGHUP to a stopped program whose group
    // loses its last parent outside it in the session, as this process's group does when the
    // shell that started it in the background exits; this process stays its parent outside.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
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
        if (const pid_t changed = waitpid(pid_, &status, WNOHANG); changed != 0)
            return Ended(changed, status);
        if (++quiet >= kQuietSeconds) return Fail("the game program presents nothing");
    }
    std::memcpy(&ns, bytes, sizeof ns);
    return true;
}

bool SampleRun::Pause() {
    if (pid_ <= 0) return Fail("the game program is not running");
    g_paused = pid_;
    if (const std::string why = child_signal::Send(pid_, SIGSTOP); !why.empty()) return Fail(why);
    int status = 0;
    if (const pid_t changed = waitpid(pid_, &status, WUNTRACED);
        changed != pid_ || !WIFSTOPPED(status))
        return Ended(changed, status);
    return Drain();
}

void SampleRun::Resume() {
    if (pid_ > 0) child_signal::SendOrTell(pid_, SIGCONT);
    g_paused = -1;
}

bool SampleRun::RunPresents(int presents, std::vector<uint64_t>& stamps) {
    if (pid_ <= 0 || hold_ == nullptr) return Fail("the game program is not running");
    stamps.clear();
    if (presents <= 0) return true;  // it stays stopped
    // The program is stopped and its presenting thread held: the count holds still. The thread
    // is released to the new stop before the program goes on.
    const uint64_t from = present_hold::Load(hold_->presents);
    present_hold::Release(*hold_, from + uint64_t(presents));
    g_paused = pid_;
    if (const std::string why = child_signal::Send(pid_, SIGCONT); !why.empty()) return Fail(why);
    if (!WaitHeld()) return false;
    uint8_t bytes[4096];
    std::vector<uint8_t> all;
    for (ssize_t n; (n = read(clock_, bytes, sizeof bytes)) > 0;) all.insert(all.end(), bytes, bytes + n);
    if (all.size() % sizeof(uint64_t) != 0) return Fail("a stamp came in pieces");
    stamps.resize(all.size() / sizeof(uint64_t));
    std::memcpy(stamps.data(), all.data(), all.size());
    if (stamps.size() != size_t(presents))
        return Fail(std::to_string(stamps.size()) + " stamps came for " +
                    std::to_string(presents) + " presents");
    // Every stamp up to the held present was read; the rest of the program stops now, and the
    // count must not have moved on meanwhile.
    if (!Pause()) return false;
    const uint64_t count = present_hold::Load(hold_->presents);
    if (count != from + uint64_t(presents))
        return Fail("the game program stopped after " + std::to_string(count - from) +
                    " presents, not " + std::to_string(presents));
    ++exact_stops_;
    presents_run_ += presents;
    return true;
}

bool SampleRun::WaitForFirstStop() {
    if (pid_ <= 0 || hold_ == nullptr) return Fail("the game program is not running");
    g_paused = pid_;
    // The first presents' stamps go with the pause's drain.
    if (!WaitHeld() || !Pause()) return false;
    const uint64_t count = present_hold::Load(hold_->presents);
    if (count != present_hold::Load(hold_->stop_at))
        return Fail("the game program stopped after " + std::to_string(count) + " presents, not at "
                    "the one it was given");
    ++exact_stops_;
    return true;
}

bool SampleRun::WaitHeld() {
    // Polled, so that a program that stops presenting (or never holds: the layer not in place)
    // is noticed: the guard runs from its last present.
    constexpr int kPollsPerSecond = 500;
    uint64_t seen = present_hold::Load(hold_->presents);
    for (int polls = 0; polls < kQuietSeconds * kPollsPerSecond; ++polls) {
        if (present_hold::HeldAtStop(*hold_)) return true;
        const uint64_t count = present_hold::Load(hold_->presents);
        if (count != seen) {
            seen = count;
            polls = 0;
        }
        int status = 0;
        const pid_t changed = waitpid(pid_, &status, WNOHANG);
        if (changed == pid_ || changed < 0) return Ended(changed, status);
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 / kPollsPerSecond));
    }
    return Fail("the game program was not held at the present it was given");
}

bool SampleRun::ThreadTimes(TaskTimes& times) {
    if (pid_ <= 0) return Fail("the game program is not running");
    std::string why;
    return ReadTaskTimes("/proc", int(pid_), times, why) || Fail(why);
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
    // A held presenting thread is let go for good first, so that the program can end.
    if (hold_ != nullptr) present_hold::Release(*hold_, 0);
    g_hold = nullptr;
    if (pid_ > 0) {
        child_signal::SendOrTell(pid_, SIGCONT);
        g_paused = -1;
        child_signal::SendOrTell(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            child_signal::SendOrTell(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (clock_ >= 0) close(clock_);
    if (keeper_ >= 0) close(keeper_);
    if (hold_ != nullptr) munmap(hold_, sizeof(present_hold::Words));
    hold_ = nullptr;
    clock_ = keeper_ = -1;
    // A failed run keeps its folder for a look at its output and log.
    if (!folder_.empty() && error_.empty()) {
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    folder_.clear();
}

}  // namespace bench_frames
