// Voices mixed into the bins of a block: a submix chain reaches its last voice in one block
// whatever the key order, paused voices are left alone, and levels follow what was mixed.
#include <vector>

#include "runtime/sound/mixer/mix_voices.h"
#include "tests/runtime/sound/audiohle_kit.h"

namespace {

using audiohle::Voice;
using audiohle_test::SoundTest;

class Mix : public SoundTest {
protected:
    void TearDown() override {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::g_voices.clear();
    }
    Voice& Add(uint32_t key) {
        Voice& v = audiohle::g_voices[key];
        v.object = key;
        return v;
    }
};

TEST_F(Mix, SubmixChainReachesItsOutputInOneBlock) {
    std::lock_guard lock(audiohle::g_lock);
    std::fill(std::begin(audiohle::g_bin_headroom), std::end(audiohle::g_bin_headroom), 1);
    audiohle::g_bin_headroom[31] = 0;
    const uint32_t n = 480;
    const uint32_t data = g_.Alloc(2 * 1000);
    for (uint32_t i = 0; i < 1000; ++i) g_.Write16(data + 2 * i, 0x4000);  // 0.5
    // Keys in the reverse of the chain: the source has the highest key.
    Voice& last = Add(0x1000);
    last.mixin = 1;
    Voice& middle = Add(0x2000);
    middle.mixin = 1;
    middle.output = 0x1000;
    middle.bin_count = 1;
    middle.bins[0] = 31;
    Voice& source = Add(0x3000);
    source.data = data;
    source.play_length = 2000;
    source.playing = 1;
    source.output = 0x2000;
    source.bin_count = 1;
    source.bins[0] = 31;
    Voice& paused = Add(0x4000);
    paused.data = data;
    paused.play_length = 2000;
    paused.playing = 1;
    paused.paused = 1;
    paused.level = 7;

    EXPECT_EQ(audiohle::ChainDepth(source), 2u);
    EXPECT_EQ(audiohle::ChainDepth(middle), 1u);
    EXPECT_EQ(audiohle::ChainDepth(last), 0u);

    std::vector<float> bus(32 * n);
    audiohle::MixScratch scratch;
    audiohle::MixVoices(bus.data(), n, scratch);
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_FLOAT_EQ(bus[i], 0.25f) << i;          // bin 0: 0.5 at the default 0.5
        ASSERT_FLOAT_EQ(bus[n + i], 0.25f) << i;      // bin 1
        ASSERT_EQ(bus[31 * n + i], 0.0f) << i;        // the chain never lands in bin 31
    }
    EXPECT_DOUBLE_EQ(source.energy, 0.25 * n);
    EXPECT_DOUBLE_EQ(source.level, 0.25 * 0.02);
    EXPECT_DOUBLE_EQ(last.energy, 2 * 0.0625 * n);
    EXPECT_EQ(source.pos, double(n));
    EXPECT_EQ(paused.pos, 0.0);
    EXPECT_EQ(paused.level, 7.0);

    // A second block with warm scratch: the same again, positions moving on.
    std::fill(bus.begin(), bus.end(), 0.0f);
    audiohle::MixVoices(bus.data(), n, scratch);
    EXPECT_FLOAT_EQ(bus[n - 1], 0.25f);
    EXPECT_EQ(source.pos, double(2 * n));
}

TEST_F(Mix, ChainDepthStopsAtEightAndAtLoops) {
    std::lock_guard lock(audiohle::g_lock);
    for (uint32_t i = 1; i <= 12; ++i) {
        Voice& v = Add(i);
        v.mixin = 1;
        v.output = i + 1;
    }
    EXPECT_EQ(audiohle::ChainDepth(audiohle::g_voices.at(1)), 8u);
    EXPECT_EQ(audiohle::ChainDepth(audiohle::g_voices.at(10)), 2u);  // 11, 12; 13 is missing
    audiohle::g_voices.at(12).output = 11;                          // 11 <-> 12
    EXPECT_EQ(audiohle::ChainDepth(audiohle::g_voices.at(11)), 8u);
    audiohle::g_voices.at(12).output = 12;                          // itself: no step
    EXPECT_EQ(audiohle::ChainDepth(audiohle::g_voices.at(12)), 0u);
}

}  // namespace
