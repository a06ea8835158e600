#include "core/logx/logx.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace logx {
namespace {

std::atomic<int> g_fd{-1};
std::atomic<long> g_utc_offset{0};  // seconds east of UTC, taken when the log opens

std::mutex& PathLock() {
    static std::mutex lock;
    return lock;
}
std::string& PathText() {
    static std::string path;
    return path;
}

int OutputFd() {
    const int fd = g_fd.load(std::memory_order_acquire);
    return fd >= 0 ? fd : STDERR_FILENO;
}

void WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= size_t(n);
    }
}

long LocalOffset() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

// "HH:MM:SS.mmm [L] " from the wall clock, without locale or time-zone calls.
int Stamp(char* out, size_t size, int level) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long seconds = (long long)ts.tv_sec + g_utc_offset.load(std::memory_order_relaxed);
    long long of_day = seconds % 86400;
    if (of_day < 0) of_day += 86400;
    return snprintf(out, size, "%02d:%02d:%02d.%03d [%d] ", int(of_day / 3600),
                    int(of_day / 60 % 60), int(of_day % 60), int(ts.tv_nsec / 1000000), level);
}

// Lines being written (the low bits) and whether the log has taken its last line (the top bit).
// A writer counts itself in before its write(2) and out after it; WriteLast sets the top bit
// and waits until the writers counted in have finished, so every line is either whole before
// the last line or dropped. Atomics only: WriteRaw, which a signal handler calls, uses it too.
constexpr uint32_t kClosed = 1u << 31;
std::atomic<uint32_t> g_gate{0};

bool EnterWrite() {
    if ((g_gate.fetch_add(1, std::memory_order_acquire) & kClosed) == 0) return true;
    g_gate.fetch_sub(1, std::memory_order_release);
    return false;
}

void LeaveWrite() { g_gate.fetch_sub(1, std::memory_order_release); }

// A write to a file finishes in microseconds; a writer stuck on a full pipe (standard error
// read by nobody) must not keep the program from ending, so the wait has a bound.
constexpr auto kDrainLimit = std::chrono::seconds(2);

void CloseAndDrain() {
    g_gate.fetch_or(kClosed, std::memory_order_acq_rel);
    const auto until = std::chrono::steady_clock::now() + kDrainLimit;
    while ((g_gate.load(std::memory_order_acquire) & ~kClosed) != 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

// Formats "stamp text\n" and hands it to `out` in one piece: a long line is formatted again
// into a buffer of its size, so it still goes out in one write.
template <typename Out>
void FormatLine(int level, const char* format, va_list args, Out out) {
    char line[1024];
    int used = Stamp(line, sizeof line, level);
    if (used < 0) used = 0;
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(line + used, sizeof line - used, format, args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (size_t(used) + size_t(n) + 1 < sizeof line) {
        va_end(copy);
        const size_t length = size_t(used) + size_t(n);
        line[length] = '\n';
        out(line, length + 1);
        return;
    }
    std::vector<char> big(size_t(used) + size_t(n) + 2);
    std::copy(line, line + used, big.begin());
    vsnprintf(big.data() + used, size_t(n) + 1, format, copy);
    va_end(copy);
    big[size_t(used) + size_t(n)] = '\n';
    out(big.data(), size_t(used) + size_t(n) + 1);
}

}  // namespace

bool Init(const std::filesystem::path& folder, const std::string& name, bool relaunched) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path path = folder / (name + ".log");
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (!relaunched) flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        Write(3, "log: cannot open %s (%d)", path.c_str(), errno);
        return false;
    }
    g_utc_offset.store(LocalOffset());
    {
        std::lock_guard<std::mutex> hold(PathLock());
        PathText() = path.string();
    }
    // An earlier log file stays open: another thread may be writing to it right now, and
    // closing it could hand its number to an unrelated file.
    g_fd.store(fd, std::memory_order_release);
    g_gate.fetch_and(~kClosed, std::memory_order_acq_rel);
    return true;
}

void Write(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatLine(level, format, args, [](const char* text, size_t length) {
        if (!EnterWrite()) return;
        WriteAll(OutputFd(), text, length);
        LeaveWrite();
    });
    va_end(args);
}

void WriteLast(int level, const char* format, ...) {
    CloseAndDrain();
    va_list args;
    va_start(args, format);
    FormatLine(level, format, args,
               [](const char* text, size_t length) { WriteAll(OutputFd(), text, length); });
    va_end(args);
}

void WriteRaw(const char* text, size_t length) {
    if (!EnterWrite()) return;
    WriteAll(OutputFd(), text, length);
    LeaveWrite();
}

void Flush() {
    const int fd = g_fd.load(std::memory_order_acquire);
    if (fd >= 0) ::fdatasync(fd);
}

std::string Path() {
    std::lock_guard<std::mutex> hold(PathLock());
    return PathText();
}

}  // namespace logx
