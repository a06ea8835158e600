// The system link layer's state, its start, and the socket and peer tables.
#include "runtime/system/net/netlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/system/net/nethle.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"

namespace nethle {

// The containers live for the whole process: the layer's detached threads use them until the
// very end, so they are never destroyed.
std::mutex g_lock;
// Guest socket handle to its record; every access holds g_lock. CloseSockets empties it but leaves
// g_next_socket as it is.
std::unordered_map<uint32_t, Socket>& g_sockets = *new std::unordered_map<uint32_t, Socket>;
std::deque<PendingRecv>& g_pending = *new std::deque<PendingRecv>;
// AddSocket hands out 256, 260, 264 and so on, adding 4 per socket.
uint32_t g_next_socket = 256;
// Host-order port where AutoBind starts its next search for a free link port.
uint32_t g_next_vport = 49152;
uint8_t g_kid[8] = {};

// Guards g_peers, g_peer_index and g_last_remote. FindPeer and AddPeer take no lock themselves, so
// their callers must hold this one, as Recv does.
std::mutex g_peer_lock;
std::vector<Peer>& g_peers = *new std::vector<Peer>;
// Index of the last peer outside the private ranges whose datagram a game socket received; -1
// until there is one.
int g_last_remote = -1;
// Peer index by endpoint, so that a datagram's sender is found without walking the table.
static std::unordered_map<uint64_t, int>& g_peer_index = *new std::unordered_map<uint64_t, int>;

// The system link socket; -1 until OpenLink creates it.
int g_link = -1;
// Kept in host order; Own and the socket calls convert it with htons.
uint16_t g_port = wire::kDefaultPort;
uint32_t g_local = 0;
int g_instance = 0;
uint32_t g_key = 0;
// The only source address and port that Recv accepts mailbox datagrams from. OpenLink sets it.
Endpoint g_link_source;
// Set after OpenLink even when the link failed to open, so Port reports g_port from then on.
std::atomic<bool> g_ready{false};
std::atomic<int32_t> g_link_error{0};

// Per-thread Winsock code of the last failure; AddSocket sets it when the mailbox bind fails.
thread_local int32_t t_error = 0;

namespace {

constexpr uint16_t kFirstLinkPort = 49152;

std::once_flag g_init_once;

// Wraps to the first link port after 65535, e.g. 65535 → 49152 and 50000 → 50001.
uint16_t NextLinkPort(uint32_t port) { return port >= 65535 ? kFirstLinkPort : uint16_t(port + 1); }

sockaddr_in SockaddrOf(uint32_t address, uint16_t port_host) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port_host);
    return sa;
}

void StartThread(void (*body)(), const char* name) {
    try {
        std::thread([body, name] {
            threads::Started();
            threads::Name(name);
            body();
        }).detach();
    } catch (const std::exception& e) {
        logx::Write(3, "nethle: can't start the %s thread (%s)", name, e.what());
    }
}

// Creates the system link socket and binds it; a bind that fails is reported and the socket
// is bound to a port of the host's choosing instead, so that its own datagrams (local delivery)
// still come from one known address.
void OpenLink() {
    g_link = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_link < 0) {
        const int32_t code = wire::WinsockFull(errno);
        g_link_error = code;
        logx::Write(4, "nethle: system link can't bind UDP %u (%d)%s", g_port, code, "");
        return;
    }
    const int on = 1;
    setsockopt(g_link, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Each loopback instance binds to its own 127.0.0.k, so several copies can share the port.
    // Otherwise the socket listens on all interfaces.
    const uint32_t bind_address = g_instance != 0 ? g_local : htonl(INADDR_ANY);
    sockaddr_in sa = SockaddrOf(bind_address, g_port);
    if (bind(g_link, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int32_t code = wire::WinsockFull(errno);
        g_link_error = code;
        logx::Write(4, "nethle: system link can't bind UDP %u (%d)%s", g_port, code,
                    code == wire::kAddressInUse
                        ? ": the port is in use, by another copy? Give each its own system link port"
                        : "");
        // Port 0 lets the host pick a port, so the socket still has a fixed source address for
        // local delivery.
        sa.sin_port = 0;
        bind(g_link, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(g_link, reinterpret_cast<sockaddr*>(&bound), &length);
    g_link_source.address = g_instance != 0 ? g_local : htonl(INADDR_LOOPBACK);
    g_link_source.port = bound.sin_port;
}

void Start() {
    const int port_arg = app::PortArg();
    // A port argument turns instance mode off; the layer then uses the host's primary address.
    if (port_arg != 0) {
        g_instance = 0;
        g_local = PrimaryAddress();
    } else {
        g_instance = app::Instance();
        // Instance k lives at 127.0.0.k, e.g. instance 3 → 127.0.0.3.
        g_local = g_instance != 0 ? wire::Address(127, 0, 0, uint8_t(g_instance)) : PrimaryAddress();
    }
    {
        std::lock_guard<std::recursive_mutex> ui(app::UiLock());
        const int64_t port = port_arg != 0 ? port_arg : int64_t(app::Get().system_link_port);
        // A port outside 1..65535 leaves the default port in place.
        if (port >= 1 && port <= 65535) g_port = uint16_t(port);
        g_key = app::Get().system_link_key;
    }
    logx::Write(4, "nethle: system link on UDP %u (%s)%s", g_port,
                g_instance != 0 ? "loopback instance" : "LAN",
                g_key != 0 ? ", in an online room (its key required from past this network)" : "");
    OpenLink();
    g_ready = true;
    StartThread(Pump, "receive pump");
    StartThread(LinkPump, "system link");
    StartThread(TrafficReport, "traffic report");
}

}  // namespace

// True for the first limit calls only, e.g. with 20 the 21st call and every later one is false.
// The count keeps growing, so the logs stay quiet for the rest of the process.
bool Capped(std::atomic<int>& counter, int limit) {
    return counter.fetch_add(1, std::memory_order_relaxed) < limit;
}

// However many threads call this, Start runs once.
void Init() { std::call_once(g_init_once, Start); }

uint32_t PrimaryAddress() {
    uint32_t answer = 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // Connecting a UDP socket only picks the route and the source address; nothing is sent.
        sockaddr_in resolver = SockaddrOf(wire::Address(8, 8, 8, 8), 53);
        sockaddr_in own{};
        socklen_t length = sizeof own;
        if (connect(fd, reinterpret_cast<sockaddr*>(&resolver), sizeof resolver) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0)
            answer = own.sin_addr.s_addr;
        close(fd);
    }
    // With no route to reach, loopback stands in as the own address.
    return answer != 0 ? answer : htonl(INADDR_LOOPBACK);
}

Endpoint Own() { return {g_local, htons(g_port)}; }

uint16_t Port() { return g_ready ? g_port : 0; }

int32_t PortError() { return g_link_error; }

std::string LocalAddress() { return wire::Text(g_ready ? g_local : PrimaryAddress()); }

void CloseSockets() {
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto& [handle, socket] : g_sockets) close(socket.fd);
    g_sockets.clear();
    g_pending.clear();
}

