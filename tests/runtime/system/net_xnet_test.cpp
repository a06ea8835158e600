// The XNet replacements: start-up and stubs, keys and random bytes, the title's XNADDR, the
// mapping of other players' XNADDRs to virtual addresses 10.254.x.y and back, and (in a network
// namespace of its own, see net_xnet_dns_test.py) the name look-up.
//
// The peer table only grows during a process, so the address mapping is one test that walks
// through its cases in order from an empty table.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "core/kernel/objects/wait.h"
#include "core/mem/mem.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/runtime/system/net_shell_stub.h"
#include "tests/runtime/system/net_sock_kit.h"

namespace {

using guest_kit::Convention;
using namespace net_sock;
namespace wire = nethle::wire;
using XnAddr = std::array<uint8_t, 36>;

XnAddr Build(uint32_t address, uint16_t port) {
    XnAddr x;
    wire::BuildXnAddr(address, port, x.data());
    return x;
}

// An XNADDR as another console would send it: its address, port and some Ethernet bytes.
XnAddr Foreign(const char* address, uint16_t port, uint8_t tag) {
    XnAddr x{};
    const uint32_t ina = A(address);
    const uint16_t port_online = htons(port);
    std::memcpy(x.data(), &ina, 4);
    std::memcpy(x.data() + 8, &port_online, 2);
    x[10] = 0x00;
    x[11] = 0x50;
    x[12] = 0xF2;
    x[13] = tag;
    x[20] = tag;  // abOnline need not be zero
    return x;
}

TEST(XNetAddress, TitleXnAddrFromAddressAndPort) {
    struct Case {
        const char* address;
        uint16_t port;
        std::array<uint8_t, 6> enet;
    };
    const Case cases[] = {
        {"192.168.1.20", 3074, {0x00, 0x50, 0xF2, 0xA8, 0x01, 0x14}},
        {"192.168.1.20", 3075, {0x00, 0x50, 0xF2, 0xA8, 0x01, 0x15}},
        {"192.168.1.20", 3074 + 0x0102, {0x00, 0x50, 0xF2, 0xA8, 0x00, 0x16}},
        {"10.0.0.5", 3073, {0x00, 0x50, 0xF2, 0x00, 0xFF, 0xFA}},  // distance -1 is 0xFFFF
        {"127.0.0.2", 3074, {0x00, 0x50, 0xF2, 0x00, 0x00, 0x02}},
        {"203.0.113.77", 0, {0x00, 0x50, 0xF2, 0x00, 0x71 ^ 0xF3, 0x4D ^ 0xFE}},  // 0 - 3074 = 0xF3FE
    };
    for (const Case& c : cases) {
        const XnAddr x = Build(A(c.address), c.port);
        uint32_t ina = 0;
        std::memcpy(&ina, x.data(), 4);
        EXPECT_EQ(ina, A(c.address)) << c.address;
        for (int i = 4; i < 8; ++i) EXPECT_EQ(x[i], 0) << c.address;  // inaOnline
        EXPECT_EQ(x[8] << 8 | x[9], c.port) << c.address;             // network order
        for (int i = 0; i < 6; ++i) EXPECT_EQ(x[10 + i], c.enet[i]) << c.address << ":" << c.port << " byte " << i;
        for (int i = 16; i < 36; ++i) EXPECT_EQ(x[i], 0) << c.address;  // abOnline
    }
}

class XNet : public ::testing::Test, protected GuestSockets {
protected:
    static void SetUpTestSuite() { ASSERT_NE(StartLayer(), 0); }

