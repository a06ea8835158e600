// The system link's wire rules on their own: headers, prefix, addresses, the broadcast list,
// the join text and the Winsock codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/system/net/netwire.h"

namespace {

using nethle::Endpoint;
namespace wire = nethle::wire;

// Parses dotted text into a network-order address; a text that inet_pton rejects fails the
// expectation and yields 0, because the address starts zeroed.
uint32_t A(const char* text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return address.s_addr;
}

// Narrows each int to a byte, so character literals and hex values can share one list.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (int b : bytes) out.push_back(uint8_t(b));
    return out;
}

// Keyless header, 6 bytes: kind 'K','C', then the from port and the to port, each big-endian. Here
// 1000 is 0x03E8 and 49153 is 0xC001, so the key is not written.
TEST(NetWire, HeadersAreByteExact) {
    uint8_t out[wire::kKeyedHeader];
    ASSERT_EQ(wire::WriteHeader(out, false, 0xABCDE, htons(1000), htons(49153)), 6u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), Bytes({'K', 'C', 0x03, 0xE8, 0xC0, 0x01}));
    // Keyed header, 12 bytes: kind 'K','K', two bytes 0x00 0x01 (the version byte sits at index
    // 3), the key 0xABCDE as 00 0A BC DE, then the same two ports.
    ASSERT_EQ(wire::WriteHeader(out, true, 0xABCDE, htons(1000), htons(49153)), 12u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              Bytes({'K', 'K', 0x00, 0x01, 0x00, 0x0A, 0xBC, 0xDE, 0x03, 0xE8, 0xC0, 0x01}));
}

// The 8-byte prefix is the sender address as stored, the sender port 3074 (0x0C02), then the link
// port 1000 (0x03E8). ReadPrefix must undo WritePrefix field by field.
TEST(NetWire, PrefixRoundTripsInNetworkOrder) {
    const wire::Prefix prefix{{A("198.51.100.9"), htons(3074)}, htons(1000)};
    uint8_t out[wire::kPrefix];
    wire::WritePrefix(out, prefix);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Bytes({198, 51, 100, 9, 0x0C, 0x02, 0x03, 0xE8}));
    const wire::Prefix back = wire::ReadPrefix(out);
    EXPECT_EQ(back.sender, prefix.sender);
    EXPECT_EQ(back.link_port, prefix.link_port);
}

