// Overlapped receives and sends through guest calls: a receive with nothing to read pends and
// is finished by the receive pump, with its event set; closesocket and WSACancelOverlappedIO
// finish pending receives as aborted; WSAGetOverlappedResult reports both. A Python peer
// streams through overlapped receives on a stream socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/objects/object.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/runtime/system/net_sock_kit.h"

namespace {

using guest_kit::Convention;
using namespace net_sock;

// Status the guest keeps in the first word of an OVERLAPPED while its operation pends; the tests
// compare against it and also plant it in a record that was never used.
constexpr uint32_t kPending = 259;

// Each test uses the guest context g and the socket helpers from GuestSockets; the layer is
// started once for the whole suite.
class Overlapped : public ::testing::Test, protected GuestSockets {
protected:
    // Runs once before any test of the suite; a zero from StartLayer stops the suite.
    static void SetUpTestSuite() { ASSERT_NE(StartLayer(), 0); }

    // WSABUF records for the buffer sizes; the buffers themselves in buffers.
    uint32_t Buffers(const std::vector<uint32_t>& sizes, std::vector<uint32_t>& buffers) {
        // Cleared first so that buffers[i] pairs with sizes[i] and with the i-th record Records
        // builds.
        buffers.clear();
        // Each buffer is allocated 16 bytes larger than its record's size.
        for (const uint32_t size : sizes) buffers.push_back(g.Alloc(size + 16));
        return Records(sizes, buffers);
    }
    // Calls the guest's WSARecvFrom with a fresh flags word that is never read back, and 0 as the
    // last argument, the completion routine.
    uint32_t RecvFrom(uint32_t s, uint32_t records, uint32_t count, uint32_t received, uint32_t from,
                      uint32_t fromlen, uint32_t overlapped) {
        const uint32_t flags = g.Alloc(4);
        return g.Call(sub_0048D79E, {s, records, count, received, flags, from, fromlen, overlapped, 0},
                      Convention::kStdcall, "WSARecvFrom");
    }
    // What one WSAGetOverlappedResult call gave: its return value, the last error read right after
    // it, and the byte count and flags it wrote.
    struct Result {
        uint32_t result = 0, error = 0, bytes = 0, flags = 0;
    };
    // Seeds bytes and flags with 0xEEEE so a test can see whether the call wrote them; the socket
    // argument is 0, and wait selects the blocking form.
    Result GetResult(uint32_t overlapped, bool wait) {
        Result r;
        const uint32_t bytes = g.Alloc(4), flags = g.Alloc(4);
        g.Write32(bytes, 0xEEEE);
        g.Write32(flags, 0xEEEE);
        r.result = g.Call(sub_0048D775, {0, overlapped, bytes, wait ? 1u : 0u, flags}, Convention::kStdcall,
                          "WSAGetOverlappedResult");
        r.error = LastError();
        r.bytes = g.Read32(bytes);
        r.flags = g.Read32(flags);
        return r;
    }
    // Counts the entries in nethle::g_pending for socket s while holding nethle::g_lock.
    size_t PendingOf(uint32_t s) {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        size_t n = 0;
        // The comparison adds 0 or 1 per entry.
        for (const nethle::PendingRecv& p : nethle::g_pending) n += p.handle == s;
        return n;
    }
};

TEST_F(Overlapped, AReceiveWithNothingToReadPendsAndThePumpFinishesIt) {
    const uint32_t a = Socket(kDatagram), b = Socket(kDatagram);
    ASSERT_EQ(Bind(a, 0, 3001), 0u);
    ASSERT_EQ(Bind(b, 0, 3002), 0u);
    Event event;
    kernel::SetEvent(event.object);  // a pending receive resets it
    const uint32_t overlapped = NewOverlapped(event);
    std::vector<uint32_t> buffers;
    const uint32_t records = Buffers({4, 8}, buffers);
    const uint32_t received = g.Alloc(4), from = g.Alloc(16), fromlen = g.Alloc(4);
    g.Write32(received, 0xEEEE);

    // With nothing queued, the receive fails with 997, marks the OVERLAPPED pending and resets the
    // event.
    EXPECT_EQ(RecvFrom(b, records, 2, received, from, fromlen, overlapped), kFailure);
    EXPECT_EQ(LastError(), 997u);
    EXPECT_EQ(g.Read32(overlapped), kPending);
    EXPECT_FALSE(event.Signalled());
    EXPECT_EQ(PendingOf(b), 1u);
    // Asking without waiting while the receive still pends gives 0 and 996, a different code from
    // the 997 of the receive.
    Result r = GetResult(overlapped, false);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, 996u);

