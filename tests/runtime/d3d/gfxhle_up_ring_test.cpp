// The up ring's two halves: the fences that guard them, and copies that never land on what a
// draw not yet released reads. A program of its own, built for the ThreadSanitizer run too: the
// fence test starts from a fresh ring only in a process that no other draws used first.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "tests/core/gpu/kit/recording_backend.h"

namespace push_test {
namespace {

// A backend whose fences are all 0, as a fresh ring's are.
class ZeroFences : public gpu::testing::RecordingBackend {
public:
    uint32_t Fence() override { return 0; }
};

// The up ring's two halves: leaving a half places a fence, entering one waits for the fence
// placed when it was last left (none yet: 0). Blocks of 1 MiB from a ring as good as fresh.
TEST(UpRing, FencesGuardTheHalves) {
    ASSERT_TRUE(mem::Init());
    kernel::g_base = mem::Base();
    std::vector<uint8_t> data(d3d::kUpBlockMax, 1);
    {
        // Earlier tests in this program may have used the ring. A whole-half block always
        // enters the other half and ends at a half's end, so two of them leave both halves
        // guarded by fence 0 and the next block starting a half: the fresh ring's pattern.
        ZeroFences warm_up;
        d3d::g_backend = &warm_up;
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        for (int i = 0; i < 2; ++i) d3d::DrawUp(1, d3d::kUpBlockMax / 16, data.data(), 16);
    }
    gpu::testing::RecordingBackend backend;
    d3d::g_backend = &backend;
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        for (int i = 0; i < 5; ++i) d3d::DrawUp(1, 0x10000, data.data(), 16);
    }
    d3d::g_backend = nullptr;
    std::vector<std::string> fences;
    for (const std::string& text : backend.Texts())
        if (text.rfind("Fence", 0) == 0 || text.rfind("WaitFence", 0) == 0 || text.rfind("Draw", 0) == 0)
            fences.push_back(text);
    EXPECT_EQ(fences, (std::vector<std::string>{
                          "Fence 1", "WaitFenceReleased 0", "Draw 1 0 65536", "Draw 1 0 65536",
                          "Fence 2", "WaitFenceReleased 1", "Draw 1 0 65536", "Draw 1 0 65536",
                          "Fence 3", "WaitFenceReleased 2", "Draw 1 0 65536"}));
}

// A backend that checks the up ring's reuse: a copy must never land on bytes that a draw not
// yet known released reads. Like the threaded backend with frame generation on, it keeps every
// draw for a replay: a draw that a waited fence follows is finished but may still be read
// again, and only a wait for the fence's release lets it go. Its fence numbers start far from
// any other backend's, so fences the ring kept from earlier tests mean nothing here.
class RingChecker : public gpu::testing::RecordingBackend {
public:
    struct Read {
        uint64_t begin, end;
        bool released;
    };
    std::vector<Read> reads;
    std::vector<size_t> reads_at_fence;  // by fence number - kFirst
    std::vector<std::string> faults;
    static constexpr uint32_t kFirst = 1000000;

    uint32_t Fence() override {
        reads_at_fence.push_back(reads.size());
        return kFirst + uint32_t(reads_at_fence.size()) - 1;
    }
    void WaitFence(uint32_t) override {}  // finished, still kept for the replay
    void WaitFenceReleased(uint32_t fence) override {
        if (fence < kFirst || fence - kFirst >= reads_at_fence.size()) return;
        for (size_t i = 0; i < reads_at_fence[fence - kFirst]; ++i) reads[i].released = true;
    }
    void Draw(const gpu::State& state, uint32_t, uint32_t, uint32_t count, const uint8_t*) override {
        const uint32_t data = kernel::Get32(mem::Base(), state.streams[0].header + 4);
        const Read read{data, data + uint64_t(count) * state.streams[0].stride, false};
        for (size_t i = 0; i < reads.size(); ++i)
            if (!reads[i].released && read.begin < reads[i].end && reads[i].begin < read.end)
                faults.push_back("draw " + std::to_string(reads.size()) + " overwrote draw " +
                                 std::to_string(i));
        reads.push_back(read);
    }
};

// Blocks that straddle the middle of the ring, then a small one behind them in the first half,
// then sizes from a fixed pseudo-random sequence.
TEST(UpRing, CopiesNeverOverwriteADrawBeforeItsRelease) {
    ASSERT_TRUE(mem::Init());
    kernel::g_base = mem::Base();
    RingChecker backend;
    d3d::g_backend = &backend;
    std::vector<uint8_t> data(d3d::kUpBlockMax, 7);
    std::vector<uint32_t> sizes = {0x140000, 0x140000, 0x140000, 0x140000, 0x80000, 0x80000};
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245 + 12345;
        sizes.push_back(64 + (seed >> 8) % d3d::kUpBlockMax / 64 * 64);
    }
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        for (uint32_t size : sizes) d3d::DrawUp(1, size / 16, data.data(), 16);
    }
    d3d::g_backend = nullptr;
    EXPECT_EQ(backend.reads.size(), sizes.size());
    EXPECT_EQ(backend.faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace push_test
