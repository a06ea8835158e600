// The system link's wire formats and the pure rules around them: the datagram header, the
// local delivery prefix, private and virtual addresses, the join text and the Winsock codes of
// host errors. Nothing here touches a socket, so every rule can be checked (and fuzzed) alone.
//
// Addresses are IPv4 addresses kept as the 32-bit value whose bytes in memory are the address
// in network order (as in sockaddr_in); ports inside Endpoint and link ports are 16-bit values
// in network order too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nethle {

// An address and UDP port, both in network order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

namespace wire {

constexpr uint16_t kDefaultPort = 3074;            // host order
constexpr size_t kKeylessHeader = 6;
constexpr size_t kKeyedHeader = 12;
constexpr uint16_t kHeaderVersion = 1;
constexpr size_t kMaxPayload = 65536;              // longer sends are cut to this
constexpr size_t kPrefix = 8;                      // local delivery prefix
// The largest UDP payload one IPv4 datagram carries (65,535 - 20 - 8).
constexpr size_t kMaxDatagram = 65507;
// The largest payload a game socket's mailbox can take with the delivery prefix in front.
constexpr size_t kMaxDeliverable = kMaxDatagram - kPrefix;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;        // 255.255.255.255 (same in both orders)
constexpr size_t kMaxPeers = 65534;

// Builds an address from its four octets (a.b.c.d).
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// Octet i (0 = first) of an address.
uint8_t Octet(uint32_t address, int i);
// 127.0.0.0/8.
bool IsLoopback(uint32_t address);
// First octet 10 or 127, or 172.16/12, 192.168/16, 169.254/16; every other address is public.
bool IsPrivate(uint32_t address);
// "a.b.c.d".
std::string Text(uint32_t address);

// Virtual address of peer index i: 10.254.hi.lo with (hi << 8 | lo) = i + 1.
uint32_t VirtualAddress(size_t index);
// The peer index a 10.254.x.y address names; false for other addresses and for 10.254.0.0,
// which names no peer.
bool VirtualIndex(uint32_t address, size_t& index);

// The header of a received datagram and what to do with it.
enum class Verdict {
    kAccept,
    kTooShort,        // under 6 bytes
    kUnknownKind,     // not 'K','C' nor a whole 'K','K' header
    kKeylessPublic,   // keyless from a public sender while a room key is set (reason 2)
    kOtherKey,        // another room's key (reason 3)
    kOtherVersion,    // another header version (reason 4)
};
// The refusal counter a verdict adds to (2 to 4), or -1 for verdicts that are not counted.
int RefusalReason(Verdict verdict);

struct Header {
    Verdict verdict = Verdict::kTooShort;
    size_t length = 0;         // header bytes before the payload
    uint16_t from_port = 0;    // sender's link port, network order
    uint16_t to_port = 0;      // receiver's link port, network order
};
// Reads a received datagram's header. sender_public: the sender's address as received is
// public; own_key: this layer's room key (0 none: any key is accepted).
Header Parse(const uint8_t* data, size_t size, bool sender_public, uint32_t own_key);

// Writes the keyed (when keyed) or keyless header; returns its length.
size_t WriteHeader(uint8_t* out, bool keyed, uint32_t key, uint16_t from_port, uint16_t to_port);

// Local delivery prefix: sender's address, sender's system link UDP port, sender's link port.
struct Prefix {
    Endpoint sender;
    uint16_t link_port = 0;
};
void WritePrefix(uint8_t* out, const Prefix& prefix);
Prefix ReadPrefix(const uint8_t* in);  // reads kPrefix bytes

// Who a broadcast goes to besides the broadcast itself: the join endpoint (when its address is
// not 0 and it is not the own endpoint), then every peer in table order except peers at a
// private address on port 3074 (the broadcast reaches those) and endpoints already listed.
// Endpoints in `reached` (the loopback instances a broadcast goes to one by one) are left out
// too, so that no player gets the same broadcast twice.
std::vector<Endpoint> BroadcastTargets(const Endpoint& join, const Endpoint& own,
                                       const std::vector<Endpoint>& peers,
                                       const std::vector<Endpoint>& reached = {});

// The join text split into host and port (host order). One ':' splits it, and the part after
// it must be decimal digits only, of at most 65535, else the port is 0 (nothing is looked up).
// No ':' or more than one: the whole text is the host, port 3074.
struct JoinText {
    std::string host;
    uint16_t port = 0;
};
// Spaces and tabs removed from both ends.
std::string_view Trim(std::string_view text);
JoinText SplitJoin(std::string_view trimmed);

// Winsock codes of host errno values. The full form maps the table alone; the quiet-reset form
// also turns a connection reset (a UDP port-unreachable report) into a would-block.
constexpr int32_t kWouldBlock = 10035;
constexpr int32_t kMessageSize = 10040;
constexpr int32_t kAddressInUse = 10048;
constexpr int32_t kConnectionReset = 10054;
constexpr int32_t kNotConnected = 10057;
constexpr int32_t kShutDown = 10058;
constexpr int32_t kNotSocket = 10038;
constexpr int32_t kInvalid = 10022;
constexpr int32_t kSocketTypeNotSupported = 10044;
constexpr int32_t kAddressFamilyNotSupported = 10047;
constexpr int32_t kTimedOut = 10060;
constexpr int32_t kConnectionRefused = 10061;
constexpr int32_t kHostNotFound = 11001;
constexpr int32_t kIoPending = 997;
constexpr int32_t kIoIncomplete = 996;
constexpr int32_t kOperationAborted = 995;
// Internal of a WSAOVERLAPPED whose operation has not finished.
constexpr uint32_t kStatusPending = 259;
int32_t WinsockFull(int error);
int32_t WinsockQuiet(int error);

// A guest socket option as the host names it. Level SOL_SOCKET (0xFFFF) and its options are
// renamed; every other level and option passes unchanged.
struct HostOption {
    int level = 0;
    int name = 0;
};
HostOption MapOption(uint32_t level, uint32_t name);

// XNADDR (36 bytes): +0 ina, +4 inaOnline, +8 wPortOnline (network order), +10 abEnet (6),
// +16 abOnline (20).
constexpr size_t kXnAddrSize = 36;
// The XNADDR of a player at address and UDP port (host order): ina = the address, the port in
// wPortOnline, abEnet 00 50 F2 then the address's last three octets, the last two mixed with
// the port's distance from 3074, so that players on one host differ.
void BuildXnAddr(uint32_t address, uint16_t port, uint8_t out[kXnAddrSize]);

}  // namespace wire
}  // namespace nethle
