// The texture-stage and screen-offset setters against draws on another thread: the draw reads
// the words and clears their dirty bits the way the threaded backend does, so a setter that
// wrote them outside the layer's lock would race the draw and could lose a bit, leaving the
// renderer with a stale value. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/d3d/null_backend.h"

namespace {

// Consumes the masks on each draw: the stages and constant chunks marked are copied, their
// bits cleared, after a pause that leaves room for a setter to run in between. At the start of
// each draw, every unmarked stage and chunk must still equal the copy; one that differs is a
// change whose bit was lost. What it holds at the end is what a renderer would draw with.
class MaskConsumer : public push_test::NullBackend {
public:
    void Draw(const gpu::State& given, uint32_t, uint32_t, uint32_t, const uint8_t*) override {
        gpu::State& state = const_cast<gpu::State&>(given);
        if (draws > 0) {
            for (uint32_t stage = 0; stage < 4; ++stage)
                if (!(state.texture_dirty & (uint64_t(1) << stage)) &&
                    std::memcmp(stages[stage], state.texture_states[stage], sizeof stages[stage]) != 0)
                    ++lost;
            for (uint32_t chunk = 0; chunk < 48; ++chunk)
                if (!(state.vertex_dirty & (uint64_t(1) << chunk)) &&
                    std::memcmp(constants[4 * chunk], state.vertex_constants[4 * chunk],
                                sizeof constants[0] * 4) != 0)
                    ++lost;
        }
        const uint64_t texture_dirty = state.texture_dirty;
        const uint64_t vertex_dirty = state.vertex_dirty;
        for (uint32_t stage = 0; stage < 4; ++stage)
            if (texture_dirty & (uint64_t(1) << stage))
                std::memcpy(stages[stage], state.texture_states[stage], sizeof stages[stage]);
        for (uint32_t chunk = 0; chunk < 48; ++chunk)
            if (vertex_dirty & (uint64_t(1) << chunk))
                std::memcpy(constants[4 * chunk], state.vertex_constants[4 * chunk],
                            sizeof constants[0] * 4);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        state.texture_dirty = 0;
        state.vertex_dirty = 0;
        ++draws;
    }
    uint32_t stages[4][32] = {};
    float constants[192][4] = {};
    uint64_t draws = 0;
    uint64_t lost = 0;
};

uint32_t Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

TEST(SetterThreads, StageAndScreenOffsetSettersNeverLoseAChangeToADraw) {
    MaskConsumer backend;
    d3d::g_backend = &backend;
    // The setters run for as long as the draws do, so the two overlap however the threads
    // are scheduled.
    constexpr int kRounds = 2000;
    std::atomic<bool> drawing{true};
    std::atomic<uint32_t> last{0};
    std::thread setters([&] {
        guest_kit::Guest guest;
        uint32_t i = 0;
        while (drawing.load() || i < 100) {
            ++i;
            guest.CallPopping(sub_FFFF003C, {1, 5, i}, 3, "SetTextureStageState");
            guest.CallPopping(sub_FFFF003A, {Bits(float(i)), Bits(0.5f)}, 2, "SetScreenSpaceOffset");
        }
        last = i;
    });
    std::thread draws([&] {
        guest_kit::Guest guest;
        std::vector<uint8_t> vertices(48, 1);
        for (int i = 0; i != kRounds; ++i) {
            std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
            d3d::DrawUp(5, 3, vertices.data(), 16);
        }
        drawing = false;
    });
    setters.join();
    draws.join();
    {
        // One more draw after the last change: it must carry every value set.
        guest_kit::Guest guest;
        std::vector<uint8_t> vertices(48, 1);
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::DrawUp(5, 3, vertices.data(), 16);
    }
    d3d::g_backend = nullptr;
    EXPECT_EQ(backend.draws, uint64_t(kRounds) + 1);
    EXPECT_EQ(backend.lost, 0u) << "changes left unmarked by a cleared bit";
    EXPECT_EQ(backend.stages[1][5], last.load());
    // Constant 59 holds the viewport offset: x + offset + half the width.
    EXPECT_EQ(backend.constants[59][0], float(last.load()) + 320.0f);
    EXPECT_EQ(backend.constants[59][1], 0.5f + 240.0f);
}

}  // namespace
