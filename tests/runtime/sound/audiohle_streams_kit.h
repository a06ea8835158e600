// Shared by the stream tests: stream and packet records, a stand-in for the mixer that plays
// packets under g_lock, and a guest callback that records each call.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/kernel/threads/dispatch_level.h"
#include "tests/runtime/sound/audiohle_kit.h"

namespace audiohle_test {

constexpr uint32_t kFlushed = 0x80004004;

// One call of a stream's completion callback.
struct Call3 {
    uint32_t context, packet_context, status;
    std::thread::id thread;
    uint8_t irql;
    bool stream_known;  // the stream was still in the store during the call
};

// A guest callback at a guest address of the kit that records its calls; also runs an optional
// action inside the call (on the calling thread, with g_lock released).
class Recorder {
public:
    explicit Recorder(guest_kit::HostFunctions& hosts, uint32_t stream_of_interest = 0)
        : stream_(stream_of_interest) {
        address_ = hosts.Add([this](X86Context& c, uint8_t* base) {
            const kernel::Args args(c, base);
            Call3 call{args[1], args[2], args[3], std::this_thread::get_id(), kernel::CurrentIrql(), false};
            {
                std::lock_guard lock(audiohle::g_lock);
                call.stream_known = stream_ && audiohle::Find(stream_) != nullptr;
            }
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
            }
            if (action_) action_(c, call);
            kernel::ReturnStdcall(c, 0, 3);
        });
    }
    uint32_t address() const { return address_; }
    void set_stream(uint32_t stream) { stream_ = stream; }
    void set_action(std::function<void(X86Context&, const Call3&)> action) { action_ = std::move(action); }
    std::vector<Call3> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    uint32_t address_ = 0;
    std::atomic<uint32_t> stream_;
    std::function<void(X86Context&, const Call3&)> action_;
    mutable std::mutex mutex_;
    std::vector<Call3> calls_;
};

// Plays a stream's head packet as the mixer does: it leaves the queue and completes with status
// 0; a queue that runs dry starves the stream, or stops it after a Discontinuity. A stream the
// mixer skips (paused, waiting for the synchronised start, held or flushing) plays nothing.
// g_lock held. Returns whether a packet was played.
inline bool PlayHeadLocked(audiohle::Voice& v) {
    if (!v.stream || v.paused || v.sync || v.hold || v.flushing) return false;
    bool played = false;
    if (!v.packets.empty()) {
        const audiohle::Packet packet = v.packets.front();
        v.packets.pop_front();
        audiohle::Complete(v, packet, 0);
        played = true;
    }
    v.pos = 0;
    if (v.packets.empty()) {
        if (!v.ending) {
            v.starved = 1;
        } else {
            v.starved = 0;
            v.sync = 0;
            if (v.active) v.paused = v.active = v.ending = 0;
        }
    }
    return played;
}

inline bool PlayHead(uint32_t object) {
    std::lock_guard lock(audiohle::g_lock);
    audiohle::Voice* v = audiohle::Find(object);
    return v && PlayHeadLocked(*v);
}

// One block of the stand-in mixer: every stream plays its head packet.
inline void PlayAll() {
    std::lock_guard lock(audiohle::g_lock);
    for (auto& [object, voice] : audiohle::g_voices) PlayHeadLocked(voice);
}

// Calls a stdcall replacement on a thread's own guest context, with the arguments pushed on its
// stack as guest code would; returns eax.
inline uint32_t CallOn(X86Context& c, GuestFunction fn, std::initializer_list<uint32_t> args) {
    const uint32_t esp = c.esp;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        c.esp -= 4;
        kernel::Put32(kernel::g_base, c.esp, *it);
    }
    c.esp -= 4;
    kernel::Put32(kernel::g_base, c.esp, 0xCAFE0000);
    const uint32_t at_call = c.esp;
    fn(c, kernel::g_base);
    EXPECT_EQ(c.esp, at_call + 4 + 4 * uint32_t(args.size()));
    c.esp = esp;
    return c.eax;
}

// Keeps the completion thread aside (as if DoWork had just run) or lets it serve.
inline void HoldCompletionThread() { audiohle::g_pumped = std::numeric_limits<int64_t>::max() / 2; }
inline void ReleaseCompletionThread() { audiohle::g_pumped = 1; }

class StreamTest : public SoundTest {
protected:
    void SetUp() override { HoldCompletionThread(); }
    void TearDown() override { ReleaseCompletionThread(); }

    uint32_t Stream(uint32_t max_packets, uint32_t callback = 0, uint32_t context = 0, uint32_t flags = 0,
                    uint32_t format = 0, uint32_t bins = 0) {
        const uint32_t d = g_.Alloc(24), out = g_.Alloc(4);
        g_.Write32(d, flags);
        g_.Write32(d + 4, max_packets);
        g_.Write32(d + 8, format);
        g_.Write32(d + 12, callback);
        g_.Write32(d + 16, context);
        g_.Write32(d + 20, bins);
        EXPECT_EQ(Call(sub_004C69EA, {d, out}, "create stream"), 0u);
        return g_.Read32(out);
    }
    struct PacketWords {
        uint32_t record, completed, status;
    };
    // A packet record with its completed-size and status words.
    PacketWords Packet(uint32_t size, uint32_t context) {
        PacketWords p{g_.Alloc(20), g_.Alloc(4), g_.Alloc(4)};
        g_.Write32(p.record, 0x12340000);
        g_.Write32(p.record + 4, size);
        g_.Write32(p.record + 8, p.completed);
        g_.Write32(p.record + 12, p.status);
        g_.Write32(p.record + 16, context);
        g_.Write32(p.completed, 0xEEEEEEEE);
        g_.Write32(p.status, 0xEEEEEEEE);
        return p;
    }
    PacketWords Submit(uint32_t stream, uint32_t size = 64, uint32_t context = 0) {
        const PacketWords p = Packet(size, context);
        EXPECT_EQ(Call(sub_004C44E1, {stream, p.record, 0}, "Process"), 0u);
        return p;
    }
    uint32_t Status(uint32_t stream) {
        const uint32_t word = g_.Alloc(4);
        EXPECT_EQ(Call(sub_004C4490, {stream, word}, "GetStatus"), 0u);
        return g_.Read32(word);
    }
    void DoWork() {
        g_.CallPopping(sub_004C5248, std::vector<uint32_t>{}, 0, "DoWork");
        HoldCompletionThread();
    }
};

}  // namespace audiohle_test
