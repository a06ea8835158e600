// Crash handler: fatal signals and std::terminate write a report (host stack and every guest
// thread's stack) into the log before the process dies.
#pragma once

namespace app {

// Installs the handler; the first thing the game program does. Also gives the calling thread
// (the main thread) its alternate signal stack.
void InstallCrashHandler();

}  // namespace app

namespace crash {

// Gives the calling thread an alternate signal stack of its own, so that a stack overflow on it
// still produces a report; released when the thread ends. Every thread the runtime creates
// calls this first; further calls on the same thread do nothing.
void ThreadStarted();

// Short name of a fatal signal as the report's header gives it ("segmentation fault", ...).
const char* SignalName(int sig);

}  // namespace crash
