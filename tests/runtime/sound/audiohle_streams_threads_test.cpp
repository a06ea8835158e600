// Eight guest threads submit, pause, flush and release streams while a stand-in mixer completes
// packets and DoWork runs in spells with gaps of more than 250 ms, so the completion thread takes
// turns with it. Every completion arrives exactly once, and each delivering thread sees a
// stream's completions in submission order (a sequence number in the packet context).
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tests/runtime/sound/audiohle_streams_kit.h"

namespace audiohle_test {
namespace {

using namespace std::chrono_literals;
using guest_kit::Convention;
using guest_kit::Guest;

using StreamThreads = StreamTest;

// Packet context: thread (4 bits), stream of the thread (12 bits), sequence number (16 bits).
constexpr uint32_t Context(uint32_t thread, uint32_t round, uint32_t seq) {
    return thread << 28 | round << 16 | seq;
}

TEST_F(StreamThreads, EveryCompletionOnceAndInOrder) {
    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kRounds = 24;
    constexpr uint32_t kPackets = 12;
    ReleaseCompletionThread();
    guest_kit::HostFunctions hosts;
    Recorder recorder(hosts);
    std::vector<std::unique_ptr<Guest>> guests;
    for (uint32_t t = 0; t <= kThreads; ++t) guests.push_back(std::make_unique<Guest>());

    std::atomic<bool> stop{false};
    std::thread mixer([&] {
        while (!stop) {
            PlayAll();
            std::this_thread::sleep_for(1ms);
        }
    });
    // DoWork in spells of 300 ms, with 400 ms gaps in which the completion thread serves.
    std::thread pump([&] {
        Guest& g = *guests[kThreads];
        while (!stop) {
            const auto spell = std::chrono::steady_clock::now() + 300ms;
            while (!stop && std::chrono::steady_clock::now() < spell) {
                g.CallPopping(sub_004C5248, std::vector<uint32_t>{}, 0, "DoWork");
                std::this_thread::sleep_for(10ms);
            }
            for (int i = 0; i < 40 && !stop; ++i) std::this_thread::sleep_for(10ms);
        }
    });

    std::atomic<uint32_t> submitted{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Guest& g = *guests[t];
            std::mt19937 random(t);
            const uint32_t d = g.Alloc(24), out = g.Alloc(4), word = g.Alloc(4);
            const uint32_t record = g.Alloc(20 * kPackets);
            for (uint32_t round = 0; round < kRounds; ++round) {
                g.Write32(d + 4, 4);
                g.Write32(d + 12, recorder.address());
                g.Write32(d + 16, Context(t, round, 0));
                EXPECT_EQ(g.Call(sub_004C69EA, {d, out}, Convention::kStdcall), 0u);
                const uint32_t s = g.Read32(out);
                for (uint32_t seq = 1; seq <= kPackets; ++seq) {
                    const uint32_t r = record + 20 * (seq - 1);
                    g.Write32(r + 4, 64);
                    g.Write32(r + 16, Context(t, round, seq));
                    g.Call(sub_004C44E1, {s, r, 0}, Convention::kStdcall);
                    ++submitted;
                    switch (random() % 8) {
                        case 0: g.Call(sub_004C4558, {s, 1}, Convention::kStdcall); break;
                        case 1: g.Call(sub_004C4558, {s, 0}, Convention::kStdcall); break;
                        case 2: g.Call(sub_004C4445, {s}, Convention::kStdcall); break;
                        case 3: g.Call(sub_004C45A9, {s, 0, 0, 4}, Convention::kStdcall); break;
                        case 4: g.Call(sub_004C43F8, {s}, Convention::kStdcall); break;
                        default: g.Call(sub_004C4490, {s, word}, Convention::kStdcall); break;
                    }
                    if (random() % 2 == 0) std::this_thread::sleep_for(12ms);  // about 2 s a thread
                }
                EXPECT_EQ(g.Call(sub_004C4343, {s}, Convention::kStdcall), 0u);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (recorder.count() < submitted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    stop = true;
    mixer.join();
    pump.join();

    const auto calls = recorder.calls();
    EXPECT_EQ(calls.size(), size_t(submitted));
    std::set<uint32_t> seen;
    std::map<std::pair<std::thread::id, uint32_t>, uint32_t> last;  // (deliverer, stream) -> seq
    std::set<std::thread::id> deliverers;
    size_t at_dispatch_level = 0;
    for (const Call3& call : calls) {
        EXPECT_TRUE(seen.insert(call.packet_context).second) << std::hex << call.packet_context;
        EXPECT_EQ(call.context, call.packet_context & 0xFFFF0000u);
        uint32_t& previous = last[{call.thread, call.context}];
        EXPECT_GT(call.packet_context & 0xFFFF, previous) << std::hex << call.packet_context;
        previous = call.packet_context & 0xFFFF;
        deliverers.insert(call.thread);
        if (call.irql == 2) ++at_dispatch_level;
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kRounds * kPackets));
    // The releasing threads, DoWork's thread and, in DoWork's gaps, the completion thread (the
    // only one at dispatch level) all delivered.
    EXPECT_GT(deliverers.size(), 2u);
    EXPECT_GT(at_dispatch_level, 0u);
    HoldCompletionThread();
}

}  // namespace
}  // namespace audiohle_test
