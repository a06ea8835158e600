// Eight guest threads submit, pause, flush and release streams while a stand-in mixer completes
// packets and DoWork runs in spells with gaps of more than 250 ms, so the completion thread takes
// turns with it. Every completion arrives exactly once, and each delivering thread sees a
// stream's completions in submission order (a sequence number in the packet context).
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/guest_memory.h"
#include "core/kernel/objects/wait.h"
#include "core/kernel/threads/thread.h"
#include "tests/runtime/sound/audiohle_streams_kit.h"

namespace audiohle_test {
namespace {

using namespace std::chrono_literals;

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
    // Each thread's guest records, made here.
    struct Records {
        uint32_t descriptor, out, word, packets;
    };
    std::vector<Records> records;
    for (uint32_t t = 0; t < kThreads; ++t)
        records.push_back({g_.Alloc(24), g_.Alloc(4), g_.Alloc(4), g_.Alloc(20 * kPackets)});
    auto put = [](uint32_t address, uint32_t value) { kernel::gm::Store32(address, value); };

    std::atomic<bool> stop{false};
    std::thread mixer([&] {
        while (!stop) {
            PlayAll();
            std::this_thread::sleep_for(1ms);
        }
    });
    // DoWork in spells of 300 ms, with 400 ms gaps in which the completion thread serves.
    auto pump = kernel::StartHostThread("dowork", [&](X86Context& c) {
        while (!stop) {
            const auto spell = std::chrono::steady_clock::now() + 300ms;
            while (!stop && std::chrono::steady_clock::now() < spell) {
                CallOn(c, sub_004C5248, {});
                std::this_thread::sleep_for(10ms);
            }
            for (int i = 0; i < 40 && !stop; ++i) std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_TRUE(pump);

    std::atomic<uint32_t> submitted{0};
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.push_back(kernel::StartHostThread("game " + std::to_string(t), [&, t](X86Context& c) {
            const Records& r = records[t];
            std::mt19937 random(t);
            for (uint32_t round = 0; round < kRounds; ++round) {
                put(r.descriptor + 4, 4);
                put(r.descriptor + 12, recorder.address());
                put(r.descriptor + 16, Context(t, round, 0));
                EXPECT_EQ(CallOn(c, sub_004C69EA, {r.descriptor, r.out}), 0u);
                const uint32_t s = kernel::gm::Load32(r.out);
                for (uint32_t seq = 1; seq <= kPackets; ++seq) {
                    const uint32_t packet = r.packets + 20 * (seq - 1);
                    put(packet + 4, 64);
                    put(packet + 16, Context(t, round, seq));
                    CallOn(c, sub_004C44E1, {s, packet, 0});
                    ++submitted;
                    switch (random() % 8) {
                        case 0: CallOn(c, sub_004C4558, {s, 1}); break;
                        case 1: CallOn(c, sub_004C4558, {s, 0}); break;
                        case 2: CallOn(c, sub_004C4445, {s}); break;
                        case 3: CallOn(c, sub_004C45A9, {s, 0, 0, 4}); break;
                        case 4: CallOn(c, sub_004C43F8, {s}); break;
                        default: CallOn(c, sub_004C4490, {s, r.word}); break;
                    }
                    if (random() % 2 == 0) std::this_thread::sleep_for(12ms);  // about 2 s a thread
                }
                EXPECT_EQ(CallOn(c, sub_004C4343, {s}), 0u);
            }
        }));
        ASSERT_TRUE(threads.back());
    }
    for (auto& thread : threads) EXPECT_EQ(kernel::Wait({thread}, false, kernel::kNoTimeout, false), 0u);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (recorder.count() < submitted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    stop = true;
    mixer.join();
    EXPECT_EQ(kernel::Wait({pump}, false, kernel::kNoTimeout, false), 0u);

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
