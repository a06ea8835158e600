// The system link on loopback: latency from a game socket's sendto to the delivery of the
// datagram to a game socket, and the datagram rates that arrive without loss.
//
// The layer runs as loopback instance 1. A reflector thread plays instance 2: it sends every
// system link datagram straight back with the header's link ports swapped. The reference is the
// same round trip between plain UDP sockets through the same reflector, so the printed ratio is
// what the layer adds (header, link socket, receive thread, mailbox hop, guest calls).
//
//   RoundTrip      sendto -> wire -> reflector -> link receiver -> mailbox -> recvfrom
//   PlainRoundTrip the same two wire hops with plain sockets
//   LocalDelivery  sendto to the own address -> mailbox -> recvfrom (no wire)
//   ReceiveRate/W  W datagrams from a plain socket to the link, then W recvfrom; "lost" counts
//                  what never arrived
//   SendRate/W     W sendto to instance 2, then W plain receives; "lost" likewise
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/app/settings.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netlink.h"
#include "tests/runtime/system/net_guest.h"
#include "tests/runtime/system/net_shell_stub.h"

namespace {

namespace wire = nethle::wire;

constexpr uint16_t kGamePort = 1000;  // the benchmark's game socket's link port
constexpr int kLossWaitMs = 200;

uint32_t A(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

int BoundSocket(const char* address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = A(address);
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Everything the benchmarks share, set up once.
struct Bench {
    net_test::GuestThread guest;
    uint16_t link_port = 0;
    int instance2 = -1;      // the reflector's system link socket (127.0.0.2, link_port)
    int plain_echo = -1;     // the reflector's plain socket for the reference
    int plain_client = -1;   // the reference's client
    int instance3 = -1;      // a receiver that only counts (127.0.0.3, link_port)
    uint32_t socket = 0;     // the game socket
    int mailbox = -1;
    uint32_t buffer = 0, address_block = 0;
    uint32_t instance2_virtual = 0, instance3_virtual = 0;

    Bench() {
        // A port free on 127.0.0.1 and 127.0.0.2.
        for (int attempt = 0; attempt < 100 && instance2 < 0; ++attempt) {
            const int probe = BoundSocket("127.0.0.1", 0);
            link_port = PortOf(probe);
            close(probe);
            instance2 = BoundSocket("127.0.0.2", link_port);
        }
        plain_echo = BoundSocket("127.0.0.2", 0);
        instance3 = BoundSocket("127.0.0.3", link_port);
        plain_client = BoundSocket("127.0.0.1", 0);
        net_test::SetShell(1, 0, "");
        app::Settings settings;
        settings.system_link_port = link_port;
        app::SetForTest(settings);
        std::thread([this] { Reflect(); }).detach();

        socket = guest.Call(sub_0048D715, {2, 2, 17});
        buffer = mem::AllocSystem(0x20000, 16);
        address_block = mem::AllocSystem(64, 16);
        WriteSockaddr(0, kGamePort);
        guest.Call(sub_0048D750, {socket, address_block, 16});
        {
            std::lock_guard<std::mutex> lock(nethle::g_lock);
            nethle::g_sockets[socket].non_blocking = true;
            mailbox = nethle::g_sockets[socket].fd;
            const int size = 4 << 20;
            setsockopt(mailbox, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        const int size = 4 << 20;
        setsockopt(nethle::g_link, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Instances 2 and 3 introduce themselves, becoming peers with virtual addresses.
        instance2_virtual = Introduce(instance2);
        instance3_virtual = Introduce(instance3);
    }

    uint32_t Introduce(int fd) {
        std::vector<uint8_t> hello(wire::kKeylessHeader);
        wire::WriteHeader(hello.data(), false, 0, htons(kGamePort), htons(kGamePort));
        SendPlain(fd, "127.0.0.1", link_port, hello.data(), hello.size());
        Readable(mailbox, 5000);
        Recv();
        return LastSender();
    }

    void WriteSockaddr(uint32_t address, uint16_t port) {
        uint8_t sa[16] = {2, 0};
        const uint16_t net_port = htons(port);
        std::memcpy(sa + 2, &net_port, 2);
        std::memcpy(sa + 4, &address, 4);
        std::memcpy(guest.Host(address_block), sa, 16);
    }

    static void SendPlain(int fd, const char* address, uint16_t port, const void* data, size_t size) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = A(address);
        sa.sin_port = htons(port);
        sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }

    uint32_t SendTo(uint32_t address, size_t size) {
        WriteSockaddr(address, kGamePort);
        return guest.Call(sub_FFFF0072, {socket, buffer, uint32_t(size), 0, address_block, 16});
    }
    uint32_t Recv() { return guest.Call(sub_FFFF0070, {socket, buffer, 0x20000, 0, address_block + 16, address_block + 32}); }
    uint32_t LastSender() {
        uint32_t address;
        std::memcpy(&address, guest.Host(address_block + 20), 4);
        return address;
    }

    // Instance 2 and the plain echo: every datagram goes straight back to its sender (with the
    // link ports swapped for system link datagrams).
    void Reflect() {
        std::vector<uint8_t> datagram(70000);
        pollfd fds[2] = {{instance2, POLLIN, 0}, {plain_echo, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, 100) <= 0) continue;
            for (pollfd& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(p.fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &length);
                if (n <= 0) continue;
                if (p.fd == instance2 && n >= 6) {
                    std::swap(datagram[2], datagram[4]);
                    std::swap(datagram[3], datagram[5]);
                }
                sendto(p.fd, datagram.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }
};

Bench& Shared() {
    static Bench& bench = *new Bench;
    return bench;
}

double g_layer_ns = 0, g_plain_ns = 0;

template <class Once>
double Latency(benchmark::State& state, Once once) {
    int64_t total = 0, count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) {
            state.SkipWithError("a datagram did not come back");
            break;
        }
        total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        ++count;
    }
    const double mean = count ? double(total) / double(count) : 0;
    state.counters["latency_us"] = mean / 1000;
    return mean;
}

void BM_RoundTrip(benchmark::State& state) {
    Bench& b = Shared();
    const size_t size = size_t(state.range(0));
    g_layer_ns = Latency(state, [&] {
        b.SendTo(b.instance2_virtual, size);
        return Readable(b.mailbox, 5000) && b.Recv() == size;
    });
}

void BM_PlainRoundTrip(benchmark::State& state) {
    Bench& b = Shared();
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> data(size + wire::kKeylessHeader);
    const uint16_t echo = PortOf(b.plain_echo);
    g_plain_ns = Latency(state, [&] {
        Bench::SendPlain(b.plain_client, "127.0.0.2", echo, data.data(), data.size());
        return Readable(b.plain_client, 5000) && recv(b.plain_client, data.data(), data.size(), 0) > 0;
    });
}

void BM_LocalDelivery(benchmark::State& state) {
    Bench& b = Shared();
    const size_t size = size_t(state.range(0));
    Latency(state, [&] {
        b.SendTo(A("127.0.0.1"), size);
        return Readable(b.mailbox, 5000) && b.Recv() == size;
    });
}

// W datagrams in flight at a time; counts what arrived and what was lost.
template <class SendOne, class ReceiveOne>
void Rate(benchmark::State& state, SendOne send_one, ReceiveOne receive_one) {
    const int window = int(state.range(0));
    int64_t delivered = 0, lost = 0;
    for (auto _ : state) {
        for (int i = 0; i < window; ++i) send_one();
        int got = 0;
        while (got < window && receive_one()) ++got;
        delivered += got;
        lost += window - got;
    }
    state.SetItemsProcessed(delivered);
    state.counters["lost"] = double(lost);
    state.counters["datagrams_per_s"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
}

void BM_ReceiveRate(benchmark::State& state) {
    Bench& b = Shared();
    std::vector<uint8_t> datagram(wire::kKeylessHeader + 64);
    wire::WriteHeader(datagram.data(), false, 0, htons(kGamePort), htons(kGamePort));
    Rate(state,
         [&] { Bench::SendPlain(b.instance2, "127.0.0.1", b.link_port, datagram.data(), datagram.size()); },
         [&] {
             for (;;) {
                 if (b.Recv() != 0xFFFFFFFF) return true;
                 if (!Readable(b.mailbox, kLossWaitMs)) return false;
             }
         });
}

void BM_SendRate(benchmark::State& state) {
    Bench& b = Shared();
    std::vector<uint8_t> datagram(70000);
    Rate(state, [&] { b.SendTo(b.instance3_virtual, 64); },
         [&] {
             return Readable(b.instance3, kLossWaitMs) &&
                    recv(b.instance3, datagram.data(), datagram.size(), MSG_DONTWAIT) > 0;
         });
}

BENCHMARK(BM_RoundTrip)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRoundTrip)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalDelivery)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiveRate)->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendRate)->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_layer_ns > 0 && g_plain_ns > 0)
        std::printf("round trip through the system link / plain UDP round trip (last size run): %.2f\n",
                    g_layer_ns / g_plain_ns);
    benchmark::Shutdown();
    return 0;
}
