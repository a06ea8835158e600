#pragma once
// Runs a piece of work in a child process whose files may not grow beyond a limit, the way a
// full disc stops writes, and brings back what the work says.

#include <QByteArray>
#include <QString>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// work() runs in the child and answers a text; the parent returns it, or a note when the child
// could not be run or did not end normally.
template <typename Work>
QString InChildWithSizeLimit(rlim_t limit, Work work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const rlimit fsize{limit, limit};
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        const QByteArray text = work();
        [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], text.constData(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t n; child > 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return QStringLiteral("child failed");
    return QString::fromUtf8(message);
}