    // Fifteen bytes into 4 + 8: twelve arrive, the rest of the datagram is cut.
    const std::string text = "0123456789abcde";
    ASSERT_EQ(SendTo(a, A("127.0.0.1"), 3002, {text.begin(), text.end()}), 15u);
    ASSERT_TRUE(event.WaitFor());
    // On completion the first word is 0 and the second is the byte count, 4 + 8 = 12.
    EXPECT_EQ(g.Read32(overlapped), 0u);
    EXPECT_EQ(g.Read32(overlapped + 4), 12u);
    EXPECT_EQ(g.ReadBytes(buffers[0], 4), (std::vector<uint8_t>{'0', '1', '2', '3'}));
    EXPECT_EQ(g.ReadBytes(buffers[1], 8), (std::vector<uint8_t>{'4', '5', '6', '7', '8', '9', 'a', 'b'}));
    // from is a sockaddr_in: the port is at offset 2 in network order and the address is at offset
    // 4.
    EXPECT_EQ(ntohs(g.Read16(from + 2)), 3001);
    EXPECT_EQ(g.Read32(from + 4), A("127.0.0.1"));
    EXPECT_EQ(g.Read32(fromlen), 16u);
    EXPECT_EQ(PendingOf(b), 0u);
    r = GetResult(overlapped, false);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.bytes, 12u);
    EXPECT_EQ(r.flags, 0u);
    Close(a);
    Close(b);
}

// The Select with timeout 10 makes sure the datagram is queued before the receive, so WSARecv can
// finish inline.
TEST_F(Overlapped, AReceiveWithDataWaitingFinishesAtOnce) {
    const uint32_t a = Socket(kDatagram), b = Socket(kDatagram);
    ASSERT_EQ(Bind(b, 0, 3011), 0u);
    ASSERT_EQ(SendTo(a, A("127.0.0.1"), 3011, {9, 8, 7}), 3u);
    std::vector<uint32_t> read = {b};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    Event event;
    const uint32_t overlapped = NewOverlapped(event);
    std::vector<uint32_t> buffers;
    const uint32_t records = Buffers({16}, buffers);
    const uint32_t received = g.Alloc(4), flags = g.Alloc(4);
    // Flags are seeded with 5 so that the receive resetting them to 0 shows.
    g.Write32(flags, 5);
    EXPECT_EQ(g.Call(sub_0048D78F, {b, records, 1, received, flags, overlapped, 0}, Convention::kStdcall, "WSARecv"),
              0u);
    EXPECT_EQ(g.Read32(received), 3u);
    EXPECT_EQ(g.Read32(flags), 0u);
    EXPECT_EQ(g.Read32(overlapped), 0u);
    EXPECT_EQ(g.Read32(overlapped + 4), 3u);
    EXPECT_TRUE(event.Signalled());
    EXPECT_EQ(g.ReadBytes(buffers[0], 3), (std::vector<uint8_t>{9, 8, 7}));
    // Without an OVERLAPPED a non-blocking socket says would-block instead of pending.
    ASSERT_EQ(SetNonBlocking(b, true), 0u);
    // No OVERLAPPED pointer is passed here, so the call cannot pend.
    EXPECT_EQ(g.Call(sub_0048D78F, {b, records, 1, received, flags, 0, 0}, Convention::kStdcall), kFailure);
    EXPECT_EQ(LastError(), 10035u);
    EXPECT_EQ(PendingOf(b), 0u);
    // More buffer records than one call takes.
    EXPECT_EQ(g.Call(sub_0048D78F, {b, records, 5000, received, flags, overlapped, 0}, Convention::kStdcall),
              kFailure);
    EXPECT_EQ(LastError(), 10022u);
    Close(a);
    Close(b);
}

