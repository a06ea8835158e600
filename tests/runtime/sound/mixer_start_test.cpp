// The sound start and the cues' place in a block, with this program's own host output: it
// keeps the render function the start hands over, and its cues add a chosen level to channel 0
// (nothing unless a test asks).
#include <xmmintrin.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/kernel/guest_memory.h"
#include "runtime/sound/output/audio_out.h"
#include "runtime/system/services/clock.h"
#include "tests/runtime/sound/mixer_kit.h"

namespace {
std::function<void(float*, unsigned, unsigned)> g_render;
int g_starts = 0;
float g_cue = 0.0f;
}  // namespace

namespace audio {
void StartOutput(std::function<void(float*, unsigned, unsigned)> render) {
    g_render = std::move(render);
    ++g_starts;
}
void MixCues(float* out, unsigned frames, unsigned channels) {
    for (unsigned i = 0; i < frames; ++i) out[i * channels] += g_cue;
}
}  // namespace audio

namespace {

using mixer_kit::kBlock;

class MixerStart : public mixer_kit::MixerTest {
protected:
    void TearDown() override {
        g_cue = 0.0f;
        kernel::Hold(false);
        MixerTest::TearDown();
    }
};

// Once only: the output gets a render function that renders with denormals flushed, and the
// sample counter starts to move with the guest clock.
TEST_F(MixerStart, StartHandsTheOutputItsRenderFunctionOnce) {
    const uint32_t before = kernel::gm::Load32(audiohle::kSampleCounter);
    audiohle::Start();
    audiohle::Start();
    EXPECT_EQ(g_starts, 1);
    ASSERT_TRUE(g_render);
    Level(0x100, 0.5f);
    std::vector<float> out(2 * kBlock);
    unsigned csr = 0;
    std::thread([&] {
        g_render(out.data(), kBlock, 2);
        csr = _mm_getcsr();
    }).join();
    for (float v : out) ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(csr & 0x8040u, 0x8040u);
    uint32_t now = before;
    for (int i = 0; i < 10000 && (now = kernel::gm::Load32(audiohle::kSampleCounter)) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(now, before);
}

// The cues come last: after the clamp, and even while the guest clock holds the voices.
TEST_F(MixerStart, CuesAreAddedAfterTheClampAndWhileHeld) {
    Level(0x100, 0.5f);
    Level(0x101, 0.5f);
    Level(0x102, 0.5f);
    g_cue = 2.0f;
    std::vector<float> out = Render();
    for (uint32_t i = 0; i < kBlock; ++i) {
        ASSERT_EQ(out[2 * i], 3.0f) << i;      // 1.5 clamped to 1, then the cue
        ASSERT_EQ(out[2 * i + 1], 1.0f) << i;
    }
    kernel::Hold(true);
    out = Render();
    for (uint32_t i = 0; i < kBlock; ++i) {
        ASSERT_EQ(out[2 * i], 2.0f) << i;
        ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    }
}

}  // namespace
