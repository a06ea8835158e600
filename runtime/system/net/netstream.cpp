// Guest-callable replacements of the connection calls and of recv and send: connect, listen,
// accept and shutdown act on the host TCP socket of a stream socket; a datagram socket's
// connect only remembers its peer, and its recv and send go over the system link. Also the
// stream send that send, sendto, WSASend and WSASendTo share.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace nethle {
namespace {

// Drops the first n bytes from the pieces still to go, from pieces[first] on.
void Advance(std::vector<iovec>& pieces, size_t& first, uint64_t n) {
    while (n > 0 && first < pieces.size()) {
        iovec& piece = pieces[first];
        const size_t take = size_t(std::min<uint64_t>(n, piece.iov_len));
        piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + take;
        piece.iov_len -= take;
        n -= take;
        if (piece.iov_len == 0) ++first;
    }
}

// The Winsock code of a failed host send on a stream socket. The host says EPIPE for a
// connection that is gone (reset after the peer closed, or reset before and reported
// already) and for a socket shut down for sending; Winsock tells the two apart.
int32_t StreamSendError(const Socket& socket, int host_error) {
    if (host_error != EPIPE) return wire::WinsockFull(host_error);
    return socket.send_shut ? wire::kShutDown : wire::kConnectionReset;
}

}  // namespace

int32_t TakeHeldError(Socket& socket) {
    const int32_t held = socket.held_error;
    socket.held_error = 0;
    return held;
}

int64_t SendStream(uint32_t handle, const Span* spans, size_t count, int flags, const uint8_t* destination,
                   int32_t& error) {
    static std::atomic<int> fail_logs{0};
    std::vector<iovec> pieces;
    pieces.reserve(count);
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t room = GuestRoom(spans[i].address, spans[i].length);
        if (room == 0) continue;
        pieces.push_back({kernel::g_base + spans[i].address, room});
        total += room;
    }
    msghdr message{};
    sockaddr_in to{};
    if (destination != nullptr) {
        uint32_t address = 0;
        std::memcpy(&to.sin_port, destination + 2, 2);
        std::memcpy(&address, destination + 4, 4);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ToReal(address).address;
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
    }
    // MSG_NOSIGNAL: a send on a connection the peer closed fails instead of ending the program.
    flags |= MSG_NOSIGNAL;
    size_t first = 0;
    uint64_t done = 0;
    do {
        bool non_blocking = false;
        const int64_t sent = Blocking(
            handle, POLLOUT, error,
            [&](Socket& socket, int32_t& code) {
                if ((code = TakeHeldError(socket)) != 0) return int64_t(-1);
                message.msg_iov = pieces.data() + first;
                message.msg_iovlen = pieces.size() - first;
                const ssize_t n = sendmsg(socket.fd, &message, flags);
                if (n < 0) {
                    code = StreamSendError(socket, errno);
                    // Bytes went out before: this call reports them, the next one the error.
                    if (done > 0 && code != wire::kWouldBlock) socket.held_error = code;
                }
                return int64_t(n);
            },
            &non_blocking);
        if (sent < 0) {
            if (done > 0 && error != wire::kNotSocket) break;
            if (error != wire::kWouldBlock && Capped(fail_logs, 20))
                logx::Write(1, "nethle: send %X failed (%d)", handle, error);
            return -1;
        }
        done += uint64_t(sent);
        Advance(pieces, first, uint64_t(sent));
        if (non_blocking) break;
    } while (done < total);
    error = 0;
    return int64_t(done);
}

}  // namespace nethle

namespace {

using nethle::Fail;
namespace wire = nethle::wire;

constexpr int kConnectWaitMs = 10000;

// The connect of a stream socket; 0 or a Winsock code.
int32_t ConnectStream(uint32_t handle, const uint8_t name[16]) {
    uint32_t address = 0;
    uint16_t port = 0;
    std::memcpy(&port, name + 2, 2);
    std::memcpy(&address, name + 4, 4);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = port;
    host.sin_addr.s_addr = nethle::ToReal(address).address;

    int fd = -1;
    bool non_blocking = false;
    int32_t code = 0;
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        const auto it = nethle::g_sockets.find(handle);
        if (it == nethle::g_sockets.end()) return wire::kNotSocket;
        fd = it->second.fd;
        non_blocking = it->second.non_blocking;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&host), sizeof host) == 0) return 0;
        code = wire::WinsockQuiet(errno);
    }
    if (code != wire::kWouldBlock || non_blocking) return code;

    // A blocking socket waits for the connection to be made or refused.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kConnectWaitMs) <= 0 || (p.revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
        return wire::kTimedOut;
    std::lock_guard<std::mutex> lock(nethle::g_lock);
    const auto it = nethle::g_sockets.find(handle);
    if (it == nethle::g_sockets.end() || it->second.fd != fd) return wire::kNotSocket;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error == 0 ? 0 : wire::WinsockQuiet(error);
}

}  // namespace

