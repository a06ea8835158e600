// Sends on a blocking stream socket, through every call that sends (send, sendto, WSASend,
// WSASendTo, and the two WSA calls with an OVERLAPPED that finishes at once): one call hands over
// far more than the host takes at once, to a Python peer that reads slowly, and every byte must
// arrive in order with the whole count reported. A socket closed by another thread while such a
// send waits ends the send with 10038, and its descriptor, given to another connection, gets
// none of the bytes. A peer that resets the connection during such a send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/runtime/system/net_sock_kit.h"

namespace {

using guest_kit::Convention;
using namespace net_sock;

// Far more than the host's socket buffers hold between a small send buffer and the peer's small
// receive buffer.
constexpr uint32_t kSize = 4 << 20;
constexpr uint32_t kSendBuffer = 16384;

enum class Call { kSend, kSendTo, kWSASend, kWSASendTo };

struct Path {
    const char* label;
    Call call;
    bool overlapped;
};

const Path kPaths[] = {
    {"send", Call::kSend, false},
    {"sendto", Call::kSendTo, false},
    {"WSASend", Call::kWSASend, false},
    {"WSASendTo", Call::kWSASendTo, false},
    {"WSASend with an OVERLAPPED", Call::kWSASend, true},
    {"WSASendTo with an OVERLAPPED", Call::kWSASendTo, true},
};

// One send of size bytes at data to the peer at 127.0.0.1:port, through the path's call, on the
// calling guest thread. The WSA calls take the bytes in uneven buffers, an empty one among them.
struct Sent {
    uint32_t result = 0;
    uint32_t error = 0;
    uint32_t count = 0;  // lpNumberOfBytesSent of the WSA calls
};
Sent SendThrough(GuestSockets& guest, const Path& path, uint32_t s, uint32_t data, uint32_t size, uint16_t port,
                 uint32_t overlapped) {
    guest_kit::Guest& g = guest.g;
    Sent sent;
    const uint32_t to = guest.Sockaddr(A("127.0.0.1"), port);
    const uint32_t records = guest.Records({1, 70000, 0, size - 70006, 5},
                                           {data, data + 1, data, data + 70001, data + size - 5});
    const uint32_t count = g.Alloc(4);
    g.Write32(count, 0xEEEE);
    switch (path.call) {
        case Call::kSend:
            sent.result = g.Call(sub_FFFF0071, {s, data, size, 0}, Convention::kStdcall, path.label);
            break;
        case Call::kSendTo:
            sent.result = g.Call(sub_FFFF0072, {s, data, size, 0, to, 16}, Convention::kStdcall, path.label);
            break;
        case Call::kWSASend:
            sent.result = g.Call(sub_0048D7AD, {s, records, 5, count, 0, overlapped, 0}, Convention::kStdcall,
                                 path.label);
            break;
        case Call::kWSASendTo:
            sent.result = g.Call(sub_0048D7BC, {s, records, 5, count, 0, to, 16, overlapped, 0},
                                 Convention::kStdcall, path.label);
            break;
    }
    sent.error = guest.LastError();
    sent.count = g.Read32(count);
    return sent;
}

class StreamSend : public ::testing::Test, protected GuestSockets {
protected:
    static void SetUpTestSuite() { ASSERT_NE(StartLayer(), 0); }

    // Starts the peer with the arguments, reads the port it listens on and puts the pattern
    // into guest memory at data_.
    void Start(const std::vector<std::string>& args) {
        data_ = g.Alloc(kSize);
        g.WriteBytes(data_, PatternBytes(kSize, 1).data(), kSize);
        peer_ = std::make_unique<PythonPeer>(args);
        const std::string port = After(peer_->Line(), "port");
        ASSERT_FALSE(port.empty());
        port_ = uint16_t(std::stoi(port));
    }

    // A blocking stream socket with a small send buffer, connected to the peer.
    uint32_t Connected() {
        const uint32_t s = Socket(kStream);
        const uint32_t size = g.Alloc(4);
        g.Write32(size, kSendBuffer);
        EXPECT_EQ(g.Call(sub_0048D741, {s, kSolSocket, 0x1001, size, 4}, Convention::kStdcall, "SO_SNDBUF"), 0u);
        EXPECT_EQ(Connect(s, A("127.0.0.1"), port_), 0u) << LastError();
        EXPECT_FALSE(After(peer_->Line(), "peer").empty());
        return s;
    }

    std::unique_ptr<PythonPeer> peer_;
    uint16_t port_ = 0;
    uint32_t data_ = 0;
};

TEST_F(StreamSend, EveryByteArrivesInOrderThroughEachCall) {
    // One peer takes the connections one after another.
    ASSERT_NO_FATAL_FAILURE(Start({"slow", std::to_string(std::size(kPaths)), std::to_string(kSize), "16384", "1"}));
    PythonPeer& peer = *peer_;
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.label);
        const uint32_t s = Connected();
        Event event;
        const uint32_t overlapped = path.overlapped ? NewOverlapped(event) : 0;

