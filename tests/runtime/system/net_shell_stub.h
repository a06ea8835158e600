// The game shell's command-line values and overlay lock for programs that link the network
// layer without the shell (tests, the test harness, the benchmark).
#pragma once

#include <string>

namespace net_test {

// What app::Instance, app::PortArg and app::JoinArg return from now on.
void SetShell(int instance, int port, const std::string& join);

}  // namespace net_test
