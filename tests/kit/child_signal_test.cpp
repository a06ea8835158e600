// child_signal::Send sends only to a running child of the caller. A check that let an id of 0 or
// below through would signal a process group: those cases run in a child that leads a group of
// its own, so such a slip would end that child (and the case would fail), never ctest.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "tests/kit/child_signal.h"

namespace {

// A child that waits until it is signalled.
pid_t WaitingChild() {
    const pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    return child;
}

TEST(ChildSignal, RefusesIdsThatNameAGroup) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setpgid(0, 0) != 0) _exit(3);
        struct Case {
            pid_t pid;
            int signal;
        };
        // -1 would be every process the caller may signal: its case sends the null signal.
        const Case cases[] = {{0, SIGKILL}, {-getpgrp(), SIGKILL}, {-1, 0}};
        for (const Case& c : cases) {
            const std::string said = child_signal::Send(c.pid, c.signal);
            if (said.find("names a process group") == std::string::npos) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the case's own group was signalled";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ChildSignal, RefusesAChildThatEnded) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(7);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);  // ended, not collected

    const std::string ended = child_signal::Send(child, SIGKILL);
    EXPECT_EQ(ended, "did not send signal " + std::to_string(SIGKILL) + " to process " +
                         std::to_string(child) + ": it has already ended");
    // Left for its parent to collect, with its own exit status.
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    // Collected: its id may be another process's by now.
    EXPECT_NE(child_signal::Send(child, SIGKILL), "");
    EXPECT_FALSE(child_signal::SendOrTell(child, SIGKILL));
}

TEST(ChildSignal, RefusesAProcessThatIsNoChild) {
    // The null signal: a slip would send nothing to the test's parent.
    const std::string said = child_signal::Send(getppid(), 0);
    EXPECT_NE(said.find("not a child of this process"), std::string::npos) << said;
}

TEST(ChildSignal, SignalsARunningChild) {
    const pid_t child = WaitingChild();
    ASSERT_GT(child, 0);
    EXPECT_EQ(child_signal::Send(child, SIGTERM), "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
