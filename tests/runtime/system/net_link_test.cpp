// The live system link in one process: the layer starts as loopback instance 1 on a free port,
// the game's sockets are driven through the guest replacements, and plain host UDP sockets
// bound to other loopback addresses stand in for other instances and for hostile senders.
// Every address used is on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/settings.h"
#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "core/kernel/objects/wait.h"
#include "core/logx/logx.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/system/net_shell_stub.h"

namespace {

using guest_kit::Convention;
using nethle::Endpoint;
namespace wire = nethle::wire;

constexpr uint32_t kFailure = 0xFFFFFFFF;
constexpr int kArrivalMs = 10000;  // generous bound for a datagram to cross loopback

uint16_t g_port = 0;

uint32_t A(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// A plain host UDP socket: another instance or a hostile sender.
class RawPeer {
public:
    RawPeer(const char* address, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = A(address);
        sa.sin_port = htons(port);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << address << ":" << port;
        socklen_t length = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
        endpoint_ = {sa.sin_addr.s_addr, sa.sin_port};
    }
    ~RawPeer() { close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }

    void SendTo(const Endpoint& to, const std::vector<uint8_t>& bytes) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = to.address;
        sa.sin_port = to.port;
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
                  ssize_t(bytes.size()));
    }
    // To the layer's link socket.
    void SendToLink(const std::vector<uint8_t>& bytes) { SendTo({A("127.0.0.1"), htons(g_port)}, bytes); }

    // One datagram, or empty with ok false when none came within ms.
    std::vector<uint8_t> Receive(int ms, bool* ok = nullptr, Endpoint* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        std::vector<uint8_t> bytes(70000);
        if (poll(&p, 1, ms) <= 0) {
            if (ok) *ok = false;
            return {};
        }
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        const ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), &length);
        bytes.resize(n < 0 ? 0 : size_t(n));
        if (ok) *ok = n >= 0;
        if (from) *from = {sa.sin_addr.s_addr, sa.sin_port};
        return bytes;
    }

private:
    int fd_ = -1;
    Endpoint endpoint_;
};

std::vector<uint8_t> Keyless(uint16_t from_port, uint16_t to_port, const std::string& payload) {
    std::vector<uint8_t> bytes(wire::kKeylessHeader);
    wire::WriteHeader(bytes.data(), false, 0, htons(from_port), htons(to_port));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> Keyed(uint32_t key, uint16_t from_port, uint16_t to_port, const std::string& payload) {
    std::vector<uint8_t> bytes(wire::kKeyedHeader);
    wire::WriteHeader(bytes.data(), true, key, htons(from_port), htons(to_port));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Waits (with a generous bound) for a condition that another thread makes true.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < kArrivalMs; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

class Net : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_port = net_test::StartLoopbackLayer();
        ASSERT_NE(g_port, 0);
    }

    uint32_t NewSocket() {
        const uint32_t handle = g.Call(sub_0048D715, {2, 2, 17}, Convention::kStdcall, "socket");
        EXPECT_NE(handle, kFailure);
        return handle;
    }
    void SetNonBlocking(uint32_t handle, bool on = true) {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        nethle::g_sockets[handle].non_blocking = on;
    }
    uint32_t Bind(uint32_t handle, uint16_t port) {
        const uint32_t name = Sockaddr(0, port);
        return g.Call(sub_0048D750, {handle, name, 16}, Convention::kStdcall, "bind");
    }
    uint32_t Sockaddr(uint32_t address, uint16_t port) {
        const uint32_t block = g.Alloc(16);
        const uint16_t family = 2, net_port = htons(port);
        g.WriteBytes(block, &family, 2);
        g.WriteBytes(block + 2, &net_port, 2);
        g.WriteBytes(block + 4, &address, 4);
        return block;
    }
    uint32_t SendTo(uint32_t handle, uint32_t address, uint16_t port, const std::vector<uint8_t>& payload) {
        const uint32_t buffer = g.Alloc(uint32_t(payload.size()) + 16);
        if (!payload.empty()) g.WriteBytes(buffer, payload.data(), uint32_t(payload.size()));
        const uint32_t to = Sockaddr(address, port);
        return g.Call(sub_FFFF0072, {handle, buffer, uint32_t(payload.size()), 0, to, 16},
                      Convention::kStdcall, "sendto");
    }
    uint32_t LastError() { return g.Call(sub_0049ACC8, {}, Convention::kStdcall, "WSAGetLastError"); }

    struct Got {
        uint32_t result = kFailure;
        uint32_t error = 0;
        Endpoint from;  // address and link port as the game sees them
        std::vector<uint8_t> data;
    };
    // Waits with host poll on the game socket (as the game's select would), then recvfrom.
    Got RecvFrom(uint32_t handle, int wait_ms = kArrivalMs, uint32_t buffer_size = 70000) {
        Got got;
        const nethle::Socket socket = nethle::Find(handle);
        pollfd p{socket.fd, POLLIN, 0};
        poll(&p, 1, wait_ms);
        const uint32_t buffer = g.Alloc(buffer_size);
        const uint32_t from = g.Alloc(16), fromlen = g.Alloc(4);
        got.result = g.Call(sub_FFFF0070, {handle, buffer, buffer_size, 0, from, fromlen},
                            Convention::kStdcall, "recvfrom");
        if (got.result == kFailure) {
            got.error = LastError();
            return got;
        }
        EXPECT_EQ(g.Read16(from), 2);
        EXPECT_EQ(g.Read32(fromlen), 16u);
        got.from = {g.Read32(from + 4), g.Read16(from + 2)};
        got.data = g.ReadBytes(buffer, got.result);
        return got;
    }

    guest_kit::Guest g;
};

