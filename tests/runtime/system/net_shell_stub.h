// The game shell's command-line values and overlay lock for programs that link the network
// layer without the shell (tests, the test harness, the benchmark).
#pragma once

#include <cstdint>
#include <string>

namespace net_test {

// What app::Instance, app::PortArg and app::JoinArg return from now on.
void SetShell(int instance, int port, const std::string& join);

// Starts the network layer once per process as loopback instance 1 on a UDP port that nothing on
// 127.0.0.1 to 127.0.0.9 holds right now, and returns that port (host order; 0 when none was
// found, and the next call tries again).
uint16_t StartLoopbackLayer();

}  // namespace net_test
