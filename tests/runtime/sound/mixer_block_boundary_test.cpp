// Guest calls that land while an audio thread renders take effect on a block boundary: voices
// started together by the synchronised start start in the same block, and a block is routed
// and folded by one value of the bins' headroom, the listener and the effects image. The mixer
// lets guest calls in between the voices of a block, so each test puts a few hundred voices in
// the store (a call then mostly lands mid-block) and repeats its calls over many blocks.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tests/runtime/sound/mixer_kit.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"

namespace {

using audiohle::Voice;
using mixer_kit::kBlock;

constexpr uint32_t kFillers = 200;
constexpr uint32_t kFirstFiller = 0x2000;
constexpr float kLevel = 1.0f / 512;  // exact in 16 bits; 200 of them stay below full scale

// Renders stereo blocks back to back on a thread of its own until stopped, keeping each
// block's left channel when asked to.
class BlockThread {
public:
    explicit BlockThread(bool keep) : keep_(keep), thread_([this] { Run(); }) {}
    ~BlockThread() { Stop(); }

    // Returns once `count` more blocks have been rendered.
    void WaitBlocks(uint64_t count) const {
        const uint64_t until = blocks_.load() + count;
        while (blocks_.load() < until) std::this_thread::yield();
    }
    void Stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The kept blocks' left channels; read after Stop.
    const std::vector<std::vector<float>>& Kept() const { return kept_; }

private:
    void Run() {
        std::vector<float> out(2 * kBlock);
        while (!done_.load()) {
            audiohle::RenderFlushingDenormals(out.data(), kBlock, 2);
            if (keep_) {
                std::vector<float>& left = kept_.emplace_back(kBlock);
                for (uint32_t i = 0; i < kBlock; ++i) left[i] = out[2 * i];
            }
            blocks_.fetch_add(1);
        }
    }