TEST_F(Overlapped, ClosesocketAndCancelFinishPendingReceivesAsAborted) {
    const uint32_t b = Socket(kDatagram), c = Socket(kDatagram);
    ASSERT_EQ(Bind(b, 0, 3021), 0u);
    ASSERT_EQ(Bind(c, 0, 3022), 0u);
    Event first, second, third;
    const uint32_t o1 = NewOverlapped(first), o2 = NewOverlapped(second), o3 = NewOverlapped(third);
    std::vector<uint32_t> buffers;
    const uint32_t records = Buffers({64}, buffers);
    const uint32_t received = g.Alloc(4);
    // Without from and fromlen, all three receives share one buffer record.
    ASSERT_EQ(RecvFrom(b, records, 1, received, 0, 0, o1), kFailure);
    ASSERT_EQ(RecvFrom(b, records, 1, received, 0, 0, o2), kFailure);
    ASSERT_EQ(RecvFrom(c, records, 1, received, 0, 0, o3), kFailure);
    ASSERT_EQ(PendingOf(b), 2u);

    // A waiter in WSAGetOverlappedResult is let go as well.
    Result waited;
    // The waiter uses its own GuestSockets; it blocks in WSAGetOverlappedResult on o1 with wait
    // set.
    std::thread waiter([&] {
        GuestSockets other;
        const uint32_t bytes = other.g.Alloc(4), flags = other.g.Alloc(4);
        waited.result = other.g.Call(sub_0048D775, {b, o1, bytes, 1, flags}, Convention::kStdcall);
        waited.error = other.LastError();
        waited.bytes = other.g.Read32(bytes);
    });
    // Gives the waiter time to block before Close runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Close(b), 0u);
    waiter.join();
    // Both receives on b end with 995 and zero bytes.
    for (const uint32_t o : {o1, o2}) {
        EXPECT_EQ(g.Read32(o), 995u);
        EXPECT_EQ(g.Read32(o + 4), 0u);
    }
    EXPECT_TRUE(first.Signalled());
    EXPECT_TRUE(second.Signalled());
    EXPECT_EQ(waited.result, 0u);
    EXPECT_EQ(waited.error, 995u);
    EXPECT_EQ(waited.bytes, 0u);
    EXPECT_EQ(PendingOf(b), 0u);
    // The other socket's receive still pends until it is cancelled; the socket stays usable.
    EXPECT_EQ(g.Read32(o3), kPending);
    EXPECT_FALSE(third.Signalled());
    EXPECT_EQ(g.Call(sub_0048D784, {c}, Convention::kStdcall, "WSACancelOverlappedIO"), 0u);
    EXPECT_EQ(g.Read32(o3), 995u);
    EXPECT_TRUE(third.Signalled());
    EXPECT_EQ(PendingOf(c), 0u);
    const Result r = GetResult(o3, false);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.error, 995u);
    // After the cancel, a new datagram still makes c readable.
    const uint32_t a = Socket(kDatagram);
    ASSERT_EQ(SendTo(a, A("127.0.0.1"), 3022, {1, 2}), 2u);
    std::vector<uint32_t> read = {c};
    EXPECT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    Close(a);
    Close(c);
}

TEST_F(Overlapped, GetOverlappedResultWaitsForTheData) {
    const uint32_t a = Socket(kDatagram), b = Socket(kDatagram);
    ASSERT_EQ(Bind(b, 0, 3031), 0u);
    Event event;
    const uint32_t overlapped = NewOverlapped(event);
    std::vector<uint32_t> buffers;
    const uint32_t records = Buffers({32}, buffers);
    // No received pointer is given; the count is read from the OVERLAPPED instead.
    ASSERT_EQ(RecvFrom(b, records, 1, 0, 0, 0, overlapped), kFailure);
    // The 100 ms delay lets GetResult start blocking before the datagram is sent; the thread uses
    // its own GuestSockets.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        GuestSockets other;
        other.SendTo(a, A("127.0.0.1"), 3031, {'l', 'a', 't', 'e'});
    });
    const Result r = GetResult(overlapped, true);
    sender.join();
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(g.ReadBytes(buffers[0], 4), (std::vector<uint8_t>{'l', 'a', 't', 'e'}));
    EXPECT_TRUE(event.Signalled());
    // An OVERLAPPED that was never used pends nowhere: its own status answers.
    const uint32_t unused = g.Alloc(20);
    g.Write32(unused, kPending);
    // Even with wait set, the call answers 996 from the planted status.
    EXPECT_EQ(GetResult(unused, true).error, 996u);
    Close(a);
    Close(b);
}

