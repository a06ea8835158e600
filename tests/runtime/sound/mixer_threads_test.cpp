// Four guest threads create, play, route, feed and release buffers and streams, and hold the
// guest clock now and then, while an audio thread renders block after block and the sample
// clock runs: every voice change meets the mixer only under g_lock.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/sound/mixer/routes.h"
#include "runtime/system/services/clock.h"
#include "tests/runtime/sound/mixer_kit.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"

namespace {

using guest_kit::Convention;
using mixer_kit::kBlock;

class MixerThreads : public mixer_kit::MixerTest {};

TEST_F(MixerThreads, GuestThreadsChangeVoicesWhileBlocksRender) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    {
        using namespace sfxdsp_kit;
        std::lock_guard lock(audiohle::g_lock);
        ASSERT_TRUE(sfxdsp::Load(
            MakeImage({{kMixer, 2, {Bin(10), Bin(11), Bin(4), Q23(0.5), Q23(0.25)}}}), x.data()));
    }
    const uint32_t mixin = Buffer(0x2000, 0);  // a submix voice the threads' buffers feed
    std::vector<std::unique_ptr<guest_kit::Guest>> guests;
    for (int t = 0; t < kThreads; ++t) guests.push_back(std::make_unique<guest_kit::Guest>());

    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> out(6 * kBlock);
        for (uint32_t b = 0; !done.load(); ++b) {
            const uint32_t c = (b / 16) % 2 ? 6 : 2;
            audio::g_channels = c;
            audiohle::RenderFlushingDenormals(out.data(), kBlock, c);
            sound_kit::SetBackground(b % 7 == 0);
            blocks.fetch_add(1);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            guest_kit::Guest& g = *guests[size_t(t)];
            const auto std_ = Convention::kStdcall;
            const uint32_t descriptor = g.Alloc(24), out = g.Alloc(4), words = g.Alloc(16);
            const uint32_t format = g.Alloc(20), list = g.Alloc(8), pairs = g.Alloc(16);
            const uint32_t packet = g.Alloc(20), samples = g.Alloc(72 * 4);
            for (uint32_t i = 0; i < 72 * 4; i += 4) g.Write32(samples + i, 0x12345678u * (i + 1));
            g.Write16(format, t % 2 ? 0x69 : 1);
            g.Write16(format + 2, uint16_t(1 + t % 2));
            g.Write32(format + 4, 22050u * uint32_t(1 + t));
            g.Write16(format + 12, uint16_t(t % 2 ? 36 : 4));
            g.Write16(format + 14, 16);
            g.Write32(list, 2);
            g.Write32(list + 4, pairs);
            g.Write32(pairs, t % 2 ? 31u : uint32_t(t));
            g.Write32(pairs + 8, 10);
            for (int round = 0; round < kRounds; ++round) {
                // A buffer of this thread's own, playing through its region into the submix.
                g.Write32(descriptor, 24);
                g.Write32(descriptor + 4, (round & 1) ? 0x10u : 0u);
                g.Write32(descriptor + 8, 72u * uint32_t(1 + round % 4));
                g.Write32(descriptor + 12, format);
                g.Write32(descriptor + 16, 0);
                EXPECT_EQ(g.Call(sub_FFFF004A, {descriptor, out}, std_), 0u);
                const uint32_t buffer = g.Read32(out);
                g.Call(sub_004C59C7, {buffer, list}, std_);
                g.Call(sub_004C59AB, {buffer, round % 3 ? mixin : 0}, std_);
                g.Call(sub_004C5144, {buffer, 0, 72}, std_);
                g.Call(sub_004C50E4, {buffer, 0, 0, uint32_t(round & 1)}, std_);
                g.Call(sub_FFFF004F, {buffer, uint32_t(8000 * (1 + round % 12))}, std_);
                g.Call(sub_004C5020, {buffer, uint32_t(-100 * t)}, std_);
                audiohle::SetVoice3d(buffer, 0x53, -300, 0, -100, float(round * 7), -600, -200);
                // A stream with packets that the mixer completes while the thread adds more.
                g.Write32(descriptor, 0);
                g.Write32(descriptor + 4, 4);
                g.Write32(descriptor + 8, format);
                g.Write32(descriptor + 12, 0);
                g.Write32(descriptor + 16, 0);
                g.Write32(descriptor + 20, 0);
                EXPECT_EQ(g.Call(sub_004C69EA, {descriptor, out}, std_), 0u);
                const uint32_t stream = g.Read32(out);
                g.Write32(packet, samples);
                g.Write32(packet + 4, 72u * uint32_t(1 + round % 4));
                g.Write32(packet + 8, 0);
                g.Write32(packet + 12, 0);
                g.Write32(packet + 16, 0);
                for (int p = 0; p < 3; ++p) g.Call(sub_004C44E1, {stream, packet, 0}, std_);
                g.Call(sub_004C4CB7, {stream, uint32_t(-50 * round)}, std_);
                g.Call(sub_004C5FDA, {stream, format}, std_);
                if (round % 4 == 0) g.Call(sub_004C4445, {stream}, std_);
                g.Call(sub_FFFF005F, {0, FloatBits(float(t)), 0, FloatBits(float(round)), 0}, std_);
                g.Call(sub_004C4FE8, {0, uint32_t(round % 32), uint32_t(t)}, std_);
                g.Call(sub_FFFF004C, {buffer, words, words + 4}, std_);
                if (t == 0 && round % 10 == 0) kernel::Hold(round % 20 == 0);
                g.Call(sub_004C5248, {}, std_);  // DoWork
                EXPECT_EQ(g.Call(sub_004C3960, {buffer}, std_), 0u);
                g.Call(sub_004C4343, {stream}, std_);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    kernel::Hold(false);
    const uint64_t rendered = blocks.load();
    while (blocks.load() < rendered + 2) std::this_thread::yield();  // a block after the last change
    done = true;
    audio.join();
    Release(mixin);
}

// A guest thread loads effects images and changes effect data and the reverb's listener values
// while the audio thread renders block after block with the effects, which run outside g_lock:
// the two meet only under the effects' own lock.
TEST_F(MixerThreads, EffectCallsWhileBlocksRenderTheEffects) {
    using namespace sfxdsp_kit;
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    const std::vector<uint8_t> images[2] = {
        MakeImage({{kReverb, 2, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5)}},
                   {kCrosstalk, 3, {Bin(2), Bin(3), Bin(4), Bin(5), Bin(6), Bin(7), Bin(8), Bin(9)}}}),
        MakeImage({{kMixer, 2, {Bin(0), Bin(1), Bin(4), Q23(0.5), Q23(0.25)}}}),
    };
    {
        std::lock_guard lock(audiohle::g_lock);
        ASSERT_TRUE(sfxdsp::Load(images[0], x.data()));
    }
    const uint32_t buffer = Buffer(0, 2 * kBlock);
    Call(sub_004C50E4, {buffer, 0, 0, 1}, "Play looping");

    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> out(2 * kBlock);
        while (!done.load()) {
            audiohle::RenderFlushingDenormals(out.data(), kBlock, 2);
            blocks.fetch_add(1);
        }
    });
    // Rounds until the audio thread has rendered 100 blocks meanwhile, so that calls land while
    // the effects run.
    const uint64_t start = blocks.load();
    for (int round = 0; round < 300 || blocks.load() < start + 100; ++round) {
        std::this_thread::yield();
        std::lock_guard lock(audiohle::g_lock);  // as the guest's effect calls take it
        sfxdsp::SetI3dl2({-1000 - round, -100, 0, 1.0f + float(round % 5), 0.8f, -300, 0.01f,
                          200, 0.02f, 100, 100, 5000});
        const uint32_t words[4] = {uint32_t(round), 2, 3, 4};
        // Words 13 to 16 of the effect's state: past its flags and input and output addresses.
        sfxdsp::SetData(uint32_t(round % 2), 4 * 13, words, 4);
        uint32_t back[4];
        sfxdsp::GetData(uint32_t(round % 2), 4 * 13, back, 4);
        // Both images read bins 0 and 1: the reverb and the mixer take them as input.
        EXPECT_TRUE(sfxdsp::Reads(uint32_t(round % 2)));
        EXPECT_GE(sfxdsp::Count(), 1u);
        if (round % 50 == 49) EXPECT_TRUE(sfxdsp::Load(images[(round / 50) % 2], x.data()));
    }
    const uint64_t rendered = blocks.load();
    while (blocks.load() < rendered + 2) std::this_thread::yield();
    done = true;
    audio.join();
    Release(buffer);
}

}  // namespace
