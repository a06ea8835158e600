// Guest-callable replacements of the game's Winsock functions that make, bind and close sockets
// and move datagrams: socket, bind, closesocket, recvfrom, sendto and WSAGetLastError (the
// others are in netstream, netoptions, netselect, netoverlapped). Datagram sockets are carried
// over the system link (netlink.h); stream sockets are host TCP sockets. Every failure stores
// its Winsock code in the calling thread's t_error and returns 0xFFFFFFFF.
#include "runtime/system/net/nethle.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace {

using nethle::Fail;
using nethle::t_error;
namespace wire = nethle::wire;

}  // namespace

// socket (af, type, protocol)
void sub_0048D715(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    nethle::Init();
    const uint32_t family = args[1];
    const uint32_t type = args[2];
    if (family != AF_INET) return Fail(context, wire::kAddressFamilyNotSupported, 3);
    if (type != SOCK_STREAM && type != SOCK_DGRAM) return Fail(context, wire::kSocketTypeNotSupported, 3);
    // Close-on-exec from the start: a relaunch from another thread must not inherit it.
    const int fd = socket(AF_INET, int(type) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(context, wire::WinsockQuiet(errno), 3);
    // AddSocket sets t_error itself when the mailbox cannot be made.
    kernel::ReturnStdcall(context, nethle::AddSocket(fd, type == SOCK_DGRAM), 3);
}

// bind (s, name, namelen)
void sub_0048D750(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    const nethle::Socket socket = nethle::Find(handle);
    if (socket.fd < 0) return Fail(context, wire::kNotSocket, 3);
    uint8_t name[16];
    nethle::ReadSockaddr(args[2], name);
    uint16_t port = 0;
    uint32_t address = 0;
    std::memcpy(&port, name + 2, 2);
    std::memcpy(&address, name + 4, 4);

    if (socket.udp) {
        // A datagram socket only takes a link port; its host socket stays the mailbox.
        if (port == 0) {
            const uint16_t chosen = nethle::AutoBind(handle);
            if (chosen == 0) return Fail(context, wire::kAddressInUse, 3);
            logx::Write(4, "nethle: bind %X to link port %u", handle, ntohs(chosen));
            return kernel::ReturnStdcall(context, 0, 3);
        }
        {
            std::lock_guard<std::mutex> lock(nethle::g_lock);
            for (const auto& [other, record] : nethle::g_sockets) {
                if (other != handle && record.udp && record.link_port == port) {
                    logx::Write(4, "nethle: bind %X to link port %u: in use", handle, ntohs(port));
                    return Fail(context, wire::kAddressInUse, 3);
                }
            }
            const auto it = nethle::g_sockets.find(handle);
            if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 3);
            it->second.link_port = port;
        }
        logx::Write(4, "nethle: bind %X to link port %u (on UDP %u)", handle, ntohs(port),
                    nethle::g_port);
        return kernel::ReturnStdcall(context, 0, 3);
    }

    if (nethle::g_instance != 0 && address == 0) address = nethle::g_local;
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = port;
    host.sin_addr.s_addr = address;
    if (bind(socket.fd, reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0) {
        const int32_t code = wire::WinsockQuiet(errno);
        logx::Write(4, "nethle: bind %X (TCP) to port %u failed (%d)", handle, ntohs(port), code);
        return Fail(context, code, 3);
    }
    logx::Write(4, "nethle: bind %X (TCP) to port %u", handle, ntohs(port));
    kernel::ReturnStdcall(context, 0, 3);
}

// recvfrom (s, buf, len, flags, from, fromlen); flags are ignored.
void sub_FFFF0070(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    const nethle::Span span{args[2], args[3]};
    const uint32_t from = args[5], fromlen = args[6];
    int32_t error = 0;
    const int64_t received = nethle::Blocking(handle, POLLIN, error, [&](nethle::Socket& socket, int32_t& code) {
        return int64_t(nethle::Recv(handle, socket, &span, 1, from, fromlen, code));
    });
    if (received < 0) return Fail(context, error, 6);
    kernel::ReturnStdcall(context, uint32_t(received), 6);
}

// closesocket (s): receives still pending on the socket finish as aborted, so that nothing
// waits on them for ever.
void sub_0048D720(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    std::lock_guard<std::mutex> lock(nethle::g_lock);
    const auto it = nethle::g_sockets.find(handle);
    if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 1);
    nethle::AbortPending(handle);
    close(it->second.fd);
    nethle::g_sockets.erase(it);
    kernel::ReturnStdcall(context, 0, 1);
}

// sendto (s, buf, len, flags, to, tolen); flags and tolen are ignored.
void sub_FFFF0072(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    const nethle::Socket socket = nethle::Find(handle);
    if (socket.fd < 0) return Fail(context, wire::kNotSocket, 6);
    uint8_t destination[16];
    const uint32_t to = args[5];
    if (to != 0) nethle::ReadSockaddr(to, destination);
    const uint32_t buffer = args[2];
    int32_t error = 0;
    int64_t sent;
    if (socket.udp) {
        sent = nethle::Send(handle, socket, base + buffer, nethle::GuestRoom(buffer, args[3]),
                            to != 0 ? destination : nullptr, error);
    } else {
        const nethle::Span span{buffer, args[3]};
        sent = nethle::SendStream(handle, &span, 1, 0, to != 0 ? destination : nullptr, error);
    }
    if (sent < 0) return Fail(context, error, 6);
    kernel::ReturnStdcall(context, uint32_t(sent), 6);
}

// WSAGetLastError ()
void sub_0049ACC8(X86Context& context, uint8_t*) { kernel::ReturnStdcall(context, uint32_t(t_error), 0); }
