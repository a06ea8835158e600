// Whole blocks through Render: resampling against numpy.interp, loops, packets, submix chains,
// effects slots, the speaker fold, the master gain with its ramp, soft clip and clamp, the
// background mute, a held guest clock, the sample counter and a block without allocating.
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <thread>

#include "core/kernel/guest_memory.h"
#include "runtime/sound/mixer/routes.h"
#include "runtime/system/services/clock.h"
#include "tests/runtime/sound/mixer_kit.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

// Counts every allocation of the process, so a test can tell that a block made none.
namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace
void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using audiohle::Voice;
using mixer_kit::kBlock;
using mixer_kit::MixerTest;

class Mixer : public MixerTest {};

TEST_F(Mixer, RenderedBlocksMatchNumpyInterp) {
    std::mt19937 rng(480);
    std::vector<int16_t> source(2600);
    for (auto& s : source) s = int16_t(rng());
    std::ostringstream text;
    text.precision(9);
    for (int16_t s : source) text << float(s) / 32768.0f << ' ';
    const uint32_t blocks = 3;
    for (uint32_t rate : {24000u, 44100u, 96000u}) {
        for (uint32_t channels : {2u, 6u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            const std::string out = sfxdsp_kit::RunPython(
                std::string(VARROW_SOURCE_DIR) + "/tests/runtime/sound/play_oracle.py",
                std::to_string(double(rate) / 48000.0) + " " + std::to_string(blocks * kBlock) +
                    "\n" + text.str() + "\n");
            std::istringstream want(out);
            audio::g_channels = channels;
            Playing(0x100, source, rate);
            for (uint32_t b = 0; b < blocks; ++b) {
                const std::vector<float> got = Render(channels);
                for (uint32_t i = 0; i < kBlock; ++i) {
                    double w = 99;
                    ASSERT_TRUE(want >> w);
                    // Past the source's last frame the buffer has stopped.
                    if ((b * kBlock + i) * double(rate) / 48000.0 >= double(source.size() - 1))
                        w = 0;
                    // A mono voice sounds equally on the front pair and nowhere else.
                    for (uint32_t c = 0; c < channels; ++c)
                        ASSERT_NEAR(got[i * channels + c], c < 2 ? w : 0.0, 2e-6)
                            << "frame " << b * kBlock + i << " channel " << c;
                }
            }
            Reset();
        }
    }
}

TEST_F(Mixer, LoopEndLeansToTheLoopStart) {
    Voice& v = Playing(0x100, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}, 24000);
    v.looping = 1;
    v.loop_start = 2 * 2;  // frames 2 to 5
    v.loop_length = 2 * 4;
    v.pos = 4.5;
    const std::vector<float> out = Render();
    // 4.5, 5, 5.5 (between the last loop frame and the loop start), 2, 2.5, ...
    const float want[] = {4500, 5000, 3500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 3500};
    for (uint32_t i = 0; i < std::size(want); ++i) {
        EXPECT_FLOAT_EQ(out[2 * i] * 32768, want[i]) << i;
        EXPECT_FLOAT_EQ(out[2 * i + 1] * 32768, want[i]) << i;
    }
    std::lock_guard lock(audiohle::g_lock);
    EXPECT_TRUE(v.playing);
    EXPECT_DOUBLE_EQ(v.pos, 4.5);  // 60 rounds of the loop later
}

TEST_F(Mixer, PacketsShorterThanAStepCompleteSeveralPerFrame) {
    Voice& v = Add(0x100);
    v.stream = 1;
    v.frequency = 3 * 48000;  // three one-frame packets a step
    std::vector<uint32_t> completed;
    for (uint32_t i = 0; i < 1500; ++i) {
        audiohle::Packet p;
        p.data = g_.Alloc(2);
        g_.Write16(p.data, uint16_t(20 * i));
        p.size = 2;
        p.completed = g_.Alloc(4);
        completed.push_back(p.completed);
        v.packets.push_back(p);
    }
    const std::vector<float> out = Render();
    for (uint32_t i = 0; i < kBlock; ++i) ASSERT_FLOAT_EQ(out[2 * i] * 32768, 60.0f * i) << i;
    for (uint32_t i = 0; i < 1500; ++i)
        ASSERT_EQ(g_.Read32(completed[i]), i < 3 * (kBlock - 1) ? 2u : 0u) << i;
    std::lock_guard lock(audiohle::g_lock);
    EXPECT_EQ(v.packets.size(), 1500 - 3 * (kBlock - 1));
    EXPECT_FALSE(v.starved);
}

