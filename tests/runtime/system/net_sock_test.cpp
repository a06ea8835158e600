// The socket replacements driven as the game drives them, through guest calls, against Python
// peers on loopback (net_sock_peer.py) and plain host sockets. The network layer runs as
// loopback instance 1, so 127.0.0.1 is the game's own address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/runtime/system/net_sock_kit.h"

namespace {

using guest_kit::Convention;
using namespace net_sock;

constexpr uint32_t kStreamSize = 1 << 20;
constexpr uint32_t kFionread = 0x4004667F;

class Sock : public ::testing::Test, protected GuestSockets {
protected:
    static void SetUpTestSuite() { ASSERT_NE(StartLayer(), 0); }

    // accept with room for the peer's address: the new handle and the address as the call wrote it.
    uint32_t Accept(uint32_t s, Name* peer = nullptr) {
        const uint32_t address = g.Alloc(16), length = g.Alloc(4);
        g.Write32(length, 16);
        const uint32_t handle = g.Call(sub_FFFF0064, {s, address, length}, Convention::kStdcall, "accept");
        if (peer != nullptr && handle != kFailure) {
            EXPECT_EQ(g.Read32(length), 16u);
            peer->family = g.Read16(address);
            peer->port = ntohs(g.Read16(address + 2));
            peer->address = g.Read32(address + 4);
        }
        return handle;
    }

    // A listening stream socket on 127.0.0.1 and its port.
    uint32_t Listener(uint16_t& port) {
        const uint32_t s = Socket(kStream);
        EXPECT_EQ(Bind(s, A("127.0.0.1"), 0), 0u);
        EXPECT_EQ(Listen(s), 0u);
        const Name name = SockName(s);
        EXPECT_EQ(name.result, 0u);
        EXPECT_EQ(name.family, 2);
        EXPECT_EQ(name.address, A("127.0.0.1"));
        port = name.port;
        return s;
    }

    uint32_t GetOption(uint32_t s, uint32_t level, uint32_t option, uint32_t& value, uint32_t size = 4) {
        const uint32_t buffer = g.Alloc(16), length = g.Alloc(4);
        g.Write32(length, size);
        const uint32_t result =
            g.Call(sub_FFFF006D, {s, level, option, buffer, length}, Convention::kStdcall, "getsockopt");
        value = g.Read32(buffer);
        if (result == 0) {
            EXPECT_LE(g.Read32(length), size);
        }
        return result;
    }
    uint32_t SetOption(uint32_t s, uint32_t level, uint32_t option, uint32_t value, uint32_t size = 4) {
        const uint32_t buffer = g.Alloc(16);
        g.Write32(buffer, value);
        return g.Call(sub_0048D741, {s, level, option, buffer, size}, Convention::kStdcall, "setsockopt");
    }