    XnAddr Title() {
        const uint32_t block = g.Alloc(36);
        EXPECT_EQ(g.Call(sub_0048D70A, {block}, Convention::kStdcall, "XNetGetTitleXnAddr"), 6u);
        XnAddr x;
        const std::vector<uint8_t> bytes = g.ReadBytes(block, 36);
        std::copy(bytes.begin(), bytes.end(), x.begin());
        return x;
    }
    // XNetXnAddrToInAddr: the result and the address written.
    std::pair<uint32_t, uint32_t> ToInAddr(const XnAddr& x) {
        const uint32_t block = g.Alloc(36), kid = g.Alloc(8), ina = g.Alloc(4);
        g.WriteBytes(block, x.data(), 36);
        g.Write32(ina, 0xEEEEEEEE);
        const uint32_t result = g.Call(sub_0048D69B, {block, kid, ina}, Convention::kStdcall, "XNetXnAddrToInAddr");
        return {result, g.Read32(ina)};
    }
    XnAddr ToXnAddr(uint32_t ina, std::vector<uint8_t>* kid = nullptr) {
        const uint32_t block = g.Alloc(36), kid_block = g.Alloc(8);
        EXPECT_EQ(g.Call(sub_0048D886, {ina, block, kid != nullptr ? kid_block : 0}, Convention::kStdcall,
                         "XNetInAddrToXnAddr"),
                  0u);
        if (kid != nullptr) *kid = g.ReadBytes(kid_block, 8);
        XnAddr x;
        const std::vector<uint8_t> bytes = g.ReadBytes(block, 36);
        std::copy(bytes.begin(), bytes.end(), x.begin());
        return x;
    }
    static size_t Peers() {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        return nethle::g_peers.size();
    }
};

TEST_F(XNet, StartUpAndTheCallsThatOnlySucceed) {
    const uint32_t data = g.Alloc(404);
    std::vector<uint8_t> filler(404, 0xCC);
    g.WriteBytes(data, filler.data(), 404);
    EXPECT_EQ(g.Call(sub_0048DAE6, {0x0202, data}, Convention::kStdcall, "WSAStartup"), 0u);
    EXPECT_EQ(g.Read16(data), 0x0202);
    EXPECT_EQ(g.Read16(data + 2), 0x0202);
    const std::vector<uint8_t> rest = g.ReadBytes(data + 4, 396);
    EXPECT_EQ(rest, std::vector<uint8_t>(396, 0));
    EXPECT_EQ(g.Read32(data + 400), 0xCCCCCCCCu);  // nothing past the 400 bytes
    EXPECT_EQ(g.Call(sub_0048DAE6, {0x0202, 0}, Convention::kStdcall, "WSAStartup without data"), 0u);
    EXPECT_EQ(g.Call(sub_0048DACF, {0x1234}, Convention::kStdcall, "XNetStartup"), 0u);
    EXPECT_EQ(g.Call(sub_00433049, {}, Convention::kStdcall, "XNetGetEthernetLinkStatus"), 11u);
    EXPECT_EQ(g.Call(sub_004A0A8E, {7}, Convention::kStdcall, "one-argument function"), 0u);
    EXPECT_EQ(g.Call(sub_FFFF0063, {}, Convention::kStdcall, "slot 0063"), 0u);
    EXPECT_EQ(g.Call(sub_0048D690, {data}, Convention::kStdcall, "XNetUnregisterKey"), 0u);
    EXPECT_EQ(g.Call(sub_0048D6C9, {0}, Convention::kStdcall, "XNetDnsRelease of nothing"), 0u);
    EXPECT_EQ(nethle::Port(), StartLayer());
}

TEST_F(XNet, RandomBytesAndKeys) {
    // XNetRandom fills exactly cb bytes, differently each time, with every byte value in use.
    constexpr uint32_t kSize = 65536;
    const uint32_t first = g.Alloc(kSize + 4), second = g.Alloc(kSize);
    g.Write32(first + kSize, 0xA5A5A5A5);
    EXPECT_EQ(g.Call(sub_0048D66F, {first, kSize}, Convention::kStdcall, "XNetRandom"), 0u);
    EXPECT_EQ(g.Call(sub_0048D66F, {second, kSize}, Convention::kStdcall, "XNetRandom"), 0u);
    EXPECT_EQ(g.Read32(first + kSize), 0xA5A5A5A5u);
    const std::vector<uint8_t> a = g.ReadBytes(first, kSize), b = g.ReadBytes(second, kSize);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::set<uint8_t>(a.begin(), a.end()).size(), 256u);
    const uint32_t untouched = g.Alloc(4);
    g.Write32(untouched, 0x12345678);
    EXPECT_EQ(g.Call(sub_0048D66F, {untouched, 0}, Convention::kStdcall, "XNetRandom of nothing"), 0u);
    EXPECT_EQ(g.Read32(untouched), 0x12345678u);