TEST_F(Net, StartsAsLoopbackInstanceOne) {
    EXPECT_EQ(nethle::Port(), g_port);
    EXPECT_EQ(nethle::PortError(), 0);
    EXPECT_EQ(nethle::LocalAddress(), "127.0.0.1");
    EXPECT_EQ(nethle::g_link_source, (Endpoint{A("127.0.0.1"), htons(g_port)}));
    nethle::Init();  // once only
    EXPECT_EQ(nethle::Port(), g_port);
    // A second link on the same address and port is refused by the host.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = A("127.0.0.1");
    sa.sin_port = htons(g_port);
    EXPECT_NE(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    close(s);
}

TEST_F(Net, EveryHostSocketIsCloseOnExec) {
    const uint32_t handle = NewSocket();
    EXPECT_TRUE(fcntl(nethle::g_link, F_GETFD) & FD_CLOEXEC);
    const nethle::Socket socket = nethle::Find(handle);
    EXPECT_TRUE(fcntl(socket.fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(socket.fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(socket.local.sin_addr.s_addr, A("127.0.0.1"));
    EXPECT_NE(socket.local.sin_port, 0);
}

TEST_F(Net, SocketCallErrors) {
    EXPECT_EQ(g.Call(sub_0048D715, {23, 2, 0}, Convention::kStdcall), kFailure);
    EXPECT_EQ(LastError(), 10047u);
    EXPECT_EQ(g.Call(sub_0048D715, {2, 3, 0}, Convention::kStdcall), kFailure);
    EXPECT_EQ(LastError(), 10044u);
    const uint32_t a = NewSocket(), b = NewSocket();
    EXPECT_GE(a, 256u);
    EXPECT_EQ(b, a + 4);
    // Unknown handles.
    EXPECT_EQ(Bind(0x12345, 1000), kFailure);
    EXPECT_EQ(LastError(), 10038u);
    EXPECT_EQ(SendTo(0x12345, A("127.0.0.1"), 1000, Text("x")), kFailure);
    EXPECT_EQ(LastError(), 10038u);
    EXPECT_EQ(RecvFrom(0x12345, 0).error, 10038u);
    // A datagram socket that is neither given a destination nor connected.
    const uint32_t buffer = g.Alloc(16);
    EXPECT_EQ(g.Call(sub_FFFF0072, {a, buffer, 4, 0, 0, 0}, Convention::kStdcall), kFailure);
    EXPECT_EQ(LastError(), 10057u);
    // A non-blocking socket with nothing queued.
    SetNonBlocking(a);
    EXPECT_EQ(RecvFrom(a, 0).error, 10035u);
}

TEST_F(Net, SendToOwnAddressIsDeliveredLocally) {
    const uint32_t a = NewSocket(), b = NewSocket();
    ASSERT_EQ(Bind(a, 1000), 0u);
    ASSERT_EQ(Bind(b, 2000), 0u);
    const nethle::Traffic before = nethle::TrafficOf(0);
    ASSERT_EQ(SendTo(a, A("127.0.0.1"), 2000, Text("to myself")), 9u);
    const Got got = RecvFrom(b);
    ASSERT_EQ(got.result, 9u);
    EXPECT_EQ(got.data, Text("to myself"));
    EXPECT_EQ(got.from, (Endpoint{A("127.0.0.1"), htons(1000)}));
    const nethle::Traffic after = nethle::TrafficOf(0);
    EXPECT_EQ(after.datagrams_sent, before.datagrams_sent);
    EXPECT_EQ(after.datagrams_received, before.datagrams_received);
}

TEST_F(Net, AnotherInstanceBecomesAPeerAndIsAnsweredThroughItsVirtualAddress) {
    const uint32_t b = NewSocket();
    ASSERT_EQ(Bind(b, 2100), 0u);
    RawPeer other("127.0.0.2", g_port);
    other.SendToLink(Keyless(1500, 2100, "hello"));
    const Got got = RecvFrom(b);
    ASSERT_EQ(got.result, 5u);
    EXPECT_EQ(got.data, Text("hello"));
    EXPECT_EQ(got.from.port, htons(1500));
    size_t index = 0;
    ASSERT_TRUE(wire::VirtualIndex(got.from.address, index)) << wire::Text(got.from.address);
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        ASSERT_LT(index, nethle::g_peers.size());
        EXPECT_EQ(nethle::g_peers[index].endpoint, other.endpoint());
    }
    EXPECT_EQ(nethle::ToReal(got.from.address), other.endpoint());

    // The answer to the virtual address reaches the instance with the keyless header.
    const int slot = nethle::TrafficSlot(other.endpoint());
    EXPECT_EQ(slot, int(index) + 1);
    const nethle::Traffic before = nethle::TrafficOf(slot);
    ASSERT_EQ(SendTo(b, got.from.address, 1500, Text("back")), 4u);
    Endpoint from;
    bool ok = false;
    EXPECT_EQ(other.Receive(kArrivalMs, &ok, &from), Keyless(2100, 1500, "back"));
    EXPECT_EQ(from, (Endpoint{A("127.0.0.1"), htons(g_port)}));
    const nethle::Traffic after = nethle::TrafficOf(slot);
    EXPECT_EQ(after.datagrams_sent - before.datagrams_sent, 1u);
    EXPECT_EQ(after.bytes_sent - before.bytes_sent, 6u + 4u + 28u);
    // Now a peer, its datagrams count in its own slot (the first counted as a stranger's).
    other.SendToLink(Keyless(1500, 2100, "again"));
    EXPECT_EQ(RecvFrom(b).data, Text("again"));
    EXPECT_TRUE(Eventually([&] { return nethle::TrafficOf(slot).datagrams_received == before.datagrams_received + 1; }));
    EXPECT_EQ(nethle::TrafficOf(slot).bytes_received - before.bytes_received, 6u + 5u + 28u);
}

TEST_F(Net, BroadcastGoesToTheOtherInstancesOnly) {
    const uint32_t a = NewSocket();
    ASSERT_EQ(Bind(a, 1234), 0u);
    RawPeer third("127.0.0.3", g_port), eighth("127.0.0.8", g_port);
    const std::string payload = "anyone there?";
    ASSERT_EQ(SendTo(a, wire::kBroadcast, 1234, Text(payload)), payload.size());
    EXPECT_EQ(third.Receive(kArrivalMs), Keyless(1234, 1234, payload));
    EXPECT_EQ(eighth.Receive(kArrivalMs), Keyless(1234, 1234, payload));
}

TEST_F(Net, HostileDatagramsAreDroppedCountedAndSurvived) {
    const uint32_t b = NewSocket();
    ASSERT_EQ(Bind(b, 2200), 0u);
    SetNonBlocking(b);
    RawPeer hostile("127.0.0.5", 0);
    const uint64_t version_before = nethle::Refused(4);
    std::vector<uint8_t> version2 = Keyed(0x77, 1, 2200, "v2");
    version2[3] = 2;
    std::vector<uint8_t> cut = Keyed(0x77, 1, 2200, "");
    cut.resize(11);
    hostile.SendToLink({});
    hostile.SendToLink(Text("KC"));
    hostile.SendToLink(Text("KC\x01"));
    hostile.SendToLink(cut);
    hostile.SendToLink(Text("XY\x00\x01\x08\x98 garbage"));
    hostile.SendToLink(version2);
    hostile.SendToLink(Keyless(1, 9999, "nobody is bound here"));
    hostile.SendToLink(Keyless(1, 0, "link port 0 names no socket"));
    std::vector<uint8_t> huge(65507, 'K');
    hostile.SendToLink(huge);  // 'K','K' with version 0x4B4B
    // Without a room key of its own the layer takes a keyed datagram of any key.
    hostile.SendToLink(Keyed(0x77, 1, 2200, "any key"));
    hostile.SendToLink(Keyless(1, 2200, "still alive"));
    Got got = RecvFrom(b);
    EXPECT_EQ(got.data, Text("any key"));
    got = RecvFrom(b);
    EXPECT_EQ(got.data, Text("still alive"));
    EXPECT_EQ(RecvFrom(b, 200).error, 10035u);  // nothing else came through
    // The link handled the datagrams in order, so the counts are final.
    EXPECT_EQ(nethle::Refused(4) - version_before, 2u);
}

TEST_F(Net, MailboxTakesDatagramsOnlyFromTheLinkSocket) {
    const uint32_t b = NewSocket();
    ASSERT_EQ(Bind(b, 2300), 0u);
    SetNonBlocking(b);
    const nethle::Socket socket = nethle::Find(b);
    // A stranger on this host writes a well-formed prefix straight into the mailbox.
    RawPeer stranger("127.0.0.1", 0);
    std::vector<uint8_t> forged(wire::kPrefix);
    wire::WritePrefix(forged.data(), {{A("127.0.0.1"), htons(g_port)}, htons(7)});
    forged.insert(forged.end(), {'f', 'o', 'r', 'g', 'e', 'd'});
    stranger.SendTo({socket.local.sin_addr.s_addr, socket.local.sin_port}, forged);
    Got got = RecvFrom(b);
    EXPECT_EQ(got.result, kFailure);
    EXPECT_EQ(got.error, 10035u);
    // A mailbox datagram shorter than the prefix is consumed as a would-block.
    ASSERT_EQ(sendto(nethle::g_link, "short", 5, 0, reinterpret_cast<const sockaddr*>(&socket.local),
                     sizeof socket.local),
              5);
    got = RecvFrom(b);
    EXPECT_EQ(got.error, 10035u);
    // The real path still works.
    ASSERT_EQ(SendTo(b, A("127.0.0.1"), 2300, Text("real")), 4u);
    got = RecvFrom(b);
    EXPECT_EQ(got.data, Text("real"));
}

TEST_F(Net, PayloadsThatCannotArriveWholeAreRefused) {
    const uint32_t a = NewSocket(), b = NewSocket();
    ASSERT_EQ(Bind(a, 2400), 0u);
    ASSERT_EQ(Bind(b, 2401), 0u);
    for (size_t size : {size_t(70000), size_t(65536), wire::kMaxDeliverable + 1}) {
        EXPECT_EQ(SendTo(a, A("127.0.0.1"), 2401, std::vector<uint8_t>(size, 1)), kFailure) << size;
        EXPECT_EQ(LastError(), 10040u) << size;
        EXPECT_EQ(SendTo(a, wire::kBroadcast, 2401, std::vector<uint8_t>(size, 1)), kFailure) << size;
        EXPECT_EQ(LastError(), 10040u) << size;
    }
    // The largest payload that fits arrives whole, locally and across the wire.
    std::vector<uint8_t> largest(wire::kMaxDeliverable);
    for (size_t i = 0; i < largest.size(); ++i) largest[i] = uint8_t(i * 13);
    ASSERT_EQ(SendTo(a, A("127.0.0.1"), 2401, largest), largest.size());
    EXPECT_EQ(RecvFrom(b).data, largest);
    RawPeer other("127.0.0.2", g_port);
    other.SendToLink(Keyless(2400, 2401, ""));  // make it a peer
    ASSERT_EQ(RecvFrom(b).result, 0u);
    const Endpoint peer = other.endpoint();
    uint32_t virtual_address = 0;
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        virtual_address = wire::VirtualAddress(size_t(nethle::FindPeer(peer)));
    }
    ASSERT_EQ(SendTo(a, virtual_address, 2401, largest), largest.size());
    const std::vector<uint8_t> wire_bytes = other.Receive(kArrivalMs);
    ASSERT_EQ(wire_bytes.size(), 6 + largest.size());
    EXPECT_TRUE(std::equal(largest.begin(), largest.end(), wire_bytes.begin() + 6));
}

TEST_F(Net, BindAndAutoBindShareTheLinkPorts) {
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        nethle::g_next_vport = 49152;
    }
    const uint32_t c = NewSocket(), d = NewSocket(), e = NewSocket();
    ASSERT_EQ(Bind(c, 49152), 0u);
    EXPECT_EQ(Bind(d, 49152), kFailure);  // taken
    EXPECT_EQ(LastError(), 10048u);
    EXPECT_EQ(nethle::Find(c).link_port, htons(49152));
    ASSERT_EQ(Bind(d, 0), 0u);
    EXPECT_EQ(nethle::Find(d).link_port, htons(49153));
    EXPECT_EQ(nethle::AutoBind(d), htons(49153));  // kept
    EXPECT_EQ(nethle::AutoBind(0x12345), 0);
    // After 65535 the search goes on at 49152 (held) and finds 49154.
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        nethle::g_next_vport = 65535;
    }
    EXPECT_EQ(nethle::AutoBind(e), htons(65535));
    const uint32_t f = NewSocket();
    EXPECT_EQ(nethle::AutoBind(f), htons(49154));

    // With every link port held, binding to any port fails instead of searching for ever.
    std::vector<uint32_t> fillers;
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        for (uint32_t port = 49152, handle = 0x40000000; port <= 65535; ++port, handle += 4) {
            nethle::Socket filler;
            filler.udp = true;
            filler.link_port = htons(uint16_t(port));
            nethle::g_sockets[handle] = filler;
            fillers.push_back(handle);
        }
    }
    const uint32_t g2 = NewSocket();
    EXPECT_EQ(nethle::AutoBind(g2), 0);
    EXPECT_EQ(Bind(g2, 0), kFailure);
    EXPECT_EQ(LastError(), 10048u);
    EXPECT_EQ(SendTo(g2, A("127.0.0.1"), 1000, Text("x")), kFailure);
    EXPECT_EQ(LastError(), 10048u);
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        for (uint32_t handle : fillers) nethle::g_sockets.erase(handle);
    }
    EXPECT_NE(nethle::AutoBind(g2), 0);
}

