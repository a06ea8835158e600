// The system link layer's state and operations, shared by the network layer's own files: the
// transport (netlink, netio, netpending, nettraffic, netjoin) and the guest replacements
// (nethle, netstream, netoptions, netselect, netoverlapped, netxnet, netxnaddr, netdns, with
// their shared helpers in netguest.h). Nothing outside runtime/system/net* includes it.
//
// Locks: g_lock (socket table, pending receives, g_kid) is taken before g_peer_lock (peer
// table) when both are held; g_peer_lock is never held while taking g_lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/system/net/netwire.h"

namespace nethle {

constexpr uint32_t kNoSocket = 0xFFFFFFFF;

// One game socket.
struct Socket {
    int fd = -1;                  // host descriptor; -1 in a failed lookup
    bool udp = false;
    bool non_blocking = false;    // guest view; every host socket is non-blocking
    uint16_t link_port = 0;       // network order; 0 until bound
    sockaddr_in local{};          // datagram sockets: the mailbox address (127.0.0.1:port)
    sockaddr_in peer{};           // connect's address; family 0 when not connected
    // Stream sockets: the guest shut the sending side down; and a connection error that a
    // send met after some of its bytes went out, kept (0 none) for the socket's next send or
    // receive to report, as the host reports it only once and the short send hid it.
    bool send_shut = false;
    int32_t held_error = 0;
};

struct Peer {
    Endpoint endpoint;
    uint8_t xnaddr[36] = {};
    bool has_xnaddr = false;
};

// A guest buffer: address and length.
struct Span {
    uint32_t address = 0;
    uint32_t length = 0;
};

// An overlapped receive that waits for data.
struct PendingRecv {
    uint32_t handle = 0;
    uint32_t overlapped = 0;      // guest WSAOVERLAPPED
    uint32_t from = 0;            // guest sockaddr for the sender, 0 when not wanted
    uint32_t fromlen = 0;         // guest int, 0 when not wanted
    std::vector<Span> spans;
};

// ---- State (see the locks above) ----
extern std::mutex g_lock;
extern std::unordered_map<uint32_t, Socket>& g_sockets;
extern std::deque<PendingRecv>& g_pending;
extern uint32_t g_next_socket;    // starts at 256, +4 per socket; never reused
extern uint32_t g_next_vport;     // host order, 49152..65535
extern uint8_t g_kid[8];

extern std::mutex g_peer_lock;
extern std::vector<Peer>& g_peers;
extern int g_last_remote;         // peer that last sent from a public address, -1 none

// Written once by Init before g_ready is set and the threads start.
extern int g_link;                // system link socket, -1 before Init
extern uint16_t g_port;           // host order
extern uint32_t g_local;          // own address
extern int g_instance;            // loopback instance 1..8, 0 when not one
extern uint32_t g_key;            // room key, 0 none
extern Endpoint g_link_source;    // where the link socket's datagrams come from on loopback
extern std::atomic<bool> g_ready;
extern std::atomic<int32_t> g_link_error;

// Winsock code of the calling thread's last failure (WSAGetLastError).
extern thread_local int32_t t_error;

// ---- Start ----
// Starts the layer once per process (later calls return at once).
void Init();
// The host's own address toward the Internet, 127.0.0.1 when there is none.
uint32_t PrimaryAddress();
// The join address of an online room (from the command line or the settings), address 0 when
// there is none; resolved again only when its text changes.
Endpoint JoinAddress();
// (g_local, g_port).
Endpoint Own();

// ---- Tables ----
// Registers a host socket (made non-blocking and close-on-exec; a datagram socket gets its
// loopback mailbox). The new handle, or kNoSocket with t_error set (the descriptor is closed).
uint32_t AddSocket(int fd, bool udp);
// A copy of the socket's record; fd -1 for an unknown handle.
Socket Find(uint32_t handle);
// The socket's link port, choosing the next free one from 49152 up when it has none (network
// order). 0 for an unknown handle, or when every link port is held.
uint16_t AutoBind(uint32_t handle);
// Where a guest address really is: a peer's endpoint for its virtual address, the own
// endpoint for g_local, else (address, 3074) with loopback read as g_local outside instances.
Endpoint ToReal(uint32_t guest_address);
// With g_peer_lock held: the index of the peer at exactly this endpoint, or -1.
int FindPeer(const Endpoint& endpoint);
// With g_peer_lock held: the index of the peer at this endpoint, adding it when new; -1 when
// the table is full. The only way peers enter the table.
int AddPeer(const Endpoint& endpoint);

// ---- Datagrams ----
// Sends one datagram from a game datagram socket (data: host bytes; destination: the guest's
// 16-byte sockaddr or null for the connected peer). Bytes sent, or negative with the Winsock
// code in error. Stream sockets send through SendStream (netguest.h).
int Send(uint32_t handle, const Socket& socket, const uint8_t* data, size_t length,
         const uint8_t* destination, int32_t& error);
// Hands a payload that arrived for a link port to the socket bound to it (through its mailbox).
void Deliver(const Endpoint& sender, uint16_t from_port, uint16_t to_port, const uint8_t* payload,
             size_t length);
// With g_lock held: receives one datagram (or stream bytes) into the guest spans, writing the
// sender (16 bytes) at from and 16 at fromlen when those are not 0. Bytes, or -1 with error.
int Recv(uint32_t handle, const Socket& socket, const Span* spans, size_t span_count,
         uint32_t from, uint32_t fromlen, int32_t& error);

// ---- Overlapped receives ----
// Finishes a guest WSAOVERLAPPED: InternalHigh = bytes, then Internal = status, then its event.
void Complete(uint32_t overlapped, uint32_t status, uint32_t bytes);
// With g_lock held: tries to finish a pending receive; false while it still has to wait.
bool TryComplete(const PendingRecv& pending);
// With g_lock held: finishes every pending receive of the socket as aborted (995, no bytes,
// its event set) and forgets it.
void AbortPending(uint32_t handle);

// ---- XNet ----
// The title's own XNADDR: g_local at g_port.
void TitleXnAddr(uint8_t out[wire::kXnAddrSize]);
// The address under which the game reaches the player of an XNADDR (XNetXnAddrToInAddr): the
// own address for the title's XNADDR, else a peer's virtual address, the peer found or added
// from the XNADDR, its endpoint, the join address or the last remote sender. 0, or 10022 (the
// address is 0 or the peer table is full).
int32_t XnAddrToInAddr(const uint8_t xnaddr[wire::kXnAddrSize], uint32_t& address);
// The XNADDR of an address the game holds (XNetInAddrToXnAddr): the title's own for 0 and
// g_local, a peer's stored or built one for its virtual address, else one built with port 3074.
void InAddrToXnAddr(uint32_t address, uint8_t out[wire::kXnAddrSize]);
// Bytes from the process's one random source (a Mersenne Twister seeded once from the system).
void Random(uint8_t* out, size_t size);

// ---- select ----
// A host descriptor set for ws_select.
struct ws_fd_set {
    uint32_t count = 0;
    int fd[64];
};
// select over host descriptors with poll: rewrites each given set with its ready descriptors
// and returns their total (a descriptor ready in two sets counts twice), or poll's negative
// result with errno. timeout_ms: -1 waits for ever.
int ws_select(ws_fd_set* read, ws_fd_set* write, ws_fd_set* except, int timeout_ms);
// A guest timeval (seconds, microseconds) in milliseconds, kept within 0..INT_MAX.
int TimeoutMs(int32_t seconds, int32_t microseconds);

// ---- Counters ----
// Datagram refusals by reason (2 to 4 are counted).
void CountRefused(int reason);
uint64_t Refused(int reason);
// Datagrams from players beyond the full peer table, dropped.
void CountStranger();
uint64_t Strangers();
// Traffic by peer: slot 0 broadcasts and strangers, slot i peer index i - 1 (64: from 63 on).
constexpr int kTrafficSlots = 65;
struct Traffic {
    uint64_t bytes_sent, datagrams_sent, bytes_received, datagrams_received;
};
// The slot of an endpoint (looks it up under g_peer_lock).
int TrafficSlot(const Endpoint& endpoint);
void CountSent(int slot, size_t datagram_bytes);
void CountReceived(int slot, size_t datagram_bytes);
Traffic TrafficOf(int slot);
// The report lines of one period from the growth of the counters since the previous period.
std::vector<std::string> TrafficLines(int seconds, const Traffic* growth, const uint64_t* refused,
                                      uint64_t strangers);

// ---- Threads (started by Init, detached, never end) ----
void LinkPump();
void Pump();
void TrafficReport();

// How many of the length bytes from a guest address lie inside the 4 GiB guest space.
inline uint32_t GuestRoom(uint32_t address, uint32_t length) {
    const uint64_t room = (uint64_t(1) << 32) - address;
    return length < room ? length : uint32_t(room);
}

// A message that can repeat is logged at most `limit` times per call site.
bool Capped(std::atomic<int>& counter, int limit);

}  // namespace nethle
