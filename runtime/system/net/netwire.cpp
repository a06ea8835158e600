/*
 * Converts between the system link's byte layouts and the values the rest of the layer uses, with
 * no sockets involved. Addresses are built and read a byte at a time through memcpy, so they keep
 * network order whatever the host's byte order. Parse and WriteHeader are the two sides of one
 * datagram header, and WritePrefix and ReadPrefix are the two sides of one 8-byte delivery prefix.
 * The remaining functions are the rules the layer applies around them: broadcast targets, the join
 * text, and the Winsock codes and option names of host values.
 */
#include "runtime/system/net/netwire.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nethle::wire {

// Address(10, 254, 0, 1) stores the bytes 10, 254, 0, 1 in that order in memory, the layout
// sin_addr expects.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

// i & 3 keeps the index inside the four bytes: i = 5 reads octet 1.
uint8_t Octet(uint32_t address, int i) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    return bytes[i & 3];
}

bool IsLoopback(uint32_t address) { return Octet(address, 0) == 127; }

// 127.x counts as private too, so loopback players are handled like LAN ones.
bool IsPrivate(uint32_t address) {
    const uint8_t a = Octet(address, 0), b = Octet(address, 1);
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
}

std::string Text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", Octet(address, 0), Octet(address, 1),
                  Octet(address, 2), Octet(address, 3));
    return text;
}

uint32_t VirtualAddress(size_t index) {
    const size_t n = index + 1;
    return Address(10, 254, uint8_t(n >> 8), uint8_t(n));
}

bool VirtualIndex(uint32_t address, size_t& index) {
    if (Octet(address, 0) != 10 || Octet(address, 1) != 254) return false;
    const size_t n = size_t(Octet(address, 2)) << 8 | Octet(address, 3);
    if (n == 0) return false;  // 10.254.0.0 would be index -1
    index = n - 1;
    return true;
}

// Reasons 0 and 1 never come from a verdict; other verdicts such as kTooShort and kUnknownKind
// return -1 and are not counted.
int RefusalReason(Verdict verdict) {
    switch (verdict) {
        case Verdict::kKeylessPublic: return 2;
        case Verdict::kOtherKey: return 3;
        case Verdict::kOtherVersion: return 4;
        default: return -1;
    }
}

