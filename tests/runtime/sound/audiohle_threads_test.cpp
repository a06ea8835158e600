// Four guest threads create, change and release buffers, shared ones and their own, while a
// host thread walks the store under g_lock as the mixer will.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/runtime/sound/audiohle_kit.h"

namespace audiohle_test {
namespace {

using Threads = SoundTest;

// Four guest threads each run 300 rounds: a thread creates its own buffer through sub_FFFF004A,
// calls a chain of functions on that buffer and on one of two shared buffers, then releases its
// own buffer. Meanwhile a walker thread repeatedly takes audiohle::g_lock, reads every voice in
// g_voices and bumps its pos, as the mixer does. After all threads join, the shared buffers and
// the mixin buffer are released, and the store must be empty.
TEST_F(Threads, GuestThreadsAndAWalkerShareTheStore) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    const uint32_t mixin = Buffer(0x2000, 0);
    const uint32_t shared[2] = {Buffer(0, 4096, Format(1, 2)), Buffer(0x10, 4096, Format(0x69, 1, 48000, 36))};
    // Each thread's guest stack; made here, as a guest start publishes the guest base.
    std::vector<std::unique_ptr<guest_kit::Guest>> guests;
    for (int t = 0; t < kThreads; ++t) guests.push_back(std::make_unique<guest_kit::Guest>());

    std::atomic<bool> done{false};
    std::atomic<uint64_t> walked{0};
    std::thread walker([&] {
        while (!done.load()) {
            std::lock_guard lock(audiohle::g_lock);
            uint64_t sum = 0;
            for (auto& [object, voice] : audiohle::g_voices) {
                sum += voice.bytes + voice.bin_count + voice.playing + uint64_t(voice.volume * 100);
                voice.pos += 1;  // the mixer advances positions
            }
            // Only passes that saw a nonzero sum count, so the check after the joins needs the
            // walker to have read at least one voice with content.
            walked += sum ? 1 : 0;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            guest_kit::Guest& g = *guests[size_t(t)];
            using guest_kit::Convention;
            const auto std_ = Convention::kStdcall;
            // Word 0 of the descriptor is set to 24, the size allocated for it.
            const uint32_t descriptor = g.Alloc(24), out = g.Alloc(4), words = g.Alloc(16);
            const uint32_t list = g.Alloc(8), pairs = g.Alloc(16);
            g.Write32(descriptor, 24);
            g.Write32(list, 2);
            g.Write32(list + 4, pairs);
            g.Write32(pairs, uint32_t(t));
            g.Write32(pairs + 8, 5);
            for (int round = 0; round < kRounds; ++round) {
                // Odd rounds write 0x10 and even rounds write 0; word 8 cycles through 256, 512,
                // 768 and 1024 (round 5 gives 256 * 2).
                g.Write32(descriptor + 4, (round & 1) ? 0x10u : 0u);
                g.Write32(descriptor + 8, 256u * uint32_t(1 + round % 4));
                EXPECT_EQ(g.Call(sub_FFFF004A, {descriptor, out}, std_), 0u);
                const uint32_t own = g.Read32(out);
                const uint32_t other = shared[round & 1];
                // The negative value wraps to unsigned, so thread 0 passes 0 and thread 3 passes
                // 0xFFFFFED4.
                g.Call(sub_004C5020, {other, uint32_t(-100 * t)}, std_);
                g.Call(sub_004C59C7, {other, list}, std_);
                // Two rounds in three pass mixin; rounds 0, 3, 6 and so on pass 0.
                g.Call(sub_004C59AB, {own, round % 3 ? mixin : 0}, std_);
                g.Call(sub_004C50E4, {own, 0, 0, uint32_t(round & 3)}, std_);
                g.CallPopping(sub_FFFF004D, {other, uint32_t(round), 64, words, words + 4, words + 8, words + 12, 0}, 8);
                g.Call(sub_FFFF004C, {other, words, words + 4}, std_);
                if (round % 5 == 0) g.Call(sub_004C6048, {own, 0, 512}, std_);
                g.Call(sub_004C5008, {0}, std_);
                // Each round releases its own buffer, so after the joins only the two shared
                // buffers and mixin remain.
                EXPECT_EQ(g.Call(sub_004C3960, {own}, std_), 0u);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // done is set only once every guest thread has joined, so the walker runs for the whole
    // workload.
    done = true;
    walker.join();
    EXPECT_GT(walked.load(), 0u);
    for (uint32_t object : shared) Release(object);
    Release(mixin);
    std::lock_guard lock(audiohle::g_lock);
    EXPECT_TRUE(audiohle::g_voices.empty());
}

}  // namespace
}  // namespace audiohle_test