TEST_F(Overlapped, SendsGatherTheBuffersAndFinishAtOnce) {
    const uint32_t a = Socket(kDatagram), b = Socket(kDatagram);
    ASSERT_EQ(Bind(b, 0, 3041), 0u);
    std::vector<uint32_t> buffers;
    // The middle record is empty, so the gather sends 3 + 0 + 2 = 5 bytes, "abcde".
    const uint32_t records = Buffers({3, 0, 2}, buffers);
    g.WriteBytes(buffers[0], "abc", 3);
    g.WriteBytes(buffers[2], "de", 2);
    Event event;
    const uint32_t overlapped = NewOverlapped(event);
    const uint32_t sent = g.Alloc(4);
    const uint32_t to = Sockaddr(A("127.0.0.1"), 3041);
    // A send finishes inline: it returns 0, writes 5 to sent and to the OVERLAPPED, and sets the
    // event.
    EXPECT_EQ(g.Call(sub_0048D7BC, {a, records, 3, sent, 0, to, 16, overlapped, 0}, Convention::kStdcall,
                     "WSASendTo"),
              0u);
    EXPECT_EQ(g.Read32(sent), 5u);
    EXPECT_EQ(g.Read32(overlapped), 0u);
    EXPECT_EQ(g.Read32(overlapped + 4), 5u);
    EXPECT_TRUE(event.Signalled());
    std::vector<uint32_t> read = {b};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(Recv(b, 16), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    // WSASend goes to the connected peer; without one it fails.
    EXPECT_EQ(g.Call(sub_0048D7AD, {a, records, 3, sent, 0, 0, 0}, Convention::kStdcall, "WSASend"), kFailure);
    EXPECT_EQ(LastError(), 10057u);
    ASSERT_EQ(Connect(a, A("127.0.0.1"), 3041), 0u);
    EXPECT_EQ(g.Call(sub_0048D7AD, {a, records, 3, sent, 0, 0, 0}, Convention::kStdcall, "WSASend"), 0u);
    read = {b};
    ASSERT_EQ(Select(&read, nullptr, nullptr, 10), 1u);
    EXPECT_EQ(Recv(b, 16), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    Close(a);
    Close(b);
}

TEST_F(Overlapped, AStreamArrivesWholeThroughPendingReceivesIntoSmallBuffers) {
    // 256 KiB is far more than one 1000-byte receive takes, so the loop runs many times.
    constexpr uint32_t kSize = 256 * 1024;
    uint16_t port = 0;
    const uint32_t listener = Socket(kStream);
    // Port 0 lets the system choose; SockName reads back the chosen port for the peer.
    ASSERT_EQ(Bind(listener, A("127.0.0.1"), 0), 0u);
    ASSERT_EQ(Listen(listener), 0u);
    port = SockName(listener).port;
    // The peer's first line must carry text after "local" before the test accepts.
    PythonPeer peer({"push", std::to_string(port), std::to_string(kSize)});
    ASSERT_FALSE(After(peer.Line(), "local").empty());
    const uint32_t s = g.Call(sub_FFFF0064, {listener, 0, 0}, Convention::kStdcall, "accept");
    ASSERT_NE(s, kFailure);

    Event event;
    const uint32_t overlapped = NewOverlapped(event);
    std::vector<uint32_t> buffers;
    // 100 + 900 bytes per receive, which bounds n at 1000.
    const uint32_t records = Buffers({100, 900}, buffers);
    const uint32_t received = g.Alloc(4);
    bool asked = false;
    int pended = 0;
    std::vector<uint8_t> data;
    // Each pass posts a receive; it either completes inline with its status already in the
    // OVERLAPPED, or pends and the event is awaited.
    for (;;) {
        const uint32_t result = RecvFrom(s, records, 2, received, 0, 0, overlapped);
        if (result == kFailure) {
            ASSERT_EQ(LastError(), 997u);
            ++pended;
            if (!asked) {
                const uint8_t go = 1;
                ASSERT_EQ(Send(s, &go, 1), 1u);  // the peer starts once a receive pends
                asked = true;
            }
            ASSERT_TRUE(event.WaitFor()) << "after " << data.size();
        }
        ASSERT_EQ(g.Read32(overlapped), 0u);
        const uint32_t n = g.Read32(overlapped + 4);
        if (n == 0) break;  // the peer closed
        ASSERT_LE(n, 1000u);
        // The first buffer fills before the second: for n = 350, 100 bytes come from buffers[0]
        // and 250 from buffers[1].
        std::vector<uint8_t> bytes = g.ReadBytes(buffers[0], std::min(n, 100u));
        if (n > 100) {
            const std::vector<uint8_t> more = g.ReadBytes(buffers[1], n - 100);
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The peer waits for the go byte, which is sent only after a pend, so the first receive must
    // pend.
    EXPECT_GE(pended, 1);
    EXPECT_EQ(data.size(), kSize);
    EXPECT_TRUE(data == PatternBytes(kSize, 2));
    // The peer's last line reports the total it sent.
    EXPECT_EQ(peer.Line(), "sent " + std::to_string(kSize));
    EXPECT_EQ(peer.Wait(), 0);
    Close(s);
    Close(listener);
}

}  // namespace
