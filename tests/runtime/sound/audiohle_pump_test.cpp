// The roads of completions into the game: DoWork on the game's thread, the completion thread
// "audiohle" at dispatch level once DoWork stops, and callbacks that call back into their own
// stream. A stand-in mixer thread plays the packets.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/kernel/objects/wait.h"
#include "core/kernel/threads/dispatch_level.h"
#include "core/kernel/threads/thread.h"
#include "tests/runtime/sound/audiohle_streams_kit.h"

namespace audiohle_test {
namespace {

using namespace std::chrono_literals;
using guest_kit::Guest;

// Polls until the condition holds; the bound only catches a hang.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The stand-in mixer: a host thread playing every stream's head packet every few milliseconds.
class Mixer {
public:
    Mixer() : thread_([this] {
        while (!stop_) {
            PlayAll();
            std::this_thread::sleep_for(3ms);
        }
    }) {}
    ~Mixer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Pump : public StreamTest {
protected:
    // A packet record (no report words) whose context is the given word.
    uint32_t Record(Guest& g, uint32_t context) {
        const uint32_t record = g.Alloc(20);
        g.Write32(record + 4, 64);
        g.Write32(record + 16, context);
        return record;
    }
};

// While the game calls DoWork every 10 ms, every callback runs inside it on the game's thread,
// at the game's own interrupt level. A host that stalls the game for 250 ms or more between two
// DoWork calls lets the completion thread take over, at dispatch level: the gaps are measured
// over every DoWork the game makes, the final ones that collect the last callbacks included.
TEST_F(Pump, DoWorkDeliversOnTheGamesThread) {
    guest_kit::HostFunctions hosts;
    Recorder recorder(hosts);
    const uint32_t s = Stream(64, recorder.address(), 0x5);
    const uint32_t records = g_.Alloc(20 * 60);
    for (uint32_t i = 0; i < 60; ++i) {
        g_.Write32(records + 20 * i + 4, 64);
        g_.Write32(records + 20 * i + 16, i);
    }
    std::atomic<int64_t> longest_gap{0};
    std::thread::id game_id;
    {
        Mixer mixer;
        auto game = kernel::StartHostThread("game", [&](X86Context& c) {
            game_id = std::this_thread::get_id();
            // The time DoWork stamped, read back after each call on the only thread that calls
            // it: the completion thread compares against the same stamps.
            int64_t last = 0;
            auto dowork = [&] {
                CallOn(c, sub_004C5248, {});
                const int64_t stamped = audiohle::g_pumped.load();
                if (last) longest_gap = std::max(longest_gap.load(), stamped - last);
                last = stamped;
            };
            for (uint32_t i = 0; i < 60; ++i) {
                dowork();
                // The first packet only after the first DoWork, so the completion thread stands
                // aside from the first completion on.
                CallOn(c, sub_004C44E1, {s, records + 20 * i, 0});
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(Eventually([&] {
                dowork();
                return recorder.count() == 60;
            }));
        });
        ASSERT_TRUE(game);
        EXPECT_EQ(kernel::Wait({game}, false, kernel::kNoTimeout, false), 0u);
    }
    const bool stalled = longest_gap >= 250;
    if (stalled) std::printf("note: DoWork gap of %lld ms on this host\n", (long long)longest_gap.load());
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 60u);
    for (uint32_t i = 0; i < 60; ++i) {
        EXPECT_EQ(calls[i].packet_context, i);
        EXPECT_EQ(calls[i].status, 0u);
        EXPECT_EQ(calls[i].context, 0x5u);
        const bool on_game = calls[i].thread == game_id;
        if (!stalled) EXPECT_TRUE(on_game) << i;
        // Either road delivers at its own level: the game's 0, the completion thread's 2.
        EXPECT_EQ(calls[i].irql, on_game ? 0 : 2) << i;
    }
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
}

// Once DoWork stops, the completion thread delivers at dispatch level, never sooner than 250 ms
// after the last DoWork.
TEST_F(Pump, CompletionThreadTakesOverAtDispatchLevel) {
    guest_kit::HostFunctions hosts;
    Recorder recorder(hosts);
    struct Seen {
        int64_t since_dowork;
        bool holds_dispatch_lock;
    };
    std::mutex seen_mutex;
    std::vector<Seen> seen;
    recorder.set_action([&](X86Context&, const Call3&) {
        std::lock_guard lock(seen_mutex);
        seen.push_back({audiohle::NowMs() - audiohle::g_pumped.load(), kernel::g_dispatch_level.HeldByCaller()});
    });
    const uint32_t s = Stream(8, recorder.address(), 0x6);
    for (uint32_t i = 0; i < 4; ++i) Submit(s, 64, i);
    DoWork();
    ReleaseCompletionThread();
    g_.CallPopping(sub_004C5248, std::vector<uint32_t>{}, 0, "last DoWork");  // the clock starts here
    for (int i = 0; i < 4; ++i) PlayHead(s);
    ASSERT_TRUE(Eventually([&] { return recorder.count() == 4; }));
    const auto calls = recorder.calls();
    std::lock_guard lock(seen_mutex);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].packet_context, i);
        EXPECT_NE(calls[i].thread, std::this_thread::get_id());
        EXPECT_EQ(calls[i].irql, 2);
        EXPECT_TRUE(seen[i].holds_dispatch_lock);
        EXPECT_GE(seen[i].since_dowork, 250);
    }
    EXPECT_EQ(Call(sub_004C4343, {s}), 0u);
}