TEST_F(Net, ToRealMapsVirtualOwnAndOtherAddresses) {
    Endpoint first;
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        ASSERT_GE(nethle::AddPeer({A("127.0.0.6"), htons(4000)}), 0);
        first = nethle::g_peers[0].endpoint;
    }
    EXPECT_EQ(nethle::ToReal(A("10.254.0.1")), first);
    EXPECT_EQ(nethle::ToReal(A("10.254.0.0")), (Endpoint{A("10.254.0.0"), htons(3074)}));
    EXPECT_EQ(nethle::ToReal(A("10.254.255.254")), (Endpoint{A("10.254.255.254"), htons(3074)}));
    EXPECT_EQ(nethle::ToReal(A("127.0.0.1")), (Endpoint{A("127.0.0.1"), htons(g_port)}));
    // In instance mode another loopback address stays what it is.
    EXPECT_EQ(nethle::ToReal(A("127.0.0.5")), (Endpoint{A("127.0.0.5"), htons(3074)}));
    EXPECT_EQ(nethle::ToReal(A("203.0.113.7")), (Endpoint{A("203.0.113.7"), htons(3074)}));
    // The same endpoint is one peer.
    std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
    const int index = nethle::AddPeer({A("127.0.0.6"), htons(4000)});
    EXPECT_EQ(nethle::AddPeer({A("127.0.0.6"), htons(4000)}), index);
    EXPECT_NE(nethle::AddPeer({A("127.0.0.6"), htons(4001)}), index);
}

