#pragma once
// The game program that the launcher's PLAY started, seen from a test: its process, its log and
// its window on the X display. The wait for the window ends as soon as the game does, and its
// failure tells how the game ended and what its log says (a later test's reset erases the log).

#include <QString>

#include <gtest/gtest.h>

class MainWindow;

namespace game_window {

// The game's log in the install folder; empty when there is none.
QString Log();

// The running game program's process id, 0 when none runs.
qint64 GamePid(MainWindow& window);

// xwininfo's answer for the game's window once it is mapped, or empty. The window is found by
// the game's process as well as its name: other programs on a shared display may show windows
// with the same name.
QString MappedWindow(qint64 pid);

// Waits up to timeout_ms for the running game's window to be mapped and puts xwininfo's answer
// into info. Fails when no game runs, as soon as the game ends (with its exit status and log),
// or at the timeout (with its log).
testing::AssertionResult WaitForGameWindow(MainWindow& window, int timeout_ms,
                                           QString* info = nullptr);

}  // namespace game_window