    // XNetCreateKey: system link key identifiers (high four bits of the first byte clear),
    // different every time; 8 and 16 bytes and no more.
    std::set<std::vector<uint8_t>> kids;
    std::set<uint8_t> low_nibbles;
    for (int i = 0; i < 200; ++i) {
        const uint32_t kid = g.Alloc(12), key = g.Alloc(20);
        g.Write32(kid + 8, 0xA5A5A5A5);
        g.Write32(key + 16, 0xA5A5A5A5);
        ASSERT_EQ(g.Call(sub_0048D67A, {kid, key}, Convention::kStdcall, "XNetCreateKey"), 0u);
        const std::vector<uint8_t> bytes = g.ReadBytes(kid, 8);
        EXPECT_EQ(bytes[0] & 0xF0, 0);
        low_nibbles.insert(bytes[0]);
        kids.insert(bytes);
        EXPECT_EQ(g.Read32(kid + 8), 0xA5A5A5A5u);
        EXPECT_EQ(g.Read32(key + 16), 0xA5A5A5A5u);
    }
    EXPECT_EQ(kids.size(), 200u);
    EXPECT_GT(low_nibbles.size(), 8u);

    // XNetRegisterKey keeps the identifier, and XNetInAddrToXnAddr hands it back.
    const uint32_t kid = g.Alloc(8), key = g.Alloc(16);
    const uint8_t registered[8] = {0x01, 2, 3, 4, 5, 6, 7, 8};
    g.WriteBytes(kid, registered, 8);
    EXPECT_EQ(g.Call(sub_0048D685, {kid, key}, Convention::kStdcall, "XNetRegisterKey"), 0u);
    std::vector<uint8_t> handed;
    ToXnAddr(0, &handed);
    EXPECT_EQ(handed, std::vector<uint8_t>(registered, registered + 8));
}

