// The join address of an online room: the command line's "--join", else the settings' join
// text, as "host:port" (port 3074 when none is given). Resolved only when the text changes.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>
#include <string>

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/system/net/netlink.h"

namespace nethle {
namespace {

// The first IPv4 address of the host name, 0 when it does not resolve.
uint32_t Resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return 0;
    uint32_t address = 0;
    if (results->ai_family == AF_INET && results->ai_addrlen >= sizeof(sockaddr_in))
        address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(results);
    return address;
}

}  // namespace

Endpoint JoinAddress() {
    static std::mutex cache_lock;
    static bool asked = false;
    static std::string& previous = *new std::string;
    static Endpoint result;

    std::string text = app::JoinArg();
    if (text.empty()) {
        std::lock_guard<std::recursive_mutex> ui(app::UiLock());
        text = app::Get().join_ip;
    }
    text = std::string(wire::Trim(text));

    std::lock_guard<std::mutex> lock(cache_lock);
    if (asked && text == previous) return result;
    asked = true;
    previous = text;
    result = Endpoint{};
    const wire::JoinText join = wire::SplitJoin(text);
    if (!join.host.empty() && join.port != 0) {
        uint32_t address = Resolve(join.host);
        if (address != 0) {
            if (g_instance == 0 && wire::IsLoopback(address)) address = g_local;
            result = {address, htons(join.port)};
        }
    }
    if (!text.empty())
        logx::Write(4, "nethle: join address %s", result.address != 0 ? "resolved" : "not found");
    return result;
}

}  // namespace nethle