        const Sent sent = SendThrough(*this, path, s, data_, kSize, port_, overlapped);
        if (path.call == Call::kSend || path.call == Call::kSendTo) {
            EXPECT_EQ(sent.result, kSize) << sent.error;
        } else {
            EXPECT_EQ(sent.result, 0u) << sent.error;
            EXPECT_EQ(sent.count, kSize);
        }
        if (path.overlapped) {
            EXPECT_EQ(g.Read32(overlapped), 0u);
            EXPECT_EQ(g.Read32(overlapped + 4), kSize);
            EXPECT_TRUE(event.Signalled());
        }
        // Closed at once: what is still on its way arrives all the same, and a short send
        // shows as a mismatch at once instead of a peer left waiting.
        EXPECT_EQ(Close(s), 0u);
        EXPECT_EQ(peer.Line(), "received ok " + std::to_string(kSize));
        EXPECT_EQ(peer.Line(), "closed");
    }
    EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(StreamSend, ACloseFromAnotherThreadEndsAWaitingSendWith10038) {
    ASSERT_NO_FATAL_FAILURE(Start({"stall", std::to_string(std::size(kPaths))}));
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.label);
        const uint32_t s = Connected();
        const int descriptor = nethle::Find(s).fd;
        Event event;
        const uint32_t overlapped = path.overlapped ? NewOverlapped(event) : 0;

        Sent sent;
        std::thread sender([&] {
            GuestSockets other;
            sent = SendThrough(other, path, s, data_, kSize, port_, overlapped);
        });
        // The send waits for a peer that reads nothing; the close lets it go whenever it comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(Close(s), 0u);
        // The closed socket's descriptor number now names another connection, as it would once
        // the host hands the number out again.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(dup2(pair[0], descriptor), descriptor);
        sender.join();

        EXPECT_EQ(sent.result, kFailure);
        EXPECT_EQ(sent.error, 10038u);
        if (path.overlapped) {
            EXPECT_EQ(g.Read32(overlapped), 0x1234u);  // a failed send does not finish it
            EXPECT_FALSE(event.Signalled());
        }
        uint8_t byte = 0;
        EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "bytes reached the reused descriptor";
        EXPECT_EQ(errno, EAGAIN);
        close(descriptor);
        close(pair[0]);
        close(pair[1]);
    }
}

// A peer that resets the connection while a blocking send waits for room: the send reports
// the bytes that went out, and the socket's next call (a send, or a receive) reports the reset,
// as do the sends after it.
TEST_F(StreamSend, APeerResetDuringASendIsReportedByTheNextCall) {
    enum class Next { kSend, kRecv };
    const Next nexts[] = {Next::kSend, Next::kRecv};
    ASSERT_NO_FATAL_FAILURE(Start({"reset", std::to_string(std::size(nexts))}));
    const Path& send = kPaths[0];
    for (const Next next : nexts) {
        SCOPED_TRACE(next == Next::kSend ? "next call send" : "next call recv");
        const uint32_t s = Connected();
        Sent first;
        std::thread sender([&] {
            GuestSockets other;
            first = SendThrough(other, send, s, data_, kSize, port_, 0);
        });
        EXPECT_EQ(peer_->Line(), "reset");  // the peer had a byte of this send first
        sender.join();
        EXPECT_GT(first.result, 0u) << first.error;
        EXPECT_LT(first.result, kSize);
        if (next == Next::kSend) {
            const Sent second = SendThrough(*this, send, s, data_, kSize, port_, 0);
            EXPECT_EQ(second.result, kFailure);
            EXPECT_EQ(second.error, 10054u);
        } else {
            EXPECT_EQ(g.Call(sub_FFFF006F, {s, data_, 16, 0}, Convention::kStdcall, "recv"), kFailure);
            EXPECT_EQ(LastError(), 10054u);
        }
        // The connection stays gone for later sends, under Winsock's code.
        const Sent later = SendThrough(*this, send, s, data_, 100, port_, 0);
        EXPECT_EQ(later.result, kFailure);
        EXPECT_EQ(later.error, 10054u);
        EXPECT_EQ(Close(s), 0u);
    }
    EXPECT_EQ(peer_->Wait(), 0);
}

// A non-blocking socket keeps the host's answer: what it takes at once is reported, and a full
// buffer is a would-block.
TEST_F(StreamSend, ANonBlockingSocketSendsWhatTheHostTakesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Start({"stall", std::to_string(std::size(kPaths))}));
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.label);
        const uint32_t s = Connected();
        ASSERT_EQ(SetNonBlocking(s, true), 0u);
        Event event;
        const uint32_t overlapped = path.overlapped ? NewOverlapped(event) : 0;
        const Sent first = SendThrough(*this, path, s, data_, kSize, port_, overlapped);
        const uint32_t taken = path.call == Call::kSend || path.call == Call::kSendTo ? first.result : first.count;
        EXPECT_GT(taken, 0u);
        EXPECT_LT(taken, kSize);
        // Nothing reads: the host's buffers stay full until the peer does.
        Sent next;
        for (int i = 0; i < 100 && next.result != kFailure; ++i)
            next = SendThrough(*this, path, s, data_, kSize, port_, 0);
        EXPECT_EQ(next.result, kFailure);
        EXPECT_EQ(next.error, 10035u);
        EXPECT_EQ(Close(s), 0u);
    }
}

}  // namespace