TEST_F(XNet, XnAddrsOfOtherPlayersMapToVirtualAddressesAndBack) {
    ASSERT_EQ(Peers(), 0u) << "this test needs the empty peer table of a fresh process";
    const uint16_t port = StartLayer();
    const XnAddr own = Title();
    EXPECT_EQ(own, Build(A("127.0.0.1"), port));  // loopback instance 1

    // The title's own XNADDR is its own address; an address of 0 is refused.
    EXPECT_EQ(ToInAddr(own), std::make_pair(0u, A("127.0.0.1")));
    EXPECT_EQ(ToInAddr(XnAddr{}).first, 10022u);
    EXPECT_EQ(ToXnAddr(0), own);
    EXPECT_EQ(ToXnAddr(A("127.0.0.1")), own);

    // A first unknown public XNADDR becomes peer 1; the same XNADDR finds it again.
    const XnAddr public_one = Foreign("198.51.100.7", 3074, 1);
    EXPECT_EQ(ToInAddr(public_one), std::make_pair(0u, A("10.254.0.1")));
    EXPECT_EQ(ToInAddr(public_one), std::make_pair(0u, A("10.254.0.1")));
    EXPECT_EQ(Peers(), 1u);
    EXPECT_EQ(nethle::ToReal(A("10.254.0.1")), (nethle::Endpoint{A("198.51.100.7"), htons(3074)}));
    EXPECT_EQ(ToXnAddr(A("10.254.0.1")), public_one);

    // Another XNADDR for the same endpoint is that player (its first XNADDR stays); a port of
    // 0 reads as 3074.
    XnAddr same_endpoint = Foreign("198.51.100.7", 0, 9);
    EXPECT_EQ(ToInAddr(same_endpoint), std::make_pair(0u, A("10.254.0.1")));
    EXPECT_EQ(ToXnAddr(A("10.254.0.1")), public_one);

    // In instance mode a private address is a player of its own too.
    const XnAddr instance_two = Foreign("127.0.0.2", port, 2);
    EXPECT_EQ(ToInAddr(instance_two), std::make_pair(0u, A("10.254.0.2")));
    EXPECT_EQ(nethle::ToReal(A("10.254.0.2")), (nethle::Endpoint{A("127.0.0.2"), htons(port)}));

    // A peer met by its datagrams, before its XNADDR: built from its endpoint until it is known.
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        ASSERT_EQ(nethle::AddPeer({A("203.0.113.5"), htons(3080)}), 2);
    }
    EXPECT_EQ(ToXnAddr(A("10.254.0.3")), Build(A("203.0.113.5"), 3080));
    // Beyond the table, and any other address: built with port 3074.
    EXPECT_EQ(ToXnAddr(A("10.254.0.200")), Build(A("10.254.0.200"), 3074));
    EXPECT_EQ(ToXnAddr(A("192.0.2.44")), Build(A("192.0.2.44"), 3074));

    // Outside instance mode a private XNADDR is a player behind its router: first the room's
    // host (the join address), else a public peer without an XNADDR (the last on the same
    // port, else the first), else the last public sender, else a new peer.
    const int saved_instance = nethle::g_instance;
    const uint32_t saved_local = nethle::g_local;
    nethle::g_instance = 0;
    nethle::g_local = A("192.168.50.2");
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        ASSERT_EQ(nethle::AddPeer({A("198.51.100.20"), htons(3074)}), 3);  // 10.254.0.4
        ASSERT_EQ(nethle::AddPeer({A("198.51.100.21"), htons(3090)}), 4);  // 10.254.0.5
        ASSERT_EQ(nethle::AddPeer({A("198.51.100.22"), htons(3074)}), 5);  // 10.254.0.6
        ASSERT_EQ(nethle::AddPeer({A("192.168.50.9"), htons(3074)}), 6);   // private: never chosen
    }
    net_test::SetShell(0, 0, "203.0.113.50:3100");
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.10", 3074, 3)), std::make_pair(0u, A("10.254.0.8")));
    EXPECT_EQ(nethle::ToReal(A("10.254.0.8")), (nethle::Endpoint{A("203.0.113.50"), htons(3100)}));
    net_test::SetShell(0, 0, "");
    // Peer 3 (203.0.113.5:3080) is public and has no XNADDR, but the port 3074 picks the last
    // such peer on 3074: 198.51.100.22.
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.11", 3074, 4)), std::make_pair(0u, A("10.254.0.6")));
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.12", 3074, 5)), std::make_pair(0u, A("10.254.0.4")));
    // No public peer without an XNADDR on port 3099: the first one, 203.0.113.5.
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.13", 3099, 6)), std::make_pair(0u, A("10.254.0.3")));
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.14", 3099, 7)), std::make_pair(0u, A("10.254.0.5")));
    // Every public peer has its XNADDR now: the last public sender, else a new peer.
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        nethle::g_last_remote = 0;
    }
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.15", 3074, 8)), std::make_pair(0u, A("10.254.0.1")));
    {
        std::lock_guard<std::mutex> lock(nethle::g_peer_lock);
        nethle::g_last_remote = -1;
    }
    const size_t before = Peers();
    EXPECT_EQ(ToInAddr(Foreign("192.168.0.16", 3074, 9)), std::make_pair(0u, A("10.254.0.9")));
    EXPECT_EQ(Peers(), before + 1);
    // Outside instance mode a loopback XNADDR means this machine: its own address.
    EXPECT_EQ(ToInAddr(Foreign("127.0.0.1", 3074, 10)).second, A("10.254.0.10"));
    EXPECT_EQ(nethle::ToReal(A("10.254.0.10")), (nethle::Endpoint{A("192.168.50.2"), htons(3074)}));
    nethle::g_instance = saved_instance;
    nethle::g_local = saved_local;
}