// Each case gives a verdict and a header length. An accepted datagram reports 6 or 12; every
// refusal reports 0, which the fuzz target also requires.
TEST(NetWire, ParseVerdicts) {
    using V = wire::Verdict;
    const std::vector<uint8_t> keyless = Bytes({'K', 'C', 0x03, 0xE8, 0x00, 0x50, 'h', 'i'});
    const std::vector<uint8_t> keyed =
        Bytes({'K', 'K', 0x00, 0x01, 0x00, 0x0A, 0xBC, 0xDE, 0x03, 0xE8, 0x00, 0x50, 'x'});
    std::vector<uint8_t> version2 = keyed;
    // Raising the version byte from 1 to 2 makes the keyed header refused as another version,
    // whatever the key or sender.
    version2[3] = 2;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool sender_public;
        uint32_t own_key;
        V verdict;
        size_t header;
    };
    // A keyless header from a public sender is refused only when the receiver has its own key. A
    // keyed header with no own key is accepted for any key. Eleven bytes of a keyed header read as
    // an unknown kind rather than too short. The kind letters are case-sensitive.
    const std::vector<Case> cases = {
        {"empty", {}, false, 0, V::kTooShort, 0},
        {"five bytes", Bytes({'K', 'C', 0, 1, 0}), false, 0, V::kTooShort, 0},
        {"keyless private, no key", keyless, false, 0, V::kAccept, 6},
        {"keyless private, key set", keyless, false, 0xABCDE, V::kAccept, 6},
        {"keyless public, no key", keyless, true, 0, V::kAccept, 6},
        {"keyless public, key set", keyless, true, 0xABCDE, V::kKeylessPublic, 0},
        {"keyless header alone", Bytes({'K', 'C', 0, 1, 0, 2}), false, 0, V::kAccept, 6},
        {"keyed, same key", keyed, true, 0xABCDE, V::kAccept, 12},
        {"keyed, any key without own", keyed, true, 0, V::kAccept, 12},
        {"keyed, other key", keyed, true, 0x12345, V::kOtherKey, 0},
        {"keyed, other version", version2, true, 0xABCDE, V::kOtherVersion, 0},
        {"keyed, other version, no key", version2, false, 0, V::kOtherVersion, 0},
        {"keyed header cut short", Bytes({'K', 'K', 0, 1, 0, 0x0A, 0xBC, 0xDE, 3, 0xE8, 0}), true,
         0xABCDE, V::kUnknownKind, 0},
        {"unknown kind", Bytes({'X', 'Y', 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0}), false, 0, V::kUnknownKind, 0},
        {"lower-case kind", Bytes({'k', 'c', 0, 1, 0, 2}), false, 0, V::kUnknownKind, 0},
    };
    for (const Case& c : cases) {
        const wire::Header h = wire::Parse(c.data.data(), c.data.size(), c.sender_public, c.own_key);
        EXPECT_EQ(h.verdict, c.verdict) << c.name;
        EXPECT_EQ(h.length, c.header) << c.name;
    }
    // The ports come back in network order. The keyed sample carries 0x03E8 = 1000 and 0x0050 =
    // 80.
    const wire::Header h = wire::Parse(keyed.data(), keyed.size(), true, 0xABCDE);
    EXPECT_EQ(ntohs(h.from_port), 1000);
    EXPECT_EQ(ntohs(h.to_port), 80);
    // Only the three refusals a sender can be told about map to reasons 2–4. Too short and unknown
    // kind give -1.
    EXPECT_EQ(wire::RefusalReason(V::kKeylessPublic), 2);
    EXPECT_EQ(wire::RefusalReason(V::kOtherKey), 3);
    EXPECT_EQ(wire::RefusalReason(V::kOtherVersion), 4);
    EXPECT_EQ(wire::RefusalReason(V::kTooShort), -1);
    EXPECT_EQ(wire::RefusalReason(V::kUnknownKind), -1);
}

// The edges checked are 10/8, 127/8, 172.16/12 (172.15 and 172.32 fall outside), 192.168/16 and
// 169.254/16.
TEST(NetWire, PrivateAddresses) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.0.0.1", true},        {"127.0.0.2", true},     {"172.16.0.1", true},
        {"172.31.255.255", true},  {"172.15.0.1", false},   {"172.32.0.1", false},
        {"192.168.0.5", true},     {"192.169.0.5", false},  {"169.254.1.1", true},
        {"169.253.1.1", false},    {"198.51.100.9", false}, {"8.8.8.8", false},
        {"255.255.255.255", false}, {"11.0.0.1", false},
    };
    for (const auto& [text, is_private] : cases) EXPECT_EQ(wire::IsPrivate(A(text)), is_private) << text;
}

TEST(NetWire, VirtualAddresses) {
    EXPECT_EQ(wire::VirtualAddress(0), A("10.254.0.1"));
    EXPECT_EQ(wire::VirtualAddress(255), A("10.254.1.0"));
    EXPECT_EQ(wire::VirtualAddress(65533), A("10.254.255.254"));
    size_t index = 99;
    EXPECT_TRUE(wire::VirtualIndex(A("10.254.0.1"), index));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(wire::VirtualIndex(A("10.254.1.0"), index));
    EXPECT_EQ(index, 255u);
    EXPECT_TRUE(wire::VirtualIndex(A("10.254.255.255"), index));
    EXPECT_EQ(index, 65534u);
    index = 99;
    EXPECT_FALSE(wire::VirtualIndex(A("10.254.0.0"), index));  // names no peer
    EXPECT_FALSE(wire::VirtualIndex(A("10.253.0.1"), index));
    EXPECT_FALSE(wire::VirtualIndex(A("11.254.0.1"), index));
    EXPECT_EQ(index, 99u);
}