namespace {

// Keeps the bytes as they are, so ports stay in the network order WriteHeader stored them in.
uint16_t Raw16(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

// Reads the room key big-endian, which matches the htonl in WriteHeader on any host.
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// The keyless form is 'K','C', from port, to port (6 bytes). The keyed form is 'K','K', version,
// key, from port, to port (12 bytes), with version and key big-endian. The version is checked
// before the key, so a datagram with another version and another key counts as reason 4. An
// own_key of 0 accepts every key and also public keyless senders.
Header Parse(const uint8_t* data, size_t size, bool sender_public, uint32_t own_key) {
    Header header;
    if (size < kKeylessHeader) {
        header.verdict = Verdict::kTooShort;
        return header;
    }
    if (data[0] == 'K' && data[1] == 'C') {
        if (own_key != 0 && sender_public) {
            header.verdict = Verdict::kKeylessPublic;
            return header;
        }
        header.verdict = Verdict::kAccept;
        header.length = kKeylessHeader;
        header.from_port = Raw16(data + 2);
        header.to_port = Raw16(data + 4);
        return header;
    }
    // A datagram of 6 to 11 bytes that is not 'K','C' ends here as kUnknownKind.
    if (size < kKeyedHeader || data[0] != 'K' || data[1] != 'K') {
        header.verdict = Verdict::kUnknownKind;
        return header;
    }
    if (ntohs(Raw16(data + 2)) != kHeaderVersion) {
        header.verdict = Verdict::kOtherVersion;
        return header;
    }
    if (own_key != 0 && Big32(data + 4) != own_key) {
        header.verdict = Verdict::kOtherKey;
        return header;
    }
    header.verdict = Verdict::kAccept;
    header.length = kKeyedHeader;
    header.from_port = Raw16(data + 8);
    header.to_port = Raw16(data + 10);
    return header;
}

// out needs 12 bytes when keyed and 6 otherwise; the ports are copied in the order given, which
// callers keep as network order.
size_t WriteHeader(uint8_t* out, bool keyed, uint32_t key, uint16_t from_port, uint16_t to_port) {
    out[0] = 'K';
    if (!keyed) {
        out[1] = 'C';
        std::memcpy(out + 2, &from_port, 2);
        std::memcpy(out + 4, &to_port, 2);
        return kKeylessHeader;
    }
    out[1] = 'K';
    const uint16_t version = htons(kHeaderVersion);
    const uint32_t big_key = htonl(key);
    std::memcpy(out + 2, &version, 2);
    std::memcpy(out + 4, &big_key, 4);
    std::memcpy(out + 8, &from_port, 2);
    std::memcpy(out + 10, &to_port, 2);
    return kKeyedHeader;
}

// The layout is bytes 0 to 3 for the address, 4 to 5 for the port and 6 to 7 for the link port,
// all in the order they were held; ReadPrefix reads the same offsets back.
void WritePrefix(uint8_t* out, const Prefix& prefix) {
    std::memcpy(out, &prefix.sender.address, 4);
    std::memcpy(out + 4, &prefix.sender.port, 2);
    std::memcpy(out + 6, &prefix.link_port, 2);
}

Prefix ReadPrefix(const uint8_t* in) {
    Prefix prefix;
    std::memcpy(&prefix.sender.address, in, 4);
    std::memcpy(&prefix.sender.port, in + 4, 2);
    std::memcpy(&prefix.link_port, in + 6, 2);
    return prefix;
}

// listed searches both targets and reached, so a peer appearing twice in the table is sent to
// once; the cost grows with the square of the peer count.
std::vector<Endpoint> BroadcastTargets(const Endpoint& join, const Endpoint& own,
                                       const std::vector<Endpoint>& peers,
                                       const std::vector<Endpoint>& reached) {
    std::vector<Endpoint> targets;
    auto listed = [&](const Endpoint& e) {
        for (const Endpoint& t : targets)
            if (t == e) return true;
        for (const Endpoint& r : reached)
            if (r == e) return true;
        return false;
    };
    if (join.address != 0 && !(join == own) && !listed(join)) targets.push_back(join);
    for (const Endpoint& peer : peers) {
        // Endpoint ports are in network order, hence the comparison with htons(3074).
        if (IsPrivate(peer.address) && peer.port == htons(kDefaultPort)) continue;
        if (!listed(peer)) targets.push_back(peer);
    }
    return targets;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "host:5000" gives port 5000. "host" and "a:b:c" give the whole text with port 3074. "host:" and
// "host:x1" keep the default port 0.
JoinText SplitJoin(std::string_view text) {
    JoinText join;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        join.host = std::string(text);
        join.port = kDefaultPort;
        return join;
    }
    join.host = std::string(text.substr(0, colon));
    const std::string_view digits = text.substr(colon + 1);
    if (digits.empty()) return join;  // port 0: nothing is looked up
    uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return join;
        port = port * 10 + uint32_t(c - '0');
        // Checked after every digit, so the value never exceeds 65535 * 10 + 9: "70000" stops at
        // its last digit and leaves port 0.
        if (port > 65535) return join;
    }
    join.port = uint16_t(port);
    return join;
}

// Any errno not in the table becomes 10000 + errno, and EAGAIN and EINPROGRESS both become the
// would-block code.
int32_t WinsockFull(int error) {
    switch (error) {
        case EAGAIN:
        case EINPROGRESS: return kWouldBlock;
        case EINVAL: return kInvalid;
        case EMSGSIZE: return kMessageSize;
        case EADDRINUSE: return kAddressInUse;
        case ECONNRESET: return kConnectionReset;
        case ENOTCONN: return kNotConnected;
        case ECONNREFUSED: return kConnectionRefused;
        default: return 10000 + error;
    }
}

// Used for connect, shutdown and datagram paths, where a reset is reported as would-block.
int32_t WinsockQuiet(int error) {
    const int32_t code = WinsockFull(error);
    return code == kConnectionReset ? kWouldBlock : code;
}

// Names at level 0xFFFF that are not in the table keep the guest's number but move to the host's
// SOL_SOCKET level.
HostOption MapOption(uint32_t level, uint32_t name) {
    constexpr uint32_t kGuestSocketLevel = 0xFFFF;
    if (level != kGuestSocketLevel) return {int(level), int(name)};
    switch (name) {
        case 0x0004: return {SOL_SOCKET, SO_REUSEADDR};
        case 0x0008: return {SOL_SOCKET, SO_KEEPALIVE};
        case 0x0020: return {SOL_SOCKET, SO_BROADCAST};
        case 0x0080: return {SOL_SOCKET, SO_LINGER};
        case 0x1001: return {SOL_SOCKET, SO_SNDBUF};
        case 0x1002: return {SOL_SOCKET, SO_RCVBUF};
        case 0x1007: return {SOL_SOCKET, SO_ERROR};
        case 0x1008: return {SOL_SOCKET, SO_TYPE};
        default: return {SOL_SOCKET, int(name)};
    }
}

void BuildXnAddr(uint32_t address, uint16_t port, uint8_t out[kXnAddrSize]) {
    std::memset(out, 0, kXnAddrSize);
    std::memcpy(out, &address, 4);
    const uint16_t port_online = htons(port);
    std::memcpy(out + 8, &port_online, 2);
    const uint16_t distance = uint16_t(port - kDefaultPort);
    const uint8_t enet[6] = {0x00, 0x50, 0xF2, Octet(address, 1),
                             uint8_t(Octet(address, 2) ^ (distance >> 8)),
                             uint8_t(Octet(address, 3) ^ (distance & 0xFF))};
    std::memcpy(out + 10, enet, 6);
}

}  // namespace nethle::wire