    // Sends the pattern through one small guest buffer; blocking sends take it all.
    void SendPattern(uint32_t s, uint32_t size, int seed, uint32_t chunk) {
        const uint32_t buffer = g.Alloc(chunk);
        for (uint32_t done = 0; done < size;) {
            const uint32_t n = std::min(chunk, size - done);
            g.WriteBytes(buffer, PatternBytes(n, seed, done).data(), n);
            ASSERT_EQ(g.Call(sub_FFFF0071, {s, buffer, n, 0}, Convention::kStdcall, "send"), n) << "at " << done;
            done += n;
        }
    }
};

TEST_F(Sock, EveryCallOnAnUnknownHandleFailsWithNotASocket) {
    const uint32_t s = 0x4321;
    const uint32_t word = g.Alloc(16), name = Sockaddr(A("127.0.0.1"), 9), buffer = g.Alloc(64);
    const uint32_t wsabuf = g.Alloc(8);
    g.Write32(wsabuf, 16);
    g.Write32(wsabuf + 4, buffer);
    g.Write32(word + 8, 4);
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"closesocket", [&] { return g.Call(sub_0048D720, {s}, Convention::kStdcall); }},
        {"shutdown", [&] { return g.Call(sub_0048D72B, {s, 2}, Convention::kStdcall); }},
        {"ioctlsocket", [&] { return g.Call(sub_0048D736, {s, kFionread, word}, Convention::kStdcall); }},
        {"setsockopt", [&] { return g.Call(sub_0048D741, {s, kSolSocket, 4, word, 4}, Convention::kStdcall); }},
        {"getsockopt", [&] { return g.Call(sub_FFFF006D, {s, kSolSocket, 4, word, word + 8}, Convention::kStdcall); }},
        {"getsockname", [&] { return g.Call(sub_FFFF006C, {s, buffer, word + 8}, Convention::kStdcall); }},
        {"bind", [&] { return g.Call(sub_0048D750, {s, name, 16}, Convention::kStdcall); }},
        {"connect", [&] { return g.Call(sub_0048D75B, {s, name, 16}, Convention::kStdcall); }},
        {"listen", [&] { return g.Call(sub_FFFF006E, {s, 1}, Convention::kStdcall); }},
        {"accept", [&] { return g.Call(sub_FFFF0064, {s, 0, 0}, Convention::kStdcall); }},
        {"recv", [&] { return g.Call(sub_FFFF006F, {s, buffer, 16, 0}, Convention::kStdcall); }},
        {"recvfrom", [&] { return g.Call(sub_FFFF0070, {s, buffer, 16, 0, 0, 0}, Convention::kStdcall); }},
        {"send", [&] { return g.Call(sub_FFFF0071, {s, buffer, 16, 0}, Convention::kStdcall); }},
        {"sendto", [&] { return g.Call(sub_FFFF0072, {s, buffer, 16, 0, name, 16}, Convention::kStdcall); }},
        {"WSARecv", [&] { return g.Call(sub_0048D78F, {s, wsabuf, 1, word, word + 4, 0, 0}, Convention::kStdcall); }},
        {"WSARecvFrom",
         [&] { return g.Call(sub_0048D79E, {s, wsabuf, 1, word, word + 4, 0, 0, 0, 0}, Convention::kStdcall); }},
        {"WSASend", [&] { return g.Call(sub_0048D7AD, {s, wsabuf, 1, word, 0, 0, 0}, Convention::kStdcall); }},
        {"WSASendTo",
         [&] { return g.Call(sub_0048D7BC, {s, wsabuf, 1, word, 0, name, 16, 0, 0}, Convention::kStdcall); }},
    };
    for (const auto& [label, call] : calls) {
        EXPECT_EQ(call(), kFailure) << label;
        EXPECT_EQ(LastError(), 10038u) << label;
    }
}