// connect (s, name, namelen)
void sub_0048D75B(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    uint8_t name[16];
    nethle::ReadSockaddr(args[2], name);
    bool udp = false;
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        const auto it = nethle::g_sockets.find(handle);
        if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 3);
        udp = it->second.udp;
        // A datagram socket only remembers where its sends without a destination go.
        if (udp) std::memcpy(&it->second.peer, name, sizeof it->second.peer);
    }
    if (udp) return kernel::ReturnStdcall(context, 0, 3);
    const int32_t code = ConnectStream(handle, name);
    if (code != 0) return Fail(context, code, 3);
    kernel::ReturnStdcall(context, 0, 3);
}

// listen (s, backlog)
void sub_FFFF006E(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    std::lock_guard<std::mutex> lock(nethle::g_lock);
    const auto it = nethle::g_sockets.find(args[1]);
    if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 2);
    if (listen(it->second.fd, int(args[2])) != 0) return Fail(context, wire::WinsockFull(errno), 2);
    kernel::ReturnStdcall(context, 0, 2);
}

// accept (s, addr, addrlen): the new socket is a stream socket of its own; the address given
// back is the peer's real one.
void sub_FFFF0064(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    sockaddr_in peer{};
    int accepted = -1;
    int32_t error = 0;
    const int64_t result = nethle::Blocking(handle, POLLIN, error, [&](nethle::Socket& socket, int32_t& code) {
        socklen_t length = sizeof peer;
        accepted = accept4(socket.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            code = wire::WinsockFull(errno);
            return int64_t(-1);
        }
        return int64_t(0);
    });
    if (result < 0) return Fail(context, error, 3);
    static_assert(sizeof peer == 16);
    if (args[2] != 0) nethle::WriteBytes(args[2], &peer, 16);
    nethle::WriteWord(args[3], 16);
    logx::Write(1, "nethle: accept %X", handle);
    const uint32_t added = nethle::AddSocket(accepted, false);
    if (added == nethle::kNoSocket) return Fail(context, nethle::t_error, 3);
    kernel::ReturnStdcall(context, added, 3);
}

// shutdown (s, how); the guest's how values are the host's.
void sub_0048D72B(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    std::lock_guard<std::mutex> lock(nethle::g_lock);
    const auto it = nethle::g_sockets.find(args[1]);
    if (it == nethle::g_sockets.end()) return Fail(context, wire::kNotSocket, 2);
    if (shutdown(it->second.fd, int(args[2])) != 0) return Fail(context, wire::WinsockQuiet(errno), 2);
    if (args[2] == SHUT_WR || args[2] == SHUT_RDWR) it->second.send_shut = true;
    kernel::ReturnStdcall(context, 0, 2);
}

// recv (s, buf, len, flags): a stream socket receives with the guest's flags, never more than
// the buffer holds; a datagram socket takes its next datagram.
void sub_FFFF006F(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    const nethle::Span span{args[2], args[3]};
    const int flags = int(args[4]);
    int32_t error = 0;
    const int64_t received = nethle::Blocking(handle, POLLIN, error, [&](nethle::Socket& socket, int32_t& code) {
        if (socket.udp) return int64_t(nethle::Recv(handle, socket, &span, 1, 0, 0, code));
        if ((code = nethle::TakeHeldError(socket)) != 0) return int64_t(-1);
        const ssize_t n = recv(socket.fd, base + span.address, nethle::GuestRoom(span.address, span.length),
                               flags);
        if (n < 0) code = wire::WinsockFull(errno);
        return int64_t(n);
    });
    if (received < 0) return Fail(context, error, 4);
    kernel::ReturnStdcall(context, uint32_t(received), 4);
}

// send (s, buf, len, flags). A datagram socket sends to its connected peer; a stream socket
// sends with the guest's flags.
void sub_FFFF0071(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t handle = args[1];
    const uint32_t buffer = args[2];
    const nethle::Socket found = nethle::Find(handle);
    if (found.fd < 0) return Fail(context, wire::kNotSocket, 4);
    int32_t error = 0;
    int64_t sent;
    if (found.udp) {
        sent = nethle::Send(handle, found, base + buffer, nethle::GuestRoom(buffer, args[3]), nullptr, error);
    } else {
        const nethle::Span span{buffer, args[3]};
        sent = nethle::SendStream(handle, &span, 1, int(args[4]), nullptr, error);
    }
    if (sent < 0) return Fail(context, error, 4);
    kernel::ReturnStdcall(context, uint32_t(sent), 4);
}
