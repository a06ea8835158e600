// Datagrams of the system link: sending from a game socket, the link socket's receiver, the
// hand-over to a game socket's mailbox, and a game socket's receive.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/system/net/netlink.h"

namespace nethle {
namespace {

// Per-thread buffers, made once per thread: no allocation per datagram.
uint8_t* SendBuffer() {
    thread_local std::vector<uint8_t> buffer(wire::kKeyedHeader + wire::kMaxPayload);
    return buffer.data();
}
uint8_t* DeliverBuffer() {
    thread_local std::vector<uint8_t> buffer(wire::kPrefix + wire::kMaxPayload);
    return buffer.data();
}
uint8_t* RecvBuffer() {
    thread_local std::vector<uint8_t> buffer(wire::kPrefix + wire::kMaxPayload);
    return buffer.data();
}

sockaddr_in SockaddrOf(const Endpoint& endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = endpoint.address;
    sa.sin_port = endpoint.port;
    return sa;
}

// Sends one datagram to one endpoint: locally when it is this layer's own endpoint, else over
// the link socket with the header the endpoint needs. The payload length, or -1 with the host
// errno in host_error.
int SendStep(const Endpoint& to, uint16_t from_port, uint16_t to_port, const uint8_t* payload,
             size_t length, int& host_error) {
    if (to == Own()) {
        Deliver(to, from_port, to_port, payload, length);
        return int(length);
    }
    const bool keyed = g_key != 0 && to.address != wire::kBroadcast && !wire::IsPrivate(to.address);
    uint8_t* buffer = SendBuffer();
    const size_t header = wire::WriteHeader(buffer, keyed, g_key, from_port, to_port);
    std::memcpy(buffer + header, payload, length);
    const sockaddr_in sa = SockaddrOf(to);
    const ssize_t sent =
        sendto(g_link, buffer, header + length, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (sent < 0) {
        host_error = errno;
        return -1;
    }
    if (sent > 0) CountSent(to.address == wire::kBroadcast ? 0 : TrafficSlot(to), size_t(sent));
    return int(length);
}

// The guest's 16-byte sockaddr_in: port and address in network order.
Endpoint ReadGuestSockaddr(const uint8_t* sockaddr16) {
    Endpoint endpoint;
    std::memcpy(&endpoint.port, sockaddr16 + 2, 2);
    std::memcpy(&endpoint.address, sockaddr16 + 4, 4);
    return endpoint;
}

int SendDatagram(uint32_t handle, const Socket& socket, const uint8_t* data, size_t length,
                 const uint8_t* destination, int32_t& error, int& host_error) {
    static std::atomic<int> long_logs{0};
    const uint16_t from_port = socket.link_port != 0 ? socket.link_port : AutoBind(handle);
    if (from_port == 0) {
        error = wire::kAddressInUse;
        return -1;
    }
    const size_t payload = std::min(length, wire::kMaxPayload);
    // The receiver hands the payload on in one loopback datagram behind an 8-byte prefix; a
    // longer one could never arrive, so it is refused here rather than reported as sent.
    if (payload > wire::kMaxDeliverable) {
        if (Capped(long_logs, 20))
            logx::Write(1, "nethle: send %X of %zu bytes refused: too long for one datagram", handle,
                        payload);
        error = wire::kMessageSize;
        return -1;
    }
    Endpoint to;
    if (destination != nullptr) {
        to = ReadGuestSockaddr(destination);
    } else {
        to.address = socket.peer.sin_addr.s_addr;
        to.port = socket.peer.sin_port;
    }
    const uint16_t to_port = to.port;
    if (to.address != wire::kBroadcast)
        return SendStep(ToReal(to.address), from_port, to_port, data, payload, host_error);

    // A broadcast: first the players the broadcast itself may not reach, then the broadcast.
    const Endpoint join = JoinAddress();
    std::vector<Endpoint> peers;
    {
        std::lock_guard<std::mutex> lock(g_peer_lock);
        peers.reserve(g_peers.size());
        for (const Peer& peer : g_peers) peers.push_back(peer.endpoint);
    }
    // In instance mode the broadcast goes to each other instance one by one.
    std::vector<Endpoint> instances;
    if (g_instance != 0) {
        for (int k = 1; k <= 8; ++k)
            if (k != g_instance) instances.push_back({wire::Address(127, 0, 0, uint8_t(k)), htons(g_port)});
    }
    int ignored = 0;
    for (const Endpoint& target : wire::BroadcastTargets(join, Own(), peers, instances))
        SendStep(target, from_port, to_port, data, payload, ignored);
    if (g_instance != 0) {
        for (const Endpoint& instance : instances)
            SendStep(instance, from_port, to_port, data, payload, ignored);
        return int(payload);
    }
    return SendStep({wire::kBroadcast, htons(wire::kDefaultPort)}, from_port, to_port, data, payload,
                    host_error);
}

}  // namespace

int Send(uint32_t handle, const Socket& socket, const uint8_t* data, size_t length,
         const uint8_t* destination, int32_t& error) {
    static std::atomic<int> fail_logs{0};
    if (destination == nullptr && socket.peer.sin_family == 0) {
        error = wire::kNotConnected;
        return -1;
    }
    int host_error = 0;
    error = 0;
    const int result = SendDatagram(handle, socket, data, length, destination, error, host_error);
    if (result < 0) {
        if (error == 0) error = wire::WinsockQuiet(host_error);
        if (Capped(fail_logs, 20)) logx::Write(1, "nethle: send %X failed (%d)", handle, error);
    }
    return result;
}

void Deliver(const Endpoint& sender, uint16_t from_port, uint16_t to_port, const uint8_t* payload,
             size_t length) {
    static std::atomic<int> unbound_logs{0};
    static std::atomic<int> fail_logs{0};
    sockaddr_in mailbox{};
    bool found = false;
    if (to_port != 0) {  // link port 0 is an unbound socket's, which nothing may address
        std::lock_guard<std::mutex> lock(g_lock);
        for (const auto& [handle, socket] : g_sockets) {
            if (socket.udp && socket.link_port == to_port) {
                mailbox = socket.local;
                found = true;
            }
        }
    }
    if (!found) {
        if (Capped(unbound_logs, 20))
            logx::Write(1, "nethle: %d bytes for port %u, which nothing is bound to", int(length),
                        ntohs(to_port));
        return;
    }
    if (length > wire::kMaxDeliverable) {
        if (Capped(fail_logs, 20))
            logx::Write(1, "nethle: %zu bytes for port %u dropped: too long to hand on", length,
                        ntohs(to_port));
        return;
    }
    uint8_t* buffer = DeliverBuffer();
    wire::WritePrefix(buffer, {sender, from_port});
    std::memcpy(buffer + wire::kPrefix, payload, length);
    if (sendto(g_link, buffer, wire::kPrefix + length, 0, reinterpret_cast<const sockaddr*>(&mailbox),
               sizeof mailbox) < 0 &&
        Capped(fail_logs, 20))
        logx::Write(1, "nethle: delivery to port %u failed (%d)", ntohs(to_port),
                    wire::WinsockFull(errno));
}

int Recv(uint32_t handle, const Socket& socket, const Span* spans, size_t span_count,
         uint32_t from, uint32_t fromlen, int32_t& error) {
    static std::atomic<int> fail_logs{0};
    static std::atomic<int> cut_logs{0};
    static std::atomic<int> foreign_logs{0};
    static std::atomic<int> stranger_logs{0};
    uint8_t* buffer = RecvBuffer();
    const size_t capacity = wire::kPrefix + wire::kMaxPayload;
    sockaddr_in source{};
    socklen_t source_length = sizeof source;
    ssize_t received;
    if (socket.udp) {
        received = recvfrom(socket.fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&source),
                            &source_length);
    } else {
        // A stream keeps what the guest's buffers cannot take for the next receive: it takes no
        // more than the spans that the copy below fills.
        uint64_t wanted = 0;
        for (size_t i = 0; i < span_count; ++i) {
            const uint32_t room = GuestRoom(spans[i].address, spans[i].length);
            if (room == 0) break;
            wanted += room;
        }
        received = recv(socket.fd, buffer, size_t(std::min<uint64_t>(wanted, capacity)), 0);
    }
    if (received < 0) {
        error = wire::WinsockQuiet(errno);
        if (error != wire::kWouldBlock && Capped(fail_logs, 20))
            logx::Write(1, "nethle: recv %X failed (%d)", handle, error);
        return -1;
    }

