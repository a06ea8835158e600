// The X server killed under a window while threads with guest contexts keep reading state that
// static destructors would free. With the lost-display handler the program ends through the
// orderly stop: exit status 1, its log line, and no ThreadSanitizer report. Xlib's own answer,
// exit(), would run the destructors under those threads.
//
// The test runs itself twice: as the driver (starts its own Xvfb, then the window program,
// kills the Xvfb and judges the ending) and, with --window, as the window program.

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/threads/thread.h"
#include "core/mem/mem.h"
#include "runtime/shell/window/display_lost.h"
#include "tests/kit/child_signal.h"

namespace {

constexpr int kSkipped = 77;

// Freed by the static destructors that exit() runs; the threads below read it until the end.
std::vector<int> g_shared_state(4096, 1);
std::atomic<long> g_reads{0};

[[noreturn]] void RunWindowProgram() {
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "window: SDL_Init failed: %s\n", SDL_GetError());
        std::exit(3);
    }
    SDL_Window* window = SDL_CreateWindow("display lost", 320, 240, 0);
    if (window == nullptr) {
        std::fprintf(stderr, "window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        std::exit(3);
    }
    app::LeaveOrderlyWhenTheDisplayIsLost();
    if (!mem::Init()) {
        std::fprintf(stderr, "window: no guest memory\n");
        std::exit(3);
    }
    for (int i = 0; i < 2; ++i) {
        auto thread = kernel::StartHostThread("reader", [](X86Context&) {
            for (;;) {
                long sum = 0;
                for (int value : g_shared_state) sum += value;
                g_reads.fetch_add(sum > 0 ? 1 : 0, std::memory_order_relaxed);
            }
        });
        if (!thread) {
            std::fprintf(stderr, "window: no guest thread could be started\n");
            std::exit(3);
        }
    }
    while (g_reads.load() < 10) SDL_Delay(1);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_Delay(5);
    }
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

// Reads one line from fd, for as long as the writer keeps it open: a program that ends without
// the line closes it. Empty when the line never came.
std::string ReadLine(int fd) {
    std::string line;
    for (char c;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

// In a child: it ends with the driver, so a driver that ctest ends for taking too long leaves no
// X server or window program behind. False when the driver is gone already.
bool EndWithTheDriver(pid_t driver) {
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == driver;
}

int Fail(const char* why, const std::string& log) {
    std::fprintf(stderr, "FAILED: %s\n--- window program's standard error ---\n%s\n", why,
                 log.c_str());
    return 1;
}

int RunDriver(const char* self) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        std::printf("skipped: Xvfb is not installed\n");
        return kSkipped;
    }
    int display_pipe[2];
    if (pipe(display_pipe) != 0) return Fail("pipe", {});
    const pid_t driver = getpid();
    pid_t xvfb = fork();
    if (xvfb == 0) {
        if (!EndWithTheDriver(driver)) _exit(127);
        close(display_pipe[0]);
        std::string fd = std::to_string(display_pipe[1]);
        // -noreset: a server that resets when its last client leaves drops a client that
        // connects during the reset; this test ends the server by killing it.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(display_pipe[1]);
    // However long a busy machine takes to start it: Xvfb writes its display's number, or ends
    // and closes the pipe. Each wait here is as long as the program waited for takes; ctest's
    // time limit is the guard against a hang.
    std::string number = ReadLine(display_pipe[0]);
    close(display_pipe[0]);
    if (number.empty()) {
        child_signal::SendOrTell(xvfb, SIGKILL);
        waitpid(xvfb, nullptr, 0);
        return Fail("Xvfb did not start", {});
    }

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return Fail("pipe", {});
    pid_t window = fork();
    if (window == 0) {
        if (!EndWithTheDriver(driver)) _exit(127);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_VIDEO_DRIVER", "x11", 1);
        execl(self, self, "--window", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::string ready = ReadLine(out_pipe[0]);
    child_signal::SendOrTell(xvfb, SIGKILL);
    waitpid(xvfb, nullptr, 0);
    if (ready != "ready") {
        child_signal::SendOrTell(window, SIGKILL);
        waitpid(window, nullptr, 0);
        return Fail("the window program did not get ready", ReadAll(err_pipe[0]));
    }

    // The program must end by itself once its X server is gone.
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(window, &status, 0)) < 0 && errno == EINTR) {
    }
    if (ended != window) return Fail("the window program could not be waited for", ReadAll(err_pipe[0]));
    std::string log = ReadAll(err_pipe[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
        return Fail("the window program did not exit with status 1", log);
    if (log.find("connection to the X server was lost") == std::string::npos)
        return Fail("no log line about the lost X server", log);
    for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
                               "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
        if (log.find(report) != std::string::npos)
            return Fail("the sanitizer reported a fault", log);
    std::printf("passed: status 1, the log line, no sanitizer report\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) RunWindowProgram();
    return RunDriver(argv[0]);
}
