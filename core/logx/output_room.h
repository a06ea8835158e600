#pragma once
// Writes that must not wait on a reader: the exit's last line when the log is standard error
// and that is a pipe, a FIFO, a terminal or a socket that nobody may be reading.
//
// A write(2) to such an output blocks while it is full. Making the descriptor non-blocking is
// not an option: O_NONBLOCK belongs to the open file description, which standard error shares
// with the parent process and anyone else it was handed to, so changing it, even for a moment,
// changes their writes too. Instead each write goes out only after poll(2) reports room, and in
// pieces of at most PIPE_BUF bytes: a pipe that reports room has a free buffer of at least that
// size, so such a piece is taken whole without blocking. A write can still block only when
// another writer takes the room between the poll and the write and then nobody reads again.

#include <chrono>
#include <cstddef>

namespace logx {

using Deadline = std::chrono::steady_clock::time_point;

// True for a regular file: its writes never wait for a reader. False for anything else,
// including a descriptor that cannot be examined.
bool IsRegularFile(int fd);

// True when a write to fd can go out now or room appears before `until`.
bool RoomBy(int fd, Deadline until);

// Writes text in pieces of at most PIPE_BUF bytes, each only once fd has room, and stops when
// none appears before `until` or a write fails. Answers the bytes written.
size_t WriteWhileRoom(int fd, const char* text, size_t length, Deadline until);

}  // namespace logx
