// Xbox network addresses (XNADDR) and the addresses the game sees: every other player is shown
// under the virtual address of its entry in the peer table.
#include <arpa/inet.h>

#include <cstring>

#include "core/logx/logx.h"
#include "runtime/system/net/netlink.h"

namespace nethle {
namespace {

// The peer for an XNADDR that no peer has yet; g_peer_lock held. -1 when the table is full.
int PeerForNewXnAddr(const Endpoint& endpoint, const Endpoint& join) {
    const int known = FindPeer(endpoint);
    if (known >= 0) return known;
    if (!wire::IsPrivate(endpoint.address) || g_instance != 0) return AddPeer(endpoint);
    // A private address outside the loopback instances is a remote player's view of itself
    // behind its router: the player is the room's host, or a public sender already met.
    if (join.address != 0 && !wire::IsPrivate(join.address)) {
        const int host = AddPeer(join);
        return host >= 0 ? host : AddPeer(endpoint);
    }
    int same_port = -1, first = -1;
    for (size_t i = 0; i < g_peers.size(); ++i) {
        const Peer& peer = g_peers[i];
        if (peer.has_xnaddr || wire::IsPrivate(peer.endpoint.address)) continue;
        if (first < 0) first = int(i);
        if (peer.endpoint.port == endpoint.port) same_port = int(i);
    }
    if (same_port >= 0) return same_port;
    if (first >= 0) return first;
    if (g_last_remote >= 0) return g_last_remote;
    return AddPeer(endpoint);
}

}  // namespace

void TitleXnAddr(uint8_t out[wire::kXnAddrSize]) { wire::BuildXnAddr(g_local, g_port, out); }

int32_t XnAddrToInAddr(const uint8_t xnaddr[wire::kXnAddrSize], uint32_t& address) {
    uint32_t ina = 0;
    std::memcpy(&ina, xnaddr, 4);
    if (ina == 0) return wire::kInvalid;
    uint8_t own[wire::kXnAddrSize];
    TitleXnAddr(own);
    if (std::memcmp(own, xnaddr, wire::kXnAddrSize) == 0) {
        address = g_local;
        return 0;
    }
    // Read before g_peer_lock: it may resolve a name and takes the overlay lock.
    const Endpoint join = JoinAddress();
    std::lock_guard<std::mutex> lock(g_peer_lock);
    int index = -1;
    for (size_t i = 0; i < g_peers.size() && index < 0; ++i) {
        if (g_peers[i].has_xnaddr && std::memcmp(g_peers[i].xnaddr, xnaddr, wire::kXnAddrSize) == 0)
            index = int(i);
    }
    if (index < 0) {
        Endpoint endpoint;
        endpoint.address = g_instance == 0 && wire::IsLoopback(ina) ? g_local : ina;
        std::memcpy(&endpoint.port, xnaddr + 8, 2);
        if (endpoint.port == 0) endpoint.port = htons(wire::kDefaultPort);
        index = PeerForNewXnAddr(endpoint, join);
    }
    if (index < 0) return wire::kInvalid;
    Peer& peer = g_peers[size_t(index)];
    if (!peer.has_xnaddr) {
        std::memcpy(peer.xnaddr, xnaddr, wire::kXnAddrSize);
        peer.has_xnaddr = true;
        logx::Write(4, "nethle: peer %d has its XNADDR", index + 1);
    }
    address = wire::VirtualAddress(size_t(index));
    return 0;
}

void InAddrToXnAddr(uint32_t address, uint8_t out[wire::kXnAddrSize]) {
    if (address == 0 || address == g_local) return TitleXnAddr(out);
    size_t index = 0;
    if (wire::VirtualIndex(address, index)) {
        std::lock_guard<std::mutex> lock(g_peer_lock);
        if (index < g_peers.size()) {
            const Peer& peer = g_peers[index];
            if (peer.has_xnaddr)
                std::memcpy(out, peer.xnaddr, wire::kXnAddrSize);
            else
                wire::BuildXnAddr(peer.endpoint.address, ntohs(peer.endpoint.port), out);
            return;
        }
    }
    wire::BuildXnAddr(address, wire::kDefaultPort, out);
}

}  // namespace nethle