    const bool keep_;
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> blocks_{0};
    std::vector<std::vector<float>> kept_;  // the render thread's until Stop
    std::thread thread_;
};

class MixerBlockBoundary : public mixer_kit::MixerTest {
protected:
    // kFillers looping voices of kLevel between the keys 0x2000 and 0x2000 + 16 * kFillers.
    void Fillers() {
        for (uint32_t i = 0; i < kFillers; ++i) Level(kFirstFiller + 16 * i, kLevel);
    }
    // A looping voice of a second of silence that waits for the synchronised start, as "Play"
    // with the synchronised flag leaves it.
    void Waiting(uint32_t key) {
        Voice& v = Playing(key, std::vector<int16_t>(48000, 0));
        std::lock_guard lock(audiohle::g_lock);
        v.looping = 1;
        v.loop_length = v.play_length;
        v.sync = 1;
    }
};

// The synchronised start lands at a random moment of a block, for two voices that are rendered
// first and last in it: both must move on from the same block, so their positions stay equal.
// The voices wait for the start from before the block, or are played to wait for it just
// before the start, within the same block.
TEST_F(MixerBlockBoundary, VoicesStartedTogetherStartInTheSameBlock) {
    constexpr uint32_t kFirst = 0x1000, kLast = 0x100000;
    constexpr int kTrials = 24;
    struct Case {
        const char* name;
        bool waiting;  // waits for the start before the block thread begins
        bool play;     // "Play" with the synchronised flag (and looping) just before the start
    };
    const Case cases[] = {
        {"waiting from before the block", true, false},
        {"played and started within a block", false, true},
    };
    Fillers();
    Waiting(kFirst);
    Waiting(kLast);
    std::mt19937 rng(88);
    for (const Case& c : cases) {
        for (int trial = 0; trial < kTrials; ++trial) {
            SCOPED_TRACE(testing::Message() << c.name << ", trial " << trial);
            {
                std::lock_guard lock(audiohle::g_lock);
                for (uint32_t key : {kFirst, kLast}) {
                    Voice& v = *audiohle::Find(key);
                    v.pos = 0;
                    v.playing = c.waiting;
                    v.sync = c.waiting;
                }
            }
            BlockThread blocks(false);
            blocks.WaitBlocks(1);
            const auto start = std::chrono::steady_clock::now();
            blocks.WaitBlocks(1);
            const auto block = std::chrono::steady_clock::now() - start;
            std::this_thread::sleep_for(block * std::uniform_real_distribution<double>(0, 1)(rng));
            if (c.play)
                for (uint32_t key : {kFirst, kLast}) Call(sub_004C50E4, {key, 0, 0, 5}, "Play");
            Call(sub_004C5008, {0}, "synchronised start");
            blocks.WaitBlocks(2);
            blocks.Stop();
            const Voice first = Look(kFirst), last = Look(kLast);
            EXPECT_GT(first.pos, 0.0);
            EXPECT_EQ(first.pos, last.pos);
        }
    }
}

// Each case flips one value the voices' routing reads between two settings while blocks render:
// every block must sound as one of the two settings alone sounds.
TEST_F(MixerBlockBoundary, ABlockIsRoutedByOneValueOfTheSharedSettings) {
    const std::vector<uint8_t> image = sfxdsp_kit::MakeImage({{sfxdsp_kit::kOther, 0, {}}});
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    const float all = kFillers * kLevel;
    struct Case {
        const char* name;
        std::function<void(Voice&)> voice;   // set up under g_lock
        std::function<void(bool)> setting;   // one of the two settings
        float sounds[2];                     // what a block sounds like under each
    };
    const std::vector<Case> cases = {
        // The fold raises a bin by the headroom its voices were lowered by: any headroom, one
        // level.
        {"bin headroom", [](Voice&) {},
         [this](bool on) {
             for (uint32_t bin : {0u, 1u}) Call(sub_004C4FE8, {0, bin, on ? 3u : 0u}, "headroom");
         },
         {all, all}},
        // Voices 2 ahead of the listener (a distance gain of 0.5), or 4 once it steps back.
        {"listener",
         [](Voice& v) {
             v.is3d = 1;
             v.at[2] = 2;
         },
         [this](bool on) {
             Call(sub_FFFF005F, {0, 0, 0, FloatBits(on ? -2.0f : 0.0f), 0}, "listener");
         },
         {all * 0.5f, all * 0.25f}},
        // Voices sending only to effect bin 10: unheard through an effects image that does not
        // read it, on the front pair without one.
        {"effects image",
         [](Voice& v) {
             v.bin_count = 1;
             v.bins[0] = 10;
         },
         [&](bool on) {
             std::lock_guard lock(audiohle::g_lock);  // as the effects download takes it
             sfxdsp::Load(on ? image : std::vector<uint8_t>{}, x.data());
         },
         {all, 0.0f}},
    };
    std::mt19937 rng(108);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Fillers();
        {
            std::lock_guard lock(audiohle::g_lock);
            for (auto& [key, v] : audiohle::g_voices) c.voice(v);
        }
        Settle();
        BlockThread blocks(true);
        blocks.WaitBlocks(1);
        // Flips at random moments, several a block, for 30 blocks.
        const auto start = std::chrono::steady_clock::now();
        blocks.WaitBlocks(1);
        const auto block = std::chrono::steady_clock::now() - start;
        bool on = false;
        for (int flip = 0; flip < 120; ++flip) {
            on = !on;
            c.setting(on);
            std::this_thread::sleep_for(block * std::uniform_real_distribution<double>(0, 0.5)(rng));
        }
        blocks.Stop();
        c.setting(false);
        int wrong = 0;
        for (const std::vector<float>& left : blocks.Kept()) {
            const bool first = std::fabs(left[0] - c.sounds[0]) < 1e-5f;
            const bool second = std::fabs(left[0] - c.sounds[1]) < 1e-5f;
            bool whole = first || second;
            for (float s : left) whole = whole && s == left[0];
            wrong += whole ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << "of " << blocks.Kept().size() << " blocks";
    }
}

}  // namespace