    uint8_t sender[16] = {};
    const uint8_t* payload = buffer;
    size_t size = size_t(received);
    if (socket.udp) {
        // Only the link socket hands datagrams to a mailbox; anything else on this host that
        // finds the mailbox's port is ignored.
        if (source.sin_family != AF_INET || source.sin_addr.s_addr != g_link_source.address ||
            source.sin_port != g_link_source.port) {
            if (Capped(foreign_logs, 20))
                logx::Write(1, "nethle: datagram for %X from %s:%u ignored: not from the system link",
                            handle, wire::Text(source.sin_addr.s_addr).c_str(), ntohs(source.sin_port));
            error = wire::kWouldBlock;
            return -1;
        }
        if (size < wire::kPrefix) {
            error = wire::kWouldBlock;
            return -1;
        }
        const wire::Prefix prefix = wire::ReadPrefix(buffer);
        uint32_t address = g_local;
        if (!(prefix.sender == Own())) {
            std::lock_guard<std::mutex> lock(g_peer_lock);
            const int index = AddPeer(prefix.sender);
            if (index < 0) {
                // The peer table is full: this player cannot be named, so its datagram is
                // dropped rather than shown as the title's own.
                CountStranger();
                if (Capped(stranger_logs, 20))
                    logx::Write(2, "nethle: peer table full, datagram from %s:%u dropped",
                                wire::Text(prefix.sender.address).c_str(), ntohs(prefix.sender.port));
                error = wire::kWouldBlock;
                return -1;
            }
            if (!wire::IsPrivate(prefix.sender.address)) g_last_remote = index;
            address = wire::VirtualAddress(size_t(index));
        }
        const uint16_t family = 2;
        std::memcpy(sender, &family, 2);
        std::memcpy(sender + 2, &prefix.link_port, 2);
        std::memcpy(sender + 4, &address, 4);
        payload = buffer + wire::kPrefix;
        size -= wire::kPrefix;
    }

