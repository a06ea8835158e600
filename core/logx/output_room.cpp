/*
 * WriteWhileRoom asks RoomBy before each piece with the same deadline, so the whole text, not each
 * piece, gets that much time; a short write leaves the rest for the next piece.
 */
#include "core/logx/output_room.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace logx {

bool IsRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool RoomBy(int fd, Deadline until) {
    for (;;) {
        // Rounded up, so 0.3 ms left still waits 1 ms instead of polling with zero and spinning.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        struct pollfd entry {fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, int(std::max<long long>(left.count(), 0)));
        // A hang-up or error can be reported without POLLOUT; that answers false.
        if (ready > 0) return (entry.revents & POLLOUT) != 0;
        if (ready < 0 && errno != EINTR) return false;
        if (left.count() <= 0) return false;
    }
}

size_t WriteWhileRoom(int fd, const char* text, size_t length, Deadline until) {
    size_t written = 0;
    while (written < length) {
        if (!RoomBy(fd, until)) break;
        const size_t piece = std::min<size_t>(length - written, PIPE_BUF);
        const ssize_t n = ::write(fd, text + written, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += size_t(n);
    }
    return written;
}

}  // namespace logx
