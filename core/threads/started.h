#pragma once
// Every thread the runtime starts calls threads::Started() first. In the game program the crash
// handler is linked in and gives the thread an alternate signal stack of its own, so a stack
// overflow on any thread still ends in a report; where the handler is not linked in (tests of
// single components), the call does nothing.

namespace crash {
void ThreadStarted() __attribute__((weak));
}  // namespace crash

namespace threads {

inline void Started() {
    if (crash::ThreadStarted) crash::ThreadStarted();
}

}  // namespace threads