TEST_F(Net, JoinAddressFollowsTheCommandLineThenTheSettings) {
    struct Case {
        const char* argument;
        const char* setting;
        Endpoint expected;
    };
    const std::vector<Case> cases = {
        {" \t203.0.113.7:3080 ", "", {A("203.0.113.7"), htons(3080)}},
        {"", "198.51.100.4:3090", {A("198.51.100.4"), htons(3090)}},
        {"203.0.113.8", "198.51.100.4:3090", {A("203.0.113.8"), htons(3074)}},
        {"localhost:3075", "", {A("127.0.0.1"), htons(3075)}},  // kept in instance mode
        {":3080", "", {}},
        {"203.0.113.7:70000", "", {}},
        {"203.0.113.7:30x", "", {}},
        {"10.254.0.0:3074", "", {A("10.254.0.0"), htons(3074)}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        net_test::SetShell(1, 0, c.argument);
        app::Settings settings = app::Get();
        settings.join_ip = c.setting;
        app::SetForTest(settings);
        EXPECT_EQ(nethle::JoinAddress(), c.expected) << c.argument << " / " << c.setting;
        EXPECT_EQ(nethle::JoinAddress(), c.expected) << "again: " << c.argument;
    }
    net_test::SetShell(1, 0, "");
}

TEST_F(Net, OverlappedReceivesCompleteThroughThePump) {
    const uint32_t b = NewSocket();
    ASSERT_EQ(Bind(b, 2500), 0u);
    auto event = std::make_shared<kernel::Object>(kernel::kKindEvent);
    const uint32_t event_handle = kernel::NewHandle(event);
    ASSERT_NE(event_handle, 0u);
    const uint32_t overlapped = g.Alloc(20);
    g.Write32(overlapped, 259);
    g.Write32(overlapped + 16, event_handle);
    const uint32_t first = g.Alloc(4), second = g.Alloc(8), from = g.Alloc(16), fromlen = g.Alloc(4);
    nethle::PendingRecv pending{b, overlapped, from, fromlen, {{first, 4}, {second, 8}}};
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        nethle::g_pending.push_back(pending);
    }
    // Fifteen bytes into 4 + 8: the first twelve arrive, the rest is cut.
    ASSERT_EQ(SendTo(b, A("127.0.0.1"), 2500, Text("0123456789abcde")), 15u);
    ASSERT_EQ(kernel::Wait({event}, false, -int64_t(kArrivalMs) * 10000, false), kernel::kStatusWait0);
    EXPECT_EQ(g.Read32(overlapped), 0u);
    EXPECT_EQ(g.Read32(overlapped + 4), 12u);
    EXPECT_EQ(g.ReadBytes(first, 4), Text("0123"));
    EXPECT_EQ(g.ReadBytes(second, 8), Text("456789ab"));
    EXPECT_EQ(g.Read16(from + 2), htons(2500));
    EXPECT_EQ(g.Read32(from + 4), A("127.0.0.1"));
    EXPECT_EQ(g.Read32(fromlen), 16u);
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        EXPECT_TRUE(nethle::g_pending.empty());
        // A pending receive whose socket is gone completes with "not a socket".
        nethle::PendingRecv orphan{0x7777, overlapped, 0, 0, {{first, 4}}};
        g.Write32(overlapped, 259);
        EXPECT_TRUE(nethle::TryComplete(orphan));
        // One that has nothing to read yet stays pending.
        nethle::PendingRecv waiting{b, overlapped, 0, 0, {{first, 4}}};
        EXPECT_FALSE(nethle::TryComplete(waiting));
    }
    EXPECT_EQ(g.Read32(overlapped), 10038u);
    EXPECT_EQ(g.Read32(overlapped + 4), 0u);
    kernel::CloseHandle(event_handle);
}

