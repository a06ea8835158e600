// Counters of the system link (refused datagrams, traffic per peer) and the report that logs
// their growth every 30 seconds.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "core/logx/logx.h"
#include "runtime/system/net/netlink.h"

namespace nethle {
namespace {

// Sizes g_refused and the checks in CountRefused and Refused, so reasons outside 0 to 4 are
// dropped on counting and read back as 0; TrafficLines prints only reasons 2 to 4.
constexpr int kReasons = 5;
// Added to each datagram's payload so that rates include the 20-byte IPv4 and 8-byte UDP headers:
// a 100-byte datagram counts as 128 bytes.
constexpr size_t kHeadersBytes = 28;  // IPv4 and UDP headers
constexpr int kReportSeconds = 30;

// Running totals for one slot, raised with relaxed atomics by the threads that send and receive; a
// reader loads the four fields one by one, so together they are not one exact snapshot.
struct Counters {
    std::atomic<uint64_t> bytes_sent{0}, datagrams_sent{0}, bytes_received{0}, datagrams_received{0};
};

// All of these only ever grow; TrafficReport turns them into growth per period by subtracting the
// previous reading.
std::array<std::atomic<uint64_t>, kReasons> g_refused{};
std::atomic<uint64_t> g_strangers{0};
std::array<Counters, kTrafficSlots> g_traffic;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts anything past 255 characters, so a longer line comes back truncated instead of
// overflowing the buffer.
std::string Format(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// 37,500 bytes over 30 seconds gives 37,500 * 8 / 1000 / 30 = 10.0 kbit/s; seconds must not be 0.
double Kbits(uint64_t bytes, int seconds) { return double(bytes) * 8 / 1000 / seconds; }
double PerSecond(uint64_t count, int seconds) { return double(count) / seconds; }

}  // namespace

void CountRefused(int reason) {
    if (reason >= 0 && reason < kReasons) g_refused[size_t(reason)].fetch_add(1, std::memory_order_relaxed);
}
uint64_t Refused(int reason) {
    return reason >= 0 && reason < kReasons ? g_refused[size_t(reason)].load() : 0;
}
void CountStranger() { g_strangers.fetch_add(1, std::memory_order_relaxed); }
uint64_t Strangers() { return g_strangers.load(); }

// Slot 0 holds broadcasts and also peers not found in the table; peer index i goes to slot i + 1,
// and every index from kTrafficSlots - 2 up shares the last slot. FindPeer runs under g_peer_lock.
int TrafficSlot(const Endpoint& endpoint) {
    if (endpoint.address == wire::kBroadcast) return 0;
    std::lock_guard<std::mutex> lock(g_peer_lock);
    const int index = FindPeer(endpoint);
    if (index < 0) return 0;
    return index + 1 < kTrafficSlots - 1 ? index + 1 : kTrafficSlots - 1;
}

// slot is not range-checked here, so it must come from TrafficSlot.
void CountSent(int slot, size_t datagram_bytes) {
    Counters& c = g_traffic[size_t(slot)];
    c.bytes_sent.fetch_add(datagram_bytes + kHeadersBytes, std::memory_order_relaxed);
    c.datagrams_sent.fetch_add(1, std::memory_order_relaxed);
}

void CountReceived(int slot, size_t datagram_bytes) {
    Counters& c = g_traffic[size_t(slot)];
    c.bytes_received.fetch_add(datagram_bytes + kHeadersBytes, std::memory_order_relaxed);
    c.datagrams_received.fetch_add(1, std::memory_order_relaxed);
}

Traffic TrafficOf(int slot) {
    const Counters& c = g_traffic[size_t(slot)];
    return {c.bytes_sent.load(), c.datagrams_sent.load(), c.bytes_received.load(),
            c.datagrams_received.load()};
}

// growth must hold kTrafficSlots entries and refused kReasons entries. The result is empty when
// nothing was refused, no stranger was dropped and no slot moved any bytes.
std::vector<std::string> TrafficLines(int seconds, const Traffic* growth, const uint64_t* refused,
                                      uint64_t strangers) {
    std::vector<std::string> lines;
    if (refused[2] != 0 || refused[3] != 0 || refused[4] != 0)
        lines.push_back(Format("nethle: refused over %d s: %llu without this room's key, %llu with "
                               "another room's key, %llu from another game build",
                               seconds, (unsigned long long)refused[2],
                               (unsigned long long)refused[3], (unsigned long long)refused[4]));
    if (strangers != 0)
        lines.push_back(Format("nethle: dropped over %d s: %llu from players past the full peer table",
                               seconds, (unsigned long long)strangers));
    Traffic total{0, 0, 0, 0};
    for (int slot = 0; slot < kTrafficSlots; ++slot) {
        total.bytes_sent += growth[slot].bytes_sent;
        total.datagrams_sent += growth[slot].datagrams_sent;
        total.bytes_received += growth[slot].bytes_received;
        total.datagrams_received += growth[slot].datagrams_received;
    }
    // Totals and the lines for each slot are written only when some slot moved bytes in either
    // direction.
    if (total.bytes_sent == 0 && total.bytes_received == 0) return lines;
    lines.push_back(Format("nethle: traffic over %d s: up %.1f kbit/s (%.0f packets/s), down %.1f "
                           "kbit/s (%.0f packets/s), headers included",
                           seconds, Kbits(total.bytes_sent, seconds),
                           PerSecond(total.datagrams_sent, seconds), Kbits(total.bytes_received, seconds),
                           PerSecond(total.datagrams_received, seconds)));
    for (int slot = 0; slot < kTrafficSlots; ++slot) {
        const Traffic& g = growth[slot];
        // Idle slots get no line, so the report lists only the peers that were active.
        if (g.bytes_sent == 0 && g.bytes_received == 0) continue;
        char name[16];
        if (slot == 0)
            std::snprintf(name, sizeof name, "broadcasts");
        else
            std::snprintf(name, sizeof name, "peer %d%s", slot, slot == kTrafficSlots - 1 ? "+" : "");
        lines.push_back(Format("nethle:   %s: up %.1f kbit/s (%.0f/s), down %.1f kbit/s (%.0f/s)", name,
                               Kbits(g.bytes_sent, seconds), PerSecond(g.datagrams_sent, seconds),
                               Kbits(g.bytes_received, seconds), PerSecond(g.datagrams_received, seconds)));
    }
    return lines;
}

// Loops forever and never returns, so whoever calls it gives up that thread. The previous readings
// live only in this frame; the first report measures against zero.
void TrafficReport() {
    std::array<Traffic, kTrafficSlots> previous{};
    std::array<uint64_t, kReasons> previous_refused{};
    uint64_t previous_strangers = 0;
    for (;;) {
        // The sleep comes first, so the first report appears after 30 seconds and covers exactly
        // that period.
        std::this_thread::sleep_for(std::chrono::seconds(kReportSeconds));
        std::array<Traffic, kTrafficSlots> growth{};
        for (int slot = 0; slot < kTrafficSlots; ++slot) {
            const Traffic now = TrafficOf(slot);
            Traffic& before = previous[size_t(slot)];
            growth[size_t(slot)] = {now.bytes_sent - before.bytes_sent,
                                    now.datagrams_sent - before.datagrams_sent,
                                    now.bytes_received - before.bytes_received,
                                    now.datagrams_received - before.datagrams_received};
            before = now;
        }
        std::array<uint64_t, kReasons> refused{};
        for (int reason = 0; reason < kReasons; ++reason) {
            const uint64_t now = Refused(reason);
            refused[size_t(reason)] = now - previous_refused[size_t(reason)];
            previous_refused[size_t(reason)] = now;
        }
        const uint64_t strangers_now = Strangers();
        const uint64_t strangers = strangers_now - previous_strangers;
        previous_strangers = strangers_now;
        for (const std::string& line : TrafficLines(kReportSeconds, growth.data(), refused.data(), strangers))
            logx::Write(4, "%s", line.c_str());
    }
}

}  // namespace nethle
