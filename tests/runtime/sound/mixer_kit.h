// Shared by the mixer's tests: a clean voice store and settings for each test, voices playing
// chosen samples from guest memory, and whole blocks rendered through Render.
#pragma once

#include <algorithm>
#include <vector>

#include "core/app/settings.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/mixer.h"
#include "tests/runtime/sound/audiohle_kit.h"
#include "tests/runtime/sound/background_kit.h"

namespace mixer_kit {

using audiohle::Voice;

constexpr uint32_t kBlock = 480;

class MixerTest : public audiohle_test::SoundTest {
protected:
    void SetUp() override {
        Reset();
        Settle();
    }
    void TearDown() override { Reset(); }

    static void Reset() {
        {
            std::lock_guard lock(audiohle::g_lock);
            audiohle::g_voices.clear();
            std::fill(std::begin(audiohle::g_bin_headroom), std::end(audiohle::g_bin_headroom), 1);
            audiohle::g_bin_headroom[31] = 0;
            const float listener[3] = {0, 0, 0}, front[3] = {0, 0, 1}, top[3] = {0, 1, 0};
            std::copy_n(listener, 3, audiohle::g_listener);
            std::copy_n(front, 3, audiohle::g_front);
            std::copy_n(top, 3, audiohle::g_top);
            static std::vector<uint32_t> x(sfxdsp::kXWords);
            sfxdsp::Load({}, x.data());
        }
        app::SetForTest(app::Settings{});
        audio::g_title_gain = nullptr;
        audio::g_channels = 2;
        sound_kit::SetBackground(false);
    }
    // One silent block at the default gain, so that the next block starts from gain 1.
    static void Settle() { Render(); }

    static std::vector<float> Render(uint32_t channels = 2, uint32_t frames = kBlock) {
        std::vector<float> out(size_t(frames) * channels, 99.0f);
        audiohle::Render(out.data(), frames, channels);
        return out;
    }

    // Adds a voice with the key to the store. g_lock taken.
    Voice& Add(uint32_t key) {
        std::lock_guard lock(audiohle::g_lock);
        Voice& v = audiohle::g_voices[key];
        v.object = key;
        return v;
    }
    // A playing mono 16-bit buffer of the samples at the rate, on the default bins. g_lock
    // taken: a completion thread started by an earlier test may be reading the store.
    Voice& Playing(uint32_t key, const std::vector<int16_t>& samples, uint32_t rate = 48000) {
        Voice made = MonoBuffer(samples, rate);
        std::lock_guard lock(audiohle::g_lock);
        Voice& v = Add(key);
        v = std::move(made);
        v.object = key;
        return v;
    }
    // A looping buffer holding one level for ever. g_lock taken.
    Voice& Level(uint32_t key, float level) {
        Voice& v = Playing(key, std::vector<int16_t>(64, int16_t(level * 32768.0f)));
        std::lock_guard lock(audiohle::g_lock);
        v.looping = 1;
        v.loop_length = v.play_length;
        return v;
    }
};

}  // namespace mixer_kit