TEST_F(Mixer, SubmixChainReachesItsOutputInOneBlock) {
    // Keys in the reverse of the chain: the source has the highest key.
    Voice& last = Add(0x1000);
    last.mixin = 1;
    Voice& middle = Add(0x2000);
    middle.mixin = 1;
    middle.output = 0x1000;
    middle.bin_count = 1;
    middle.bins[0] = 31;
    Voice& source = Level(0x3000, 0.5f);
    source.output = 0x2000;
    source.bin_count = 1;
    source.bins[0] = 31;
    const std::vector<float> out = Render();
    for (uint32_t i = 0; i < 2 * kBlock; ++i) ASSERT_FLOAT_EQ(out[i], 0.5f) << i;
}

// An effects image that adds half of bin 10 into bin 4, over every slot of the block; with it
// loaded the crosstalk sends no longer reach the speakers.
TEST_F(Mixer, EffectsRunOverEverySlotAndTakeTheCrosstalkSends) {
    using namespace sfxdsp_kit;
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    {
        std::lock_guard lock(audiohle::g_lock);
        ASSERT_TRUE(sfxdsp::Load(
            MakeImage({{kMixer, 2, {Bin(10), Bin(10), Bin(4), Q23(0.5), Q23(0)}}}), x.data()));
    }
    std::vector<int16_t> ramp(kBlock + 1);
    for (uint32_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(40 * i);
    Voice& send = Playing(0x100, ramp);
    send.bin_count = 1;
    send.bins[0] = 10;
    Voice& xtalk = Level(0x200, 0.5f);
    xtalk.bin_count = 1;
    xtalk.bins[0] = 6;
    const std::vector<float> out = Render();
    for (uint32_t i = 0; i < kBlock; ++i) {
        // bin 10 = x / 2; bin 4 = x / 4, folded at 0.707 x 2 onto the left.
        ASSERT_NEAR(out[2 * i], 40.0f * i / 32768 * 0.25f * 0.707f * 2, 1e-6) << i;
        ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    }
}

TEST_F(Mixer, SpeakerFold) {
    struct Case {
        std::vector<uint8_t> bins;
        std::vector<float> stereo, six;  // each channel's level for a voice of 0.25 on the bins
    };
    const float s = 0.707f * 0.25f;
    const std::vector<Case> cases = {
        {{0}, {0.25f, 0}, {0.25f, 0, 0, 0, 0, 0}},
        {{1}, {0, 0.25f}, {0, 0.25f, 0, 0, 0, 0}},
        {{2}, {s, s}, {0, 0, 0.25f, 0, 0, 0}},
        {{2, 3}, {s, s}, {0, 0, 0.25f, 0.25f, 0, 0}},  // stereo drops the LFE bin
        {{4}, {s, 0}, {0, 0, 0, 0, 0.25f, 0}},
        {{5}, {0, s}, {0, 0, 0, 0, 0, 0.25f}},
        {{6}, {0.25f * 0.2512f, 0}, {0.25f * 0.2512f, 0, 0, 0, 0, 0}},
        {{7}, {0, 0.25f * 0.2512f}, {0, 0.25f * 0.2512f, 0, 0, 0, 0}},
        {{8}, {0.25f * 0.2512f, 0}, {0, 0, 0, 0, 0.25f * 0.2512f, 0}},
        {{9}, {0, 0.25f * 0.2512f}, {0, 0, 0, 0, 0, 0.25f * 0.2512f}},
        {{10, 11}, {0.25f, 0.25f}, {0.25f, 0.25f, 0, 0, 0, 0}},  // no effects: the front pair
    };
    for (const Case& c : cases) {
        for (uint32_t channels : {2u, 6u}) {
            SCOPED_TRACE(testing::Message() << "first bin " << int(c.bins[0]) << ", " << channels
                                            << " channels");
            Reset();
            audio::g_channels = channels;
            Settle();
            Voice& v = Level(0x100, 0.25f);
            v.bin_count = uint8_t(c.bins.size());
            std::copy(c.bins.begin(), c.bins.end(), v.bins);
            const std::vector<float> out = Render(channels);
            const std::vector<float>& want = channels == 2 ? c.stereo : c.six;
            for (uint32_t ch = 0; ch < channels; ++ch)
                EXPECT_NEAR(out[(kBlock - 1) * channels + ch], want[ch], 2e-4) << "channel " << ch;
        }
    }
}

float TitleGainTwo() { return 2.0f; }
float TitleGainNegative() { return -3.0f; }

// Steady-state gains: the second block after a change, whose ramp starts at the target.
TEST_F(Mixer, MasterGainSoftClipAndClamp) {
    struct Case {
        const char* name;
        uint32_t volume;
        float (*title)();
        float level;  // of each voice
        int voices;
        float want;
    };
    const Case cases[] = {
        {"volume 50", 50, nullptr, 0.5f, 1, 0.125f},
        {"volume 0", 0, nullptr, 0.5f, 1, 0.0f},
        {"gain 2 clips softly", 100, TitleGainTwo, 0.5f, 1, 0.8f + 0.2f * std::tanh(1.0f)},
        {"gain 2 below the knee", 100, TitleGainTwo, 0.25f, 1, 0.5f},
        {"gain 1 clamps", 100, nullptr, 0.5f, 3, 1.0f},
        {"negative title gain is silence", 100, TitleGainNegative, 0.5f, 1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        app::Settings settings;
        settings.volume = c.volume;
        app::SetForTest(settings);
        audio::g_title_gain = c.title;
        for (int i = 0; i < c.voices; ++i) Level(0x100 + i, c.level);
        Render();
        const std::vector<float> out = Render();
        for (uint32_t i = 0; i < 2 * kBlock; ++i) ASSERT_NEAR(out[i], c.want, 1e-5) << i;
    }
    EXPECT_NEAR(0.8f + 0.2f * std::tanh(1.0f), 0.9523f, 1e-4);
}

// A voice at an out-of-range level (its volume, one bin's volume or an external 3D distance far
// above full scale) plays loud but never turns the shared bins into NaN: the other voices are
// still heard, and once the level is back every block is the quiet voice alone.
TEST_F(Mixer, OutOfRangeLevelsNeverTurnTheMixIntoNaN) {
    // The 3D rows are at +20 dB, the loudest level, with a finite 3D value far out of range: a
    // rolloff-curve point, a minimum distance past the maximum, a listener's front vector.
    const char* const cases[] = {"volume", "bin volume", "3D distance", "3D curve point",
                                 "3D minimum distance", "3D listener orientation"};
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        Reset();
        Level(0x100, 0.125f);
        Voice& loud = Level(0x200, 0.0f);  // silent samples: a gain of infinity makes them NaN
        {
            std::lock_guard lock(audiohle::g_lock);
            if (name == cases[0]) loud.volume = audiohle::VolumeGain(100000);
            if (name == cases[1]) loud.bin_volume[0] = loud.bin_volume[1] = 80000;
            if (name == cases[3] || name == cases[4] || name == cases[5]) {
                loud.volume = audiohle::VolumeGain(2000);
                loud.is3d = 1;
                loud.at[2] = 2;
            }
            if (name == cases[3]) {
                loud.min_distance = 1;
                loud.max_distance = 3;
                loud.curve = {3e38f};
            }
            if (name == cases[4]) {
                loud.min_distance = 1e38f;
                loud.max_distance = 1;
                loud.at[2] = 2e38f;
            }
            if (name == cases[5]) {
                audiohle::g_front[2] = 1e38f;
                loud.at[0] = -2;  // to the left of a listener whose sideways vector is 1e38 long
                loud.at[2] = 0;
            }
        }
        if (name == cases[2]) audiohle::SetVoice3d(0x200, 0x01, 80000, 0, 0, 0, 0, 0);
        Render();
        std::vector<float> out = Render();
        for (uint32_t i = 0; i < 2 * kBlock; ++i) ASSERT_NEAR(out[i], 0.125f, 1e-6) << i;
        {
            std::lock_guard lock(audiohle::g_lock);
            audiohle::g_voices.erase(0x200);
        }
        Render();
        out = Render();
        for (uint32_t i = 0; i < 2 * kBlock; ++i) ASSERT_NEAR(out[i], 0.125f, 1e-6) << i;
    }
}

// The gain ramps across a block from the last target to the new one, counted from frame 1;
// the soft clip stays on for the block after a boosting one.
TEST_F(Mixer, GainRampsAcrossOneBlock) {
    Level(0x100, 0.5f);
    app::Settings settings;
    settings.volume = 50;
    app::SetForTest(settings);
    std::vector<float> out = Render();
    for (uint32_t i = 0; i < kBlock; ++i)
        ASSERT_NEAR(out[2 * i], 0.5f * (1.0f - 0.75f * float(i + 1) / kBlock), 1e-6) << i;

    Reset();
    Level(0x100, 0.25f);
    Level(0x101, 0.25f);
    Level(0x102, 0.25f);
    Level(0x103, 0.25f);  // 1.0 mixed
    audio::g_title_gain = TitleGainTwo;
    Render();
    audio::g_title_gain = nullptr;
    out = Render();  // from 2 down to 1: every frame above 0.8 is clipped softly
    for (uint32_t i = 0; i < kBlock; ++i) {
        const float x = 2.0f - float(i + 1) / kBlock;
        ASSERT_NEAR(out[2 * i], 0.8f + 0.2f * std::tanh((x - 0.8f) / 0.2f), 1e-5) << i;
    }
    out = Render();  // 1 to 1: clamped
    EXPECT_FLOAT_EQ(out[0], 1.0f);
}

TEST_F(Mixer, BackgroundMuteRampsOverOneBlock) {
    Level(0x100, 0.5f);
    sound_kit::SetBackground(true);
    EXPECT_FLOAT_EQ(Render()[2 * (kBlock - 1)], 0.5f);  // the switch is off

    app::Settings settings;
    settings.mute_in_background = true;
    app::SetForTest(settings);
    std::vector<float> out = Render();
    for (uint32_t i = 0; i < kBlock; ++i)
        ASSERT_NEAR(out[2 * i], 0.5f * (1.0f - float(i + 1) / kBlock), 1e-6) << i;
    out = Render();
    for (float v : out) ASSERT_EQ(v, 0.0f);
    sound_kit::SetBackground(false);
    out = Render();
    for (uint32_t i = 0; i < kBlock; ++i)
        ASSERT_NEAR(out[2 * i + 1], 0.5f * float(i + 1) / kBlock, 1e-6) << i;
}

// While the guest clock is held nothing moves: blocks are silent (but for the cues) and the
// voices resume where they were. The sample counter stands still at the frozen time's count.
TEST_F(Mixer, HeldClockStopsVoicesAndTheSampleCounter) {
    Voice& v = Level(0x100, 0.5f);
    audiohle::StartSampleClock();
    kernel::Hold(true);
    for (float x : Render()) ASSERT_EQ(x, 0.0f);
    {
        std::lock_guard lock(audiohle::g_lock);
        EXPECT_EQ(v.pos, 0.0);
    }
    const uint32_t want = audiohle::SampleCount(kernel::ClockNs());
    // The counter thread catches up within a few of its millisecond ticks.
    uint32_t got = 0;
    for (int i = 0; i < 10000 && (got = kernel::gm::Load32(audiohle::kSampleCounter)) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(got, want);
    kernel::Hold(false);
    EXPECT_FLOAT_EQ(Render()[0], 0.5f);
    std::lock_guard lock(audiohle::g_lock);
    EXPECT_EQ(v.pos, double(kBlock % 64));  // one block on in its 64-frame loop
}

TEST(SampleCount, FortyEightPerMillisecond) {
    struct Case {
        int64_t ns;
        uint32_t want;
    };
    const Case cases[] = {
        {0, 0},
        {999999, 47},                       // 999 us: 47.95 samples
        {1000000, 48},                      // 1 ms
        {1000000000, 48000},                // 1 s
        {20999, 0},                         // whole microseconds: 20 us are 0.96 samples
        {21000, 1},
        {int64_t(89478485334000), 0},       // 2^32 samples later the count starts over
        {int64_t(89478485355000), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(audiohle::SampleCount(c.ns), c.want) << c.ns;
}

TEST_F(Mixer, AudioThreadFlushesDenormals) {
    unsigned csr = 0;
    std::vector<float> out(2 * kBlock);
    std::thread([&] {
        audiohle::RenderFlushingDenormals(out.data(), kBlock, 2);
        csr = _mm_getcsr();
    }).join();
    EXPECT_EQ(csr & 0x8040u, 0x8040u);  // flush to zero, denormals are zero
}

// Once the scratch is warm, a block of buffers, ADPCM, a submix chain and effects allocates
// nothing.
TEST_F(Mixer, WarmBlockAllocatesNothing) {
    using namespace sfxdsp_kit;
    static std::vector<uint32_t> x(sfxdsp::kXWords);
    {
        std::lock_guard lock(audiohle::g_lock);
        sfxdsp::Load(MakeImage({{kMixer, 2, {Bin(10), Bin(11), Bin(4), Q23(0.5), Q23(0.25)}}}),
                     x.data());
    }
    Voice& a = Level(0x100, 0.25f);
    a.rate = 44100;
    Voice& adpcm = Add(0x200);
    adpcm.tag = audiohle::kTagXboxAdpcm;
    adpcm.channels = 2;
    adpcm.playing = 1;
    adpcm.looping = 1;
    adpcm.data = g_.Alloc(72 * 8);
    adpcm.play_length = adpcm.loop_length = 72 * 8;
    Voice& mix = Add(0x300);
    mix.mixin = 1;
    Voice& fed = Level(0x400, 0.25f);
    fed.output = 0x300;
    fed.bin_count = 2;
    fed.bins[0] = 31;
    fed.bins[1] = 10;
    Render(6);
    std::vector<float> out(6 * kBlock);
    const uint64_t before = g_allocations.load();
    audiohle::Render(out.data(), kBlock, 6);
    EXPECT_EQ(g_allocations.load() - before, 0u);
}

}  // namespace