uint32_t AddSocket(int fd, bool udp) {
    const int status = fcntl(fd, F_GETFL);
    // Non-blocking, so a receive with nothing waiting fails with EAGAIN, which Recv reports as
    // kWouldBlock.
    fcntl(fd, F_SETFL, (status < 0 ? 0 : status) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    Socket record;
    record.fd = fd;
    record.udp = udp;
    if (udp) {
        // The mailbox: the link socket hands this socket its datagrams here, so that host poll
        // sees them.
        sockaddr_in mailbox = SockaddrOf(htonl(INADDR_LOOPBACK), 0);
        socklen_t length = sizeof record.local;
        if (bind(fd, reinterpret_cast<sockaddr*>(&mailbox), sizeof mailbox) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&record.local), &length) != 0) {
            t_error = wire::WinsockQuiet(errno);
            close(fd);
            return kNoSocket;
        }
    }
    std::lock_guard<std::mutex> lock(g_lock);
    const uint32_t handle = g_next_socket;
    g_next_socket += 4;
    g_sockets[handle] = record;
    return handle;
}

// Returns a copy, or an empty Socket for an unknown handle; changing the copy does not change the
// table.
Socket Find(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_sockets.find(handle);
    return it == g_sockets.end() ? Socket{} : it->second;
}

uint16_t AutoBind(uint32_t handle) {
    static std::atomic<int> full_logs{0};
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_sockets.find(handle);
    if (it == g_sockets.end()) return 0;
    if (it->second.link_port != 0) return it->second.link_port;
    // Indexed by host-order port; each UDP socket's network-order link port is converted first.
    std::bitset<65536> held;
    for (const auto& [other, socket] : g_sockets)
        if (socket.udp && socket.link_port != 0) held.set(ntohs(socket.link_port));
    // One full cycle over 49152..65535; with every port held the socket stays unbound.
    uint32_t port = g_next_vport < kFirstLinkPort ? kFirstLinkPort : g_next_vport;
    // 16384 tries, one per port from 49152 to 65535.
    for (uint32_t tried = 0; tried < 65536 - kFirstLinkPort; ++tried, port = NextLinkPort(port)) {
        if (held.test(port)) continue;
        it->second.link_port = htons(uint16_t(port));
        g_next_vport = NextLinkPort(port);
        return it->second.link_port;
    }
    if (Capped(full_logs, 20)) logx::Write(2, "nethle: no free link port for %X", handle);
    return 0;
}

// A virtual address with a known peer index maps to that peer. The own address maps to Own(). Any
// other address gets the default link port, and outside instance mode loopback becomes g_local.
Endpoint ToReal(uint32_t guest_address) {
    size_t index = 0;
    if (wire::VirtualIndex(guest_address, index)) {
        std::lock_guard<std::mutex> lock(g_peer_lock);
        if (index < g_peers.size()) return g_peers[index].endpoint;
    }
    if (guest_address == g_local) return Own();
    uint32_t address = guest_address;
    if (g_instance == 0 && wire::IsLoopback(address)) address = g_local;
    return {address, htons(wire::kDefaultPort)};
}

namespace {
// Address in bits 16–47 and port in the low 16 bits, both in network order, so every endpoint has
// its own key.
uint64_t PeerKey(const Endpoint& endpoint) { return uint64_t(endpoint.address) << 16 | endpoint.port; }
}  // namespace

int FindPeer(const Endpoint& endpoint) {
    const auto it = g_peer_index.find(PeerKey(endpoint));
    return it == g_peer_index.end() ? -1 : it->second;
}

// Peers are never removed, so an index stays valid. The result is -1 once kMaxPeers players are
// known.
int AddPeer(const Endpoint& endpoint) {
    const int known = FindPeer(endpoint);
    if (known >= 0) return known;
    if (g_peers.size() >= wire::kMaxPeers) return -1;
    Peer peer;
    peer.endpoint = endpoint;
    g_peers.push_back(peer);
    g_peer_index[PeerKey(endpoint)] = int(g_peers.size() - 1);
    logx::Write(4, "nethle: peer %zu seen", g_peers.size());
    return int(g_peers.size() - 1);
}

}  // namespace nethle