// Run by net_xnet_dns_test.py inside a network namespace without a resolver, with its own
// hosts file (VARROW_DNS_NAMESPACE set); skipped anywhere else.
class XNetDns : public ::testing::Test, protected GuestSockets {
protected:
    void SetUp() override {
        if (std::getenv("VARROW_DNS_NAMESPACE") == nullptr) GTEST_SKIP() << "needs net_xnet_dns_test.py";
    }
    struct Answer {
        uint32_t result = 0, status = 0, count = 0, block = 0;
        std::vector<uint32_t> addresses;
        bool signalled = false;
        double seconds = 0;
    };
    Answer Lookup(const std::string& name) {
        Answer answer;
        auto event = std::make_shared<kernel::Object>(kernel::kKindEvent);
        event->manual_reset = true;
        const uint32_t handle = kernel::NewHandle(event);
        const uint32_t text = g.String(name), out = g.Alloc(4);
        const auto start = std::chrono::steady_clock::now();
        answer.result = g.Call(sub_0048D6B2, {text, handle, out}, Convention::kStdcall, "XNetDnsLookup");
        answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        answer.signalled = kernel::Wait({event}, false, 0, false) == kernel::kStatusWait0;
        kernel::CloseHandle(handle);
        answer.block = g.Read32(out);
        if (answer.block == 0) return answer;
        answer.status = g.Read32(answer.block);
        answer.count = g.Read32(answer.block + 4);
        for (uint32_t i = 0; i < 8; ++i) answer.addresses.push_back(g.Read32(answer.block + 8 + 4 * i));
        return answer;
    }
};

TEST_F(XNetDns, NamesInTheHostsFileResolveInTheirOrderUpToEight) {
    const Answer single = Lookup("single.varrow.test");
    EXPECT_EQ(single.result, 0u);
    ASSERT_NE(single.block, 0u);
    EXPECT_EQ(single.status, 0u);
    EXPECT_EQ(single.count, 1u);
    EXPECT_EQ(single.addresses[0], A("198.51.100.23"));
    EXPECT_EQ(single.addresses[1], 0u);
    EXPECT_TRUE(single.signalled);
    EXPECT_EQ(g.Call(sub_0048D6C9, {single.block}, Convention::kStdcall, "XNetDnsRelease"), 0u);
    EXPECT_EQ(mem::AllocationSize(single.block), 0u);

    const Answer many = Lookup("many.varrow.test");  // nine addresses in the hosts file
    ASSERT_NE(many.block, 0u);
    EXPECT_EQ(many.status, 0u);
    EXPECT_EQ(many.count, 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(many.addresses[i], A(("192.0.2." + std::to_string(i + 1)).c_str())) << i;
    g.Call(sub_0048D6C9, {many.block}, Convention::kStdcall, "XNetDnsRelease");
}

TEST_F(XNetDns, AnUnknownNameFailsInsideTheRecordAndStillSignals) {
    for (const char* name : {"nothing.varrow.test", ""}) {
        const Answer answer = Lookup(name);
        EXPECT_EQ(answer.result, 0u) << name;
        ASSERT_NE(answer.block, 0u) << name;
        EXPECT_EQ(answer.status, 11001u) << name;
        EXPECT_EQ(answer.count, 0u) << name;
        EXPECT_EQ(answer.addresses, std::vector<uint32_t>(8, 0)) << name;
        EXPECT_TRUE(answer.signalled) << name;
        std::printf("look-up of \"%s\" failed after %.3f s\n", name, answer.seconds);
        g.Call(sub_0048D6C9, {answer.block}, Convention::kStdcall, "XNetDnsRelease");
    }
}

}  // namespace