    size_t copied = 0;
    for (size_t i = 0; i < span_count && copied < size; ++i) {
        const size_t take = std::min<size_t>(size - copied, GuestRoom(spans[i].address, spans[i].length));
        if (take == 0) break;
        std::memcpy(kernel::g_base + spans[i].address, payload + copied, take);
        copied += take;
    }
    if (copied < size && Capped(cut_logs, 10))
        logx::Write(1, "nethle: %d byte datagram cut to %d", int(size), int(copied));
    if (from != 0 && GuestRoom(from, 16) == 16) std::memcpy(kernel::g_base + from, sender, 16);
    if (fromlen != 0 && GuestRoom(fromlen, 4) == 4) {
        const uint32_t sixteen = 16;
        std::memcpy(kernel::g_base + fromlen, &sixteen, 4);
    }
    return int(copied);
}

void LinkPump() {
    static std::atomic<int> fail_logs{0};
    std::vector<uint8_t> datagram(wire::kMaxPayload);
    for (;;) {
        pollfd link{g_link, POLLIN, 0};
        if (poll(&link, 1, 100) <= 0 || (link.revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t received = recvfrom(g_link, datagram.data(), datagram.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &from_length);
        if (received < 0) {
            const int32_t code = wire::WinsockFull(errno);
            if (code == wire::kWouldBlock || code == wire::kConnectionReset) continue;
            if (Capped(fail_logs, 20)) logx::Write(1, "nethle: link recv failed (%d)", code);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (from.sin_family != AF_INET || from_length < sizeof from) continue;
        Endpoint sender{from.sin_addr.s_addr, from.sin_port};
        if (g_instance == 0 && wire::IsLoopback(sender.address)) sender.address = g_local;
        if (sender == Own()) continue;  // the own broadcast
        const size_t size = size_t(received);
        const wire::Header header =
            wire::Parse(datagram.data(), size, !wire::IsPrivate(from.sin_addr.s_addr), g_key);
        if (header.verdict != wire::Verdict::kAccept) {
            const int reason = wire::RefusalReason(header.verdict);
            if (reason >= 0) CountRefused(reason);
            continue;
        }
        // Counted before the hand-over, so whoever reads the delivered datagram also sees it in
        // the traffic counters.
        CountReceived(TrafficSlot(sender), size);
        Deliver(sender, header.from_port, header.to_port, datagram.data() + header.length,
                size - header.length);
    }
}

}  // namespace nethle