TEST_F(Net, BlockingRecvfromWaitsAndEndsWhenTheSocketGoes) {
    const uint32_t b = NewSocket();
    ASSERT_EQ(Bind(b, 2600), 0u);
    uint32_t result = 0, error = 0;
    std::vector<uint8_t> data;
    std::thread reader([&] {
        guest_kit::Guest guest;
        const uint32_t buffer = guest.Alloc(64);
        result = guest.Call(sub_FFFF0070, {b, buffer, 64, 0, 0, 0}, Convention::kStdcall);
        if (result != kFailure) data = guest.ReadBytes(buffer, result);
        result = guest.Call(sub_FFFF0070, {b, buffer, 64, 0, 0, 0}, Convention::kStdcall);
        error = guest.Call(sub_0049ACC8, {}, Convention::kStdcall);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(SendTo(b, A("127.0.0.1"), 2600, Text("wake")), 4u);
    // Wait until the reader has taken it, then take the socket away under it.
    for (int i = 0; i < 1000; ++i) {
        int queued = 0;
        ioctl(nethle::Find(b).fd, FIONREAD, &queued);
        if (queued == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        close(nethle::g_sockets[b].fd);
        nethle::g_sockets.erase(b);
    }
    reader.join();
    EXPECT_EQ(data, Text("wake"));
    EXPECT_EQ(result, kFailure);
    EXPECT_EQ(error, 10038u);
}

TEST(NetTraffic, ReportLines) {
    std::vector<nethle::Traffic> growth(nethle::kTrafficSlots, nethle::Traffic{0, 0, 0, 0});
    const uint64_t none[5] = {0, 0, 0, 0, 0};
    EXPECT_TRUE(nethle::TrafficLines(30, growth.data(), none, 0).empty());
    growth[0] = {3000, 30, 0, 0};
    growth[64] = {0, 0, 7500, 60};
    const uint64_t refused[5] = {9, 9, 1, 2, 3};
    const std::vector<std::string> lines = nethle::TrafficLines(30, growth.data(), refused, 4);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "nethle: refused over 30 s: 1 without this room's key, 2 with another "
                        "room's key, 3 from another game build");
    EXPECT_EQ(lines[1], "nethle: dropped over 30 s: 4 from players past the full peer table");
    EXPECT_EQ(lines[2], "nethle: traffic over 30 s: up 0.8 kbit/s (1 packets/s), down 2.0 kbit/s "
                        "(2 packets/s), headers included");
    EXPECT_EQ(lines[3], "nethle:   broadcasts: up 0.8 kbit/s (1/s), down 0.0 kbit/s (0/s)");
    EXPECT_EQ(lines[4], "nethle:   peer 64+: up 0.0 kbit/s (0/s), down 2.0 kbit/s (2/s)");
}

// Runs in a process of its own (see net.cmake): the table stays full afterwards.
class PeerTableFull : public Net {};

TEST_F(PeerTableFull, StrangersAreDroppedNotShownAsTheOwnAddress) {
    // 65,534 "peer seen" lines go to a log file, not the test's output.
    char folder[] = "/tmp/net_peers_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    logx::Init(folder, "peers", false);

    const uint32_t b = NewSocket();
    ASSERT_EQ(Bind(b, 2700), 0u);
    SetNonBlocking(b);
    RawPeer known("127.0.0.7", 0);
    known.SendToLink(Keyless(1, 2700, "known"));
    Got got = RecvFrom(b);
    ASSERT_EQ(got.data, Text("known"));
    const uint32_t known_address = got.from.address;
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        for (uint32_t i = 0; nethle::g_peers.size() < wire::kMaxPeers; ++i)
            ASSERT_GE(nethle::AddPeer({wire::Address(10, 1, uint8_t(i >> 8), uint8_t(i)), htons(9)}), 0);
        EXPECT_EQ(nethle::AddPeer({A("10.2.0.1"), htons(9)}), -1);
    }
    const uint64_t strangers = nethle::Strangers();
    RawPeer stranger("127.0.0.9", 0);
    stranger.SendToLink(Keyless(1, 2700, "stranger"));
    got = RecvFrom(b);
    EXPECT_EQ(got.result, kFailure);
    EXPECT_EQ(got.error, 10035u);
    EXPECT_EQ(nethle::Strangers(), strangers + 1);
    // A known player still gets through, under its own virtual address.
    known.SendToLink(Keyless(1, 2700, "after"));
    got = RecvFrom(b);
    EXPECT_EQ(got.data, Text("after"));
    EXPECT_EQ(got.from.address, known_address);
    // Sends to every virtual address still work, and 10.254.255.255 is no peer.
    EXPECT_EQ(nethle::ToReal(A("10.254.255.254")), (Endpoint{A("10.1.255.252"), htons(9)}));
    EXPECT_EQ(nethle::ToReal(A("10.254.255.255")), (Endpoint{A("10.254.255.255"), htons(3074)}));
}

}  // namespace
