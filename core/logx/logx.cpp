#include "core/logx/logx.h"

#include "core/logx/output_room.h"
#include "core/logx/write_gate.h"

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

// Every line but the last passes the gate: a writer counts in before its write(2) and out after
// it, and a writer that finds the log closed drops its line without touching the count (see
// write_gate.h for the rule). WriteLast closes the gate and waits for the writers counted in
// before the close, and for no one else, so every line is either whole before the last line or
// dropped.
WriteGate g_gate;

// A write to a regular file ends in microseconds, or in a few hundred milliseconds when the
// kernel throttles a busy disk; the bound only guards against a storage that hangs.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// A pipe, FIFO, terminal or socket may be full with nobody reading it. The exit waits at most
// this long in all for room on one, across the drain and its own line; a reader that is reading
// makes room well within it.
constexpr auto kFullOutputWait = std::chrono::milliseconds(10);

// Closes the log and waits for the writers counted in before the close. Answers the time by
// which the last line has to be out when the output is not a regular file.
Deadline CloseAndDrain(int fd, bool regular) {
    g_gate.Close();
    const auto start = std::chrono::steady_clock::now();
    const Deadline room_until = start + kFullOutputWait;
    const auto limit = start + kDrainLimit;
    if (regular) {
        g_gate.WaitUntilNoneInside(limit);
        return room_until;
    }
    // On an output that can be full, the writers still inside may be blocked in write(2) until
    // someone reads: the close waits for them only while the output has room, looking again
    // every millisecond, and leaves them behind once it is full. Their lines come out, if ever,
    // after the last line; the process ends before that, or a reader takes them.
    while (!g_gate.WaitUntilNoneInside(
        std::min(std::chrono::steady_clock::now() + std::chrono::milliseconds(1), limit))) {
        if (std::chrono::steady_clock::now() >= limit || !RoomBy(fd, room_until)) break;
    }
    return room_until;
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
    g_gate.Open();
    return true;
}

void Write(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatLine(level, format, args, [](const char* text, size_t length) {
        if (!g_gate.Enter()) return;
        WriteAll(OutputFd(), text, length);
        g_gate.Leave();
    });
    va_end(args);
}

void WriteLast(int level, const char* format, ...) {
    const int fd = OutputFd();
    const bool regular = IsRegularFile(fd);
    const Deadline room_until = CloseAndDrain(fd, regular);
    va_list args;
    va_start(args, format);
    FormatLine(level, format, args, [&](const char* text, size_t length) {
        // A full pipe nobody reads would hold the exit for good: there the line goes out only
        // as far as the output takes it in time, and the rest is dropped, with nowhere else to
        // say so.
        if (regular)
            WriteAll(fd, text, length);
        else
            WriteWhileRoom(fd, text, length, room_until);
    });
    va_end(args);
}

void WriteRaw(const char* text, size_t length) {
    if (!g_gate.Enter()) return;
    const int saved = errno;  // a failed write must not change it under the interrupted code
    WriteAll(OutputFd(), text, length);
    errno = saved;
    g_gate.Leave();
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
