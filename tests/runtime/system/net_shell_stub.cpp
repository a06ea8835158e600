#include "tests/runtime/system/net_shell_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/app/settings.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/system/net/netlink.h"

namespace {
int g_instance = 0;
int g_port = 0;
// Allocated and never freed, so it outlives static destruction.
std::string& g_join = *new std::string;

// A UDP port that nothing on 127.0.0.1 to 127.0.0.9 holds right now.
uint16_t FreeUdpPort() {
    // Up to 200 probes; if none fits, 0 is returned.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        // Binding loopback port 0 gets a system-chosen port, which getsockname reads back.
        bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &length);
        close(probe);
        bool free = true;
        std::vector<int> held;
        for (int k = 1; k <= 9 && free; ++k) {
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at = sa;
            at.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(k));
            free = bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
            held.push_back(s);
        }
        for (int s : held) close(s);
        if (free) return ntohs(sa.sin_port);
    }
    return 0;
}
}  // namespace

namespace net_test {
void SetShell(int instance, int port, const std::string& join) {
    g_instance = instance;
    g_port = port;
    g_join = join;
}

uint16_t StartLoopbackLayer() {
    static uint16_t port = 0;
    // A zero from FreeUdpPort leaves the cache empty, so a later call repeats the setup.
    if (port != 0) return port;
    port = FreeUdpPort();
    SetShell(1, 0, "");
    app::Settings settings;
    settings.system_link_port = port;
    app::SetForTest(settings);
    nethle::Init();
    return port;
}
}  // namespace net_test

namespace app {
int Instance() { return g_instance; }
int PortArg() { return g_port; }
const std::string& JoinArg() { return g_join; }
std::recursive_mutex& UiLock() {
    // Never freed, so it outlives static destruction.
    static std::recursive_mutex& lock = *new std::recursive_mutex;
    return lock;
}
}  // namespace app
