#include "tests/runtime/system/net_shell_stub.h"

#include <mutex>

#include "runtime/shell/game_main.h"

namespace {
int g_instance = 0;
int g_port = 0;
std::string& g_join = *new std::string;
}  // namespace

namespace net_test {
void SetShell(int instance, int port, const std::string& join) {
    g_instance = instance;
    g_port = port;
    g_join = join;
}
}  // namespace net_test

namespace app {
int Instance() { return g_instance; }
int PortArg() { return g_port; }
const std::string& JoinArg() { return g_join; }
std::recursive_mutex& UiLock() {
    static std::recursive_mutex& lock = *new std::recursive_mutex;
    return lock;
}
}  // namespace app