// Port 3074 is where the broadcast itself lands. So a LAN peer on 3074 is dropped, while one on
// another port is kept.
TEST(NetWire, BroadcastTargets) {
    const Endpoint own{A("192.168.0.2"), htons(3074)};
    const Endpoint lan_default{A("192.168.0.5"), htons(3074)};
    const Endpoint lan_other_port{A("192.168.0.5"), htons(3090)};
    const Endpoint remote{A("203.0.113.7"), htons(3074)};
    const Endpoint join{A("203.0.113.7"), htons(3074)};
    // The broadcast reaches a LAN player on 3074; one on another port needs its own datagram.
    EXPECT_EQ(wire::BroadcastTargets({}, own, {lan_default, lan_other_port}),
              std::vector<Endpoint>({lan_other_port}));
    // The join endpoint first, never twice.
    EXPECT_EQ(wire::BroadcastTargets(join, own, {lan_other_port, remote}),
              std::vector<Endpoint>({join, lan_other_port}));
    // The own endpoint as join endpoint is not a target.
    EXPECT_EQ(wire::BroadcastTargets(own, own, {}), std::vector<Endpoint>());
    // A repeated endpoint in the list is sent to once.
    EXPECT_EQ(wire::BroadcastTargets({}, own, {remote, remote}), std::vector<Endpoint>({remote}));
    // Loopback instances that the broadcast reaches one by one are not sent to twice.
    const Endpoint instance2{A("127.0.0.2"), htons(4000)};
    const Endpoint elsewhere{A("127.0.0.9"), htons(4000)};
    // The fourth argument lists endpoints the broadcast already reaches; they are dropped even
    // when one is the join endpoint.
    EXPECT_EQ(wire::BroadcastTargets(instance2, own, {instance2, elsewhere}, {instance2}),
              std::vector<Endpoint>({elsewhere}));
}

// The text splits at a single colon, and the port defaults to 3074 when there is none. With more
// than one colon, the whole text is the host.
TEST(NetWire, JoinText) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    };
    // Digits only: a sign, a space, a trailing letter, an empty port or a value above 65535
    // (including one that overflows) gives port 0 with the host kept. Leading zeros are accepted.
    const std::vector<Case> cases = {
        {"203.0.113.7:3080", "203.0.113.7", 3080},
        {"host.example", "host.example", 3074},
        {"a:b:c", "a:b:c", 3074},
        {":3080", "", 3080},
        {"1.2.3.4:65535", "1.2.3.4", 65535},
        {"1.2.3.4:65536", "1.2.3.4", 0},
        {"1.2.3.4:70000", "1.2.3.4", 0},
        {"1.2.3.4:12x", "1.2.3.4", 0},
        {"1.2.3.4:-1", "1.2.3.4", 0},
        {"1.2.3.4:+80", "1.2.3.4", 0},
        {"1.2.3.4:", "1.2.3.4", 0},
        {"1.2.3.4:0", "1.2.3.4", 0},
        {"1.2.3.4:000080", "1.2.3.4", 80},
        {"1.2.3.4:99999999999999999999", "1.2.3.4", 0},
        {"1.2.3.4: 80", "1.2.3.4", 0},
    };
    for (const Case& c : cases) {
        const wire::JoinText join = wire::SplitJoin(c.text);
        EXPECT_EQ(join.host, c.host) << c.text;
        EXPECT_EQ(join.port, c.port) << c.text;
    }
    // Trim strips spaces and tabs from both ends; all-blank text becomes empty.
    EXPECT_EQ(wire::Trim(" \t 203.0.113.7:3080 \t"), "203.0.113.7:3080");
    EXPECT_EQ(wire::Trim(" \t "), "");
}

// The full and quiet mappings agree everywhere except ECONNRESET. The quiet one reports it as
// 10035, a would-block.
TEST(NetWire, WinsockCodes) {
    const std::vector<std::tuple<int, int32_t, int32_t>> cases = {
        {EAGAIN, 10035, 10035},     {EINPROGRESS, 10035, 10035}, {EINVAL, 10022, 10022},
        {EMSGSIZE, 10040, 10040},   {EADDRINUSE, 10048, 10048},  {ECONNRESET, 10054, 10035},
        {ENOTCONN, 10057, 10057},   {ECONNREFUSED, 10061, 10061}, {EBADF, 10009, 10009},
        {ENETUNREACH, 10101, 10101},
    };
    for (const auto& [error, full, quiet] : cases) {
        EXPECT_EQ(wire::WinsockFull(error), full) << error;
        EXPECT_EQ(wire::WinsockQuiet(error), quiet) << error;
    }
}

}  // namespace
