// Stand-ins for what the exit and debug exports reach outside their own files: the shell's
// command-line values, the network stack's socket close, the converted code's trap routine and
// entry point, and the title record (one executable row, "default.xbe" -> "Game").
#pragma once

#include <atomic>
#include <string>

#include "core/x86/context.h"

namespace relaunch_doubles {

// What app::Instance, app::PortArg and app::JoinArg answer.
extern int g_instance;
extern int g_port;
extern std::string g_join;
// How often nethle::CloseSockets ran.
extern std::atomic<int> g_sockets_closed;

// Thrown by the stand-in trap routine, which must not return.
struct Trapped {
    uint32_t address;
    std::string reason;
    uint32_t esp;
};

}  // namespace relaunch_doubles