TEST_F(Sock, SocketMakesNonBlockingCloseOnExecHostSocketsOfTheTwoTypes) {
    EXPECT_EQ(g.Call(sub_0048D715, {23, kStream, 0}, Convention::kStdcall), kFailure);
    EXPECT_EQ(LastError(), 10047u);
    EXPECT_EQ(g.Call(sub_0048D715, {2, 3, 0}, Convention::kStdcall), kFailure);
    EXPECT_EQ(LastError(), 10044u);
    for (const uint32_t type : {kStream, kDatagram}) {
        const uint32_t s = Socket(type);
        ASSERT_NE(s, kFailure);
        const nethle::Socket record = nethle::Find(s);
        EXPECT_EQ(record.udp, type == kDatagram);
        EXPECT_TRUE(fcntl(record.fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(fcntl(record.fd, F_GETFL) & O_NONBLOCK);
        uint32_t value = 0;
        EXPECT_EQ(GetOption(s, kSolSocket, 0x1008, value), 0u);  // SO_TYPE
        EXPECT_EQ(value, type);
        EXPECT_EQ(Close(s), 0u);
        EXPECT_EQ(Close(s), kFailure);
        EXPECT_EQ(LastError(), 10038u);
    }
}

TEST_F(Sock, ARefusedConnectionGives10061BlockingOrNot) {
    // A port nothing listens on.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = A("127.0.0.1");
    socklen_t length = sizeof sa;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &length);
    close(probe);
    const uint16_t port = ntohs(sa.sin_port);

    const uint32_t blocking = Socket(kStream);
    EXPECT_EQ(Connect(blocking, A("127.0.0.1"), port), kFailure);
    EXPECT_EQ(LastError(), 10061u);

    // Non-blocking: the attempt runs on; select reports it done, and SO_ERROR gives the
    // Winsock code of the refusal, once.
    const uint32_t s = Socket(kStream);
    ASSERT_EQ(SetNonBlocking(s, true), 0u);
    if (Connect(s, A("127.0.0.1"), port) == kFailure && LastError() == 10035u) {
        std::vector<uint32_t> write = {s}, except = {s};
        EXPECT_GE(Select(nullptr, &write, &except, 10), 1u);
        uint32_t error = 0;
        EXPECT_EQ(GetOption(s, kSolSocket, 0x1007, error), 0u);
        EXPECT_EQ(error, 10061u);
        EXPECT_EQ(GetOption(s, kSolSocket, 0x1007, error), 0u);
        EXPECT_EQ(error, 0u);
    } else {
        EXPECT_EQ(LastError(), 10061u);
    }
    Close(s);
    Close(blocking);
}

TEST_F(Sock, AcceptReportsThePeersRealAddressAndAMegabyteCrossesBothWays) {
    uint16_t port = 0;
    const uint32_t listener = Listener(port);
    PythonPeer peer({"client", std::to_string(port), std::to_string(kStreamSize)});
    const std::string local = After(peer.Line(), "local");
    ASSERT_FALSE(local.empty());

    Name address;
    const uint32_t s = Accept(listener, &address);
    ASSERT_NE(s, kFailure) << LastError();
    EXPECT_EQ(address.family, 2);
    EXPECT_EQ(Text(address.address) + ":" + std::to_string(address.port), local);
    const nethle::Socket accepted = nethle::Find(s);
    EXPECT_FALSE(accepted.udp);
    EXPECT_TRUE(fcntl(accepted.fd, F_GETFD) & FD_CLOEXEC);

    SendPattern(s, kStreamSize, 1, 1000);
    EXPECT_EQ(peer.Line(), "received ok " + std::to_string(kStreamSize));

    // Back through a 700-byte buffer, with a 1-byte receive now and then.
    const uint32_t buffer = g.Alloc(700);
    std::vector<uint8_t> received;
    while (received.size() < kStreamSize) {
        const uint32_t size = received.size() % 7 == 0 ? 1 : 700;
        const uint32_t n = g.Call(sub_FFFF006F, {s, buffer, size, 0}, Convention::kStdcall, "recv");
        ASSERT_NE(n, kFailure) << LastError();
        ASSERT_NE(n, 0u) << "closed early at " << received.size();
        ASSERT_LE(n, size);
        const std::vector<uint8_t> bytes = g.ReadBytes(buffer, n);
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(received == PatternBytes(kStreamSize, 2));
    EXPECT_EQ(Close(s), 0u);
    EXPECT_EQ(peer.Line(), "closed");
    EXPECT_EQ(peer.Wait(), 0);
    Close(listener);
}

TEST_F(Sock, AMegabyteCrossesBothWaysThroughSmallWSARecvBuffers) {
    PythonPeer peer({"server", std::to_string(kStreamSize)});
    const std::string port = After(peer.Line(), "port");
    ASSERT_FALSE(port.empty());
    const uint32_t s = Socket(kStream);
    ASSERT_EQ(Connect(s, A("127.0.0.1"), uint16_t(std::stoi(port))), 0u) << LastError();
    const Name own = SockName(s);
    ASSERT_EQ(own.result, 0u);
    EXPECT_EQ(After(peer.Line(), "peer"), Text(own.address) + ":" + std::to_string(own.port));

    // One send of the whole megabyte through a small send buffer: far more than the host takes
    // at once, so the blocking send has to wait for room and go on until all of it is out.
    const uint32_t size = g.Alloc(4);
    g.Write32(size, 16384);
    ASSERT_EQ(g.Call(sub_0048D741, {s, kSolSocket, 0x1001, size, 4}, Convention::kStdcall, "SO_SNDBUF"), 0u);
    SendPattern(s, kStreamSize, 1, kStreamSize);
    EXPECT_EQ(peer.Line(), "received ok " + std::to_string(kStreamSize));

    // Two small buffers per call; every third call an empty one in between, which ends what
    // the call takes: bytes that would follow it stay queued, none are lost.
    const uint32_t first = g.Alloc(16), second = g.Alloc(500), wsabuf = g.Alloc(24);
    const uint32_t count = g.Alloc(4), flags = g.Alloc(4);
    std::vector<uint8_t> received;
    for (int call = 0; received.size() < kStreamSize; ++call) {
        const bool gap = call % 3 == 2;
        const uint32_t records[6] = {13, first, 0, second, 500, second};
        const uint32_t plain[4] = {7, first, 500, second};
        if (gap)
            g.WriteBytes(wsabuf, records, sizeof records);
        else
            g.WriteBytes(wsabuf, plain, sizeof plain);
        g.Write32(flags, 0xFFFF);
        const uint32_t result = g.Call(sub_0048D78F, {s, wsabuf, gap ? 3u : 2u, count, flags, 0, 0},
                                       Convention::kStdcall, "WSARecv");
        ASSERT_EQ(result, 0u) << LastError();
        EXPECT_EQ(g.Read32(flags), 0u);
        const uint32_t n = g.Read32(count);
        ASSERT_NE(n, 0u) << "closed early at " << received.size();
        const uint32_t in_first = std::min(n, gap ? 13u : 7u);
        ASSERT_LE(n, gap ? 13u : 507u);
        std::vector<uint8_t> bytes = g.ReadBytes(first, in_first);
        if (n > in_first) {
            const std::vector<uint8_t> more = g.ReadBytes(second, n - in_first);
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(received == PatternBytes(kStreamSize, 2));
    EXPECT_EQ(Close(s), 0u);
    EXPECT_EQ(peer.Line(), "closed");
    EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(Sock, ABlockingAcceptEndsWhenAnotherThreadClosesTheSocket) {
    uint16_t port = 0;
    const uint32_t listener = Listener(port);
    uint32_t result = 0, error = 0;
    std::thread waiter([&] {
        GuestSockets other;
        result = other.g.Call(sub_FFFF0064, {listener, 0, 0}, Convention::kStdcall);
        error = other.LastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Close(listener), 0u);
    waiter.join();
    EXPECT_EQ(result, kFailure);
    EXPECT_EQ(error, 10038u);
}

TEST_F(Sock, SelectWithoutKnownSocketsOnlyWaitsItsTimeOut) {
    std::vector<uint32_t> read = {0x999, 0x99D}, write;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Select(&read, &write, nullptr, 0, 100000), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(write.empty());
    // Without a time-out it does not wait at all (and so cannot hang).
    read = {0x999};
    std::vector<uint32_t> except = {0x9A1};
    EXPECT_EQ(Select(&read, nullptr, &except), 0u);
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(except.empty());
    // A known socket with nothing to read: the time-out passes and the set comes back empty.
    const uint32_t s = Socket(kDatagram);
    read = {s};
    EXPECT_EQ(Select(&read, nullptr, nullptr, 0, 50000), 0u);
    EXPECT_TRUE(read.empty());
    Close(s);
}

TEST_F(Sock, SelectRewritesEachSetWithItsReadyHandlesFromTheFirst64) {
    const uint32_t a = Socket(kDatagram), b = Socket(kDatagram);
    ASSERT_EQ(Bind(a, 0, 2701), 0u);
    ASSERT_EQ(Bind(b, 0, 2702), 0u);
    ASSERT_EQ(SendTo(a, A("127.0.0.1"), 2702, {1, 2, 3}), 3u);
    ASSERT_EQ(SendTo(b, A("127.0.0.1"), 2701, {4, 5}), 2u);
    std::vector<uint32_t> read = {0x999, b, a};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 2u);
    EXPECT_EQ(read, (std::vector<uint32_t>{b, a}));
    // Ready in two sets counts twice; a datagram socket can always be written.
    read = {b};
    std::vector<uint32_t> write = {a, 0x999, b};
    EXPECT_EQ(Select(&read, &write, nullptr, 10), 3u);
    EXPECT_EQ(read, (std::vector<uint32_t>{b}));
    EXPECT_EQ(write, (std::vector<uint32_t>{a, b}));
    // A count of 100 is read as its first 64 handles: b is the 64th, a the 65th.
    read.assign(100, 0x999);
    read[63] = b;
    read[64] = a;
    EXPECT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(read, (std::vector<uint32_t>{b}));
    Close(a);
    Close(b);
}

TEST_F(Sock, SelectSeesAStreamPeersAnswer) {
    PythonPeer peer({"echo"});
    const std::string port = After(peer.Line(), "port");
    ASSERT_FALSE(port.empty());
    const uint32_t s = Socket(kStream);
    ASSERT_EQ(Connect(s, A("127.0.0.1"), uint16_t(std::stoi(port))), 0u) << LastError();
    EXPECT_FALSE(After(peer.Line(), "peer").empty());
    std::vector<uint32_t> read = {s};
    EXPECT_EQ(Select(&read, nullptr, nullptr, 0, 0), 0u);
    EXPECT_TRUE(read.empty());
    const uint8_t ping[4] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(Send(s, ping, 4), 4u);
    read = {s};
    EXPECT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(read, (std::vector<uint32_t>{s}));
    // FIONREAD of a stream socket is the host's count as it stands.
    uint32_t waiting = 0;
    EXPECT_EQ(Ioctl(s, kFionread, waiting), 0u);
    EXPECT_GE(waiting, 1u);
    EXPECT_LE(waiting, 4u);
    std::vector<uint8_t> answer;
    while (answer.size() < 4) {
        uint32_t n = 0;
        const std::vector<uint8_t> bytes = Recv(s, 16, &n);
        ASSERT_NE(n, kFailure) << LastError();
        ASSERT_NE(n, 0u);
        answer.insert(answer.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(answer, (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
    // Shutting the sending side down ends the echo.
    EXPECT_EQ(g.Call(sub_0048D72B, {s, 1}, Convention::kStdcall, "shutdown"), 0u);
    EXPECT_EQ(peer.Line(), "closed");
    Close(s);
    EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(Sock, FionreadReportsAWaitingDatagramsPayloadSize) {
    const uint16_t link_port = StartLayer();
    const uint32_t s = Socket(kDatagram);
    ASSERT_EQ(Bind(s, 0, 2710), 0u);
    uint32_t waiting = 77;
    EXPECT_EQ(Ioctl(s, kFionread, waiting), 0u);
    EXPECT_EQ(waiting, 0u);
    PythonPeer peer({"datagram", std::to_string(link_port), "2710", "100"});
    EXPECT_EQ(peer.Line(), "sent");
    std::vector<uint32_t> read = {s};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(Ioctl(s, kFionread, waiting), 0u);
    EXPECT_EQ(waiting, 100u);
    const uint32_t buffer = g.Alloc(200), from = g.Alloc(16), fromlen = g.Alloc(4);
    ASSERT_EQ(g.Call(sub_FFFF0070, {s, buffer, 200, 0, from, fromlen}, Convention::kStdcall, "recvfrom"), 100u);
    EXPECT_EQ(g.ReadBytes(buffer, 100), PatternBytes(100, 3));
    EXPECT_EQ(ntohs(g.Read16(from + 2)), 7000);
    EXPECT_EQ(Text(g.Read32(from + 4)).rfind("10.254.", 0), 0u) << Text(g.Read32(from + 4));
    EXPECT_EQ(Ioctl(s, kFionread, waiting), 0u);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(peer.Wait(), 0);

    // FIONBIO: a non-blocking socket says would-block; a blocking one would wait.
    ASSERT_EQ(SetNonBlocking(s, true), 0u);
    uint32_t result = 0;
    Recv(s, 16, &result);
    EXPECT_EQ(result, kFailure);
    EXPECT_EQ(LastError(), 10035u);
    EXPECT_TRUE(nethle::Find(s).non_blocking);
    ASSERT_EQ(SetNonBlocking(s, false), 0u);
    EXPECT_FALSE(nethle::Find(s).non_blocking);
    Close(s);
}

TEST_F(Sock, OtherIoctlsGoToTheHostAndGiveBackOneWord) {
    const uint32_t s = Socket(kDatagram), t = Socket(kDatagram);
    ASSERT_EQ(Bind(s, 0, 2720), 0u);
    // TIOCOUTQ: what waits to be sent, a word the host writes.
    uint32_t value = 99;
    EXPECT_EQ(Ioctl(s, 0x5411, value), 0u);
    EXPECT_EQ(value, 0u);
    // A command the host does not know fails with its code (ENOTTY).
    value = 0;
    EXPECT_EQ(Ioctl(s, 0x40047307, value), kFailure);
    EXPECT_EQ(LastError(), 10025u);
    // SIOCGSTAMP writes a 16-byte time to its argument: the guest gets its first word (the
    // seconds' low half), and the bytes after it are left alone.
    ASSERT_EQ(SendTo(t, A("127.0.0.1"), 2720, {1}), 1u);
    std::vector<uint32_t> read = {s};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    Recv(s, 16);
    const uint32_t argument = g.Alloc(16);
    for (uint32_t i = 0; i < 16; i += 4) g.Write32(argument + i, 0xA5A5A5A5);
    const uint32_t result = g.Call(sub_0048D736, {s, 0x8906, argument}, Convention::kStdcall, "SIOCGSTAMP");
    if (result == 0) {
        const int64_t now = int64_t(std::time(nullptr));
        EXPECT_NEAR(double(g.Read32(argument)), double(uint32_t(now)), 3600.0);
    } else {
        EXPECT_EQ(g.Read32(argument), 0xA5A5A5A5u);
    }
    EXPECT_EQ(g.Read32(argument + 4), 0xA5A5A5A5u);
    EXPECT_EQ(g.Read32(argument + 8), 0xA5A5A5A5u);
    Close(s);
    Close(t);
}

TEST_F(Sock, SocketOptionsAreMappedAndWhatTheHostRefusesIsIgnored) {
    const uint32_t stream = Socket(kStream), datagram = Socket(kDatagram);
    struct Case {
        const char* label;
        uint32_t s, level, option, set, at_least;
    };
    const Case cases[] = {
        {"SO_REUSEADDR", stream, kSolSocket, 0x0004, 1, 1},
        {"SO_KEEPALIVE", stream, kSolSocket, 0x0008, 1, 1},
        {"SO_BROADCAST", datagram, kSolSocket, 0x0020, 1, 1},
        {"SO_SNDBUF", stream, kSolSocket, 0x1001, 65536, 65536},
        {"SO_RCVBUF", stream, kSolSocket, 0x1002, 65536, 65536},
        {"TCP_NODELAY, level passed on", stream, 6, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetOption(c.s, c.level, c.option, c.set), 0u) << c.label;
        uint32_t value = 0;
        EXPECT_EQ(GetOption(c.s, c.level, c.option, value), 0u) << c.label << " " << LastError();
        EXPECT_GE(value, c.at_least) << c.label;
    }
    uint32_t value = 7;
    EXPECT_EQ(GetOption(stream, kSolSocket, 0x1007, value), 0u);  // SO_ERROR
    EXPECT_EQ(value, 0u);
    // The guest's 4-byte linger record is too short for the host: refused, logged, reported
    // as done, and linger stays off.
    EXPECT_EQ(SetOption(stream, kSolSocket, 0x0080, 0x000A0001), 0u);
    EXPECT_EQ(GetOption(stream, kSolSocket, 0x0080, value, 8), 0u);
    EXPECT_EQ(value, 0u);
    // An option nobody knows: set "works", get fails with the host's code (ENOPROTOOPT).
    EXPECT_EQ(SetOption(stream, kSolSocket, 0x7777, 1), 0u);
    EXPECT_EQ(GetOption(stream, kSolSocket, 0x7777, value), kFailure);
    EXPECT_EQ(LastError(), 10092u);
    Close(stream);
    Close(datagram);
}

TEST_F(Sock, GetsocknameOfADatagramSocketNamesItsLinkPort) {
    const uint32_t s = Socket(kDatagram);
    Name name = SockName(s);
    EXPECT_EQ(name.result, 0u);
    EXPECT_EQ(name.family, 2);
    EXPECT_EQ(name.port, 0);
    EXPECT_EQ(name.address, 0u);
    ASSERT_EQ(Bind(s, A("127.0.0.1"), 4321), 0u);
    name = SockName(s);
    EXPECT_EQ(name.port, 4321);
    EXPECT_EQ(name.address, 0u);
    Close(s);
}

TEST_F(Sock, ADatagramSocketSendsToItsConnectedPeer) {
    const uint32_t a = Socket(kDatagram), b = Socket(kDatagram), c = Socket(kDatagram);
    ASSERT_EQ(Bind(b, 0, 2730), 0u);
    ASSERT_EQ(Connect(a, A("127.0.0.1"), 2730), 0u);
    const uint8_t hello[2] = {'h', 'i'};
    ASSERT_EQ(Send(a, hello, 2), 2u);
    std::vector<uint32_t> read = {b};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(Recv(b, 16), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(Send(c, hello, 2), kFailure);
    EXPECT_EQ(LastError(), 10057u);
    // shutdown of a datagram socket that is not connected on the host.
    EXPECT_EQ(g.Call(sub_0048D72B, {c, 2}, Convention::kStdcall, "shutdown"), kFailure);
    EXPECT_EQ(LastError(), 10057u);
    Close(a);
    Close(b);
    Close(c);
}

TEST_F(Sock, SendingToAClosedConnectionFailsWithoutEndingTheProgram) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = A("127.0.0.1");
    socklen_t length = sizeof sa;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(server, 1), 0);
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &length);
    const uint32_t s = Socket(kStream);
    ASSERT_EQ(Connect(s, A("127.0.0.1"), ntohs(sa.sin_port)), 0u);
    const int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(accepted);
    close(server);
    const std::vector<uint8_t> data(4096, 1);
    uint32_t result = 0;
    for (int i = 0; i < 100 && result != kFailure; ++i) {
        result = Send(s, data.data(), uint32_t(data.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, kFailure);
    const uint32_t error = LastError();
    EXPECT_TRUE(error == 10054u || error == 10032u) << error;
    Close(s);
}

TEST(SockRules, SocketOptionsAndTimeOutsAsTheHostTakesThem) {
    struct Option {
        uint32_t level, name;
        int host_level, host_name;
    };
    const Option options[] = {
        {0xFFFF, 0x0004, SOL_SOCKET, SO_REUSEADDR}, {0xFFFF, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
        {0xFFFF, 0x0020, SOL_SOCKET, SO_BROADCAST}, {0xFFFF, 0x0080, SOL_SOCKET, SO_LINGER},
        {0xFFFF, 0x1001, SOL_SOCKET, SO_SNDBUF},    {0xFFFF, 0x1002, SOL_SOCKET, SO_RCVBUF},
        {0xFFFF, 0x1007, SOL_SOCKET, SO_ERROR},     {0xFFFF, 0x1008, SOL_SOCKET, SO_TYPE},
        {0xFFFF, 0x0010, SOL_SOCKET, 0x0010},       // other options keep their number
        {6, 1, 6, 1},                               // other levels pass unchanged
        {0, 0x1001, 0, 0x1001},
    };
    for (const Option& o : options) {
        const nethle::wire::HostOption host = nethle::wire::MapOption(o.level, o.name);
        EXPECT_EQ(host.level, o.host_level) << std::hex << o.level << " " << o.name;
        EXPECT_EQ(host.name, o.host_name) << std::hex << o.level << " " << o.name;
    }
    struct Timeout {
        int32_t seconds, microseconds;
        int ms;
    };
    const Timeout timeouts[] = {
        {0, 0, 0}, {1, 500000, 1500}, {0, 999, 0}, {2, 1999, 2001},
        {-5, 0, 0}, {3000000, 0, INT_MAX}, {INT32_MAX, INT32_MAX, INT_MAX},
    };
    for (const Timeout& t : timeouts)
        EXPECT_EQ(nethle::TimeoutMs(t.seconds, t.microseconds), t.ms) << t.seconds << " s " << t.microseconds << " us";
}

TEST(SockThreads, WSAGetLastErrorIsPerThreadAndStartsAtZero) {
    GuestSockets main_thread;
    EXPECT_EQ(main_thread.Close(0x4321), kFailure);
    EXPECT_EQ(main_thread.LastError(), 10038u);
    uint32_t other_error = 1;
    std::thread other([&] {
        GuestSockets guest;
        other_error = guest.LastError();
    });
    other.join();
    EXPECT_EQ(other_error, 0u);
    // Success does not clear it.
    StartLayer();
    const uint32_t s = main_thread.Socket(kDatagram);
    ASSERT_NE(s, kFailure);
    EXPECT_EQ(main_thread.LastError(), 10038u);
    main_thread.Close(s);
}

}  // namespace
