#pragma once
// The one way tests and benchmarks signal a process they started. kill() with an id of 0 or
// below signals a whole process group (ctest's, with every test beside this one), and the id of
// a child that has ended and was collected may already be another process's; so a signal goes
// only to a child of this process that is still running, held by a pidfd while it is checked.

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace child_signal {

// Sends signal to pid when pid is a child of this process that has not ended; nullptr when it
// was sent, otherwise why nothing was sent. Safe in a signal handler.
inline const char* SendOrSayWhyNot(pid_t pid, int signal) noexcept {
    if (pid <= 0) return "an id of 0 or below names a process group";
    const int saved_errno = errno;
    // Held from here on: the id cannot pass to another process while the fd is open.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    const char* why = nullptr;
    siginfo_t info{};
    if (fd < 0) {
        why = "no such process (it ended and was collected)";
    } else if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        why = "it is not a child of this process";
    } else if (info.si_pid == pid) {
        why = "it has already ended";
    } else if (syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) != 0) {
        why = "the kernel refused the signal";
    }
    if (fd >= 0) close(fd);
    errno = saved_errno;
    return why;
}

// The same; "" when the signal was sent, otherwise a message that names the process.
inline std::string Send(pid_t pid, int signal) {
    const char* why = SendOrSayWhyNot(pid, signal);
    if (why == nullptr) return {};
    return "did not send signal " + std::to_string(signal) + " to process " +
           std::to_string(pid) + ": " + why;
}

// The same for a clean-up that goes on either way: a signal not sent is said on standard error.
inline bool SendOrTell(pid_t pid, int signal) {
    const std::string why = Send(pid, signal);
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    return why.empty();
}

}  // namespace child_signal