// A callback that submits, flushes and finally releases its own stream, on each delivery road:
// nothing deadlocks and every packet completes exactly once.
TEST_F(Pump, CallbacksReenterTheirOwnStream) {
    for (const bool dowork : {true, false}) {
        SCOPED_TRACE(dowork ? "DoWork" : "completion thread");
        guest_kit::HostFunctions hosts;
        Recorder recorder(hosts);
        std::atomic<uint32_t> stream{0};
        std::map<uint32_t, uint32_t> records;  // packet context -> record, made up front
        for (uint32_t k = 1; k <= 7; ++k) records[k] = Record(g_, k);
        recorder.set_action([&](X86Context& c, const Call3& call) {
            const uint32_t s = stream.load();
            auto call_on = [&](GuestFunction fn, std::initializer_list<uint32_t> args) { CallOn(c, fn, args); };
            const uint32_t k = call.packet_context;
            if (call.status == 0 && k < 5) call_on(sub_004C44E1, {s, records[k + 1], 0});
            if (k == 5) {
                call_on(sub_004C44E1, {s, records[6], 0});
                call_on(sub_004C44E1, {s, records[7], 0});
                call_on(sub_004C4445, {s});  // 6 and 7 complete here unless already played
            }
            if (k == 7) call_on(sub_004C4343, {s});
        });
        stream = Stream(8, recorder.address(), 0x9);
        recorder.set_stream(stream);
        const uint32_t s = stream;
        std::atomic<bool> stop{false};
        std::shared_ptr<kernel::Thread> pump;
        if (dowork) {
            pump = kernel::StartHostThread("game", [&](X86Context& c) {
                while (!stop) {
                    CallOn(c, sub_004C5248, {});
                    std::this_thread::sleep_for(10ms);
                }
            });
            ASSERT_TRUE(pump);
        } else {
            ReleaseCompletionThread();
        }
        {
            Mixer mixer;
            EXPECT_EQ(Call(sub_004C44E1, {s, records[1], 0}), 0u);
            EXPECT_TRUE(Eventually([&] { return recorder.count() >= 7 && !Known(s); }));
        }
        stop = true;
        if (pump) EXPECT_EQ(kernel::Wait({pump}, false, kernel::kNoTimeout, false), 0u);
        HoldCompletionThread();
        const auto calls = recorder.calls();
        std::vector<uint32_t> contexts;
        for (const auto& call : calls) contexts.push_back(call.packet_context);
        EXPECT_EQ(contexts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_FALSE(Known(s));
    }
}

}  // namespace
}  // namespace audiohle_test
