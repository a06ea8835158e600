// Buffers and streams sampled for a block: resampling against numpy.interp, loop wrap, the end
// of a buffer, packets completed on the way and a stream running dry.
#include <random>
#include <sstream>
#include <vector>

#include "runtime/sound/voices/audiohle_play.h"
#include "tests/runtime/sound/audiohle_kit.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

namespace {

using audiohle::Voice;
using audiohle_test::SoundTest;

class Play : public SoundTest {};

TEST_F(Play, ResamplingMatchesNumpyInterp) {
    // A fixed seed keeps the random source, and so the oracle's input, the same on every run.
    std::mt19937 rng(480);
    std::vector<int16_t> source(2600);
    for (auto& s : source) s = int16_t(rng());
    std::ostringstream text;
    text.precision(9);
    // Nine digits carry each float to the oracle closely enough that both sides interpolate the
    // same values within the 2e-6 tolerance.
    for (int16_t s : source) text << float(s) / 32768.0f << ' ';
    for (uint32_t rate : {24000u, 44100u, 96000u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        // Three blocks of 480 make 1440 output frames; at 96 kHz the step is 2, reaching source
        // frame 2880, past the 2600 frames, so the last block runs off the end.
        const uint32_t blocks = 3, n = 480;
        // The oracle gets the step (rate / 48000) and the output frame count on one line, the
        // samples on the next, and prints one expected value per output frame.
        const std::string out = sfxdsp_kit::RunPython(
            std::string(VARROW_SOURCE_DIR) + "/tests/runtime/sound/play_oracle.py",
            std::to_string(double(rate) / 48000.0) + " " + std::to_string(blocks * n) + "\n" +
                text.str() + "\n");
        std::istringstream want(out);
        Voice v = MonoBuffer(source, rate);
        std::vector<float> ab(n);
        for (uint32_t b = 0; b < blocks; ++b) {
            std::fill(ab.begin(), ab.end(), 0.0f);
            audiohle::PlayBuffer(v, ab.data(), 1, n);
            for (uint32_t i = 0; i < n; ++i) {
                // Starting at 99 keeps a failed read from leaving a plausible value behind.
                double w = 99;
                ASSERT_TRUE(want >> w);
                // Past the source's last frame the buffer has stopped; numpy holds the last value.
                if ((b * n + i) * double(rate) / 48000.0 < double(source.size() - 1))
                    ASSERT_NEAR(ab[i], w, 2e-6) << "frame " << b * n + i;
            }
        }
    }
}

TEST_F(Play, LoopEndLeansToTheLoopStartAndABufferStopsAtItsEnd) {
    const std::vector<int16_t> x = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
    Voice v = MonoBuffer(x, 24000);  // half a source frame a step
    v.looping = 1;
    // Loop start and length are in bytes, two per 16-bit mono frame.
    v.loop_start = 2 * 2;        // frames 2 to 5
    v.loop_length = 2 * 4;
    v.pos = 4.5;
    float ab[8] = {};
    audiohle::PlayBuffer(v, ab, 1, 8);
    // Step 0.5 from 4.5 gives 4500 and 5000. At 5.5, frame 5 ends the loop and leans to frame 2:
    // 5000 + (2000 - 5000) * 0.5 = 3500. At 6 the position wraps to 2, then climbs 2000 to 4000.
    const float want[8] = {4500, 5000, 3500, 2000, 2500, 3000, 3500, 4000};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ab[i] * 32768, want[i]) << i;
    EXPECT_TRUE(v.playing);

    Voice once = MonoBuffer(x, 24000);
    once.pos = 6.5;
    float out[8] = {};
    audiohle::PlayBuffer(once, out, 1, 8);
    // 6.5 gives 6500 and 7 gives 7000. At 7.5 the last frame leans on itself, still 7000. At 8 the
    // buffer stops, and the remaining outputs keep their zeros.
    const float last[8] = {6500, 7000, 7000, 0, 0, 0, 0, 0};  // leans to its own last frame
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[i] * 32768, last[i]) << i;
    EXPECT_FALSE(once.playing);
    EXPECT_EQ(once.pos, 0.0);

    // No loop length makes an empty loop, so the voice stops at its loop start instead of
    // wrapping.
    Voice empty_loop = MonoBuffer(x, 48000);
    empty_loop.looping = 1;
    empty_loop.loop_start = 4;
    audiohle::PlayBuffer(empty_loop, out, 1, 8);
    EXPECT_FALSE(empty_loop.playing);
}

TEST_F(Play, StreamPacketsShorterThanAStepCompleteSeveralPerFrame) {
    Voice v;
    v.stream = 1;
    v.frequency = 3 * 48000;  // three one-frame packets a step
    std::vector<uint32_t> completed;
    for (int i = 0; i < 30; ++i) {
        audiohle::Packet p;
        p.data = g_.Alloc(2);
        g_.Write16(p.data, uint16_t(100 * i));
        p.size = 2;
        p.completed = g_.Alloc(4);
        completed.push_back(p.completed);
        v.packets.push_back(p);
    }
    float ab[8] = {};
    std::lock_guard lock(audiohle::g_lock);
    audiohle::PlayStream(v, ab, 1, 8);
    // Output frame i lands on packet 3i, whose one sample is 100 * 3i.
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ab[i] * 32768, 300.0f * i) << i;
    // The eighth output reads packet 21, so packets 0 to 20 were dropped, leaving 9 of the 30.
    EXPECT_EQ(v.packets.size(), 9u);
    // Each dropped packet's completion word gets its 2 bytes; the queued ones stay 0.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(g_.Read32(completed[i]), i < 21 ? 2u : 0u) << i;
    EXPECT_FALSE(v.starved);
}

TEST_F(Play, StreamRunningDry) {
    for (bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "ending" : "not ending");
        Voice v;
        v.stream = 1;
        v.active = 1;
        v.ending = ending;
        v.sync = 1;
        audiohle::Packet p;
        p.data = g_.Alloc(8);
        p.size = 8;
        p.completed = g_.Alloc(4);
        const int16_t x[4] = {1, 2, 3, 4};
        g_.WriteBytes(p.data, x, 8);
        v.packets.push_back(p);
        float ab[8] = {};
        std::lock_guard lock(audiohle::g_lock);
        audiohle::PlayStream(v, ab, 1, 8);
        // The four frames play, and the queue empties before the fifth output, leaving the rest at
        // zero.
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(ab[i] * 32768, i < 4 ? float(i + 1) : 0) << i;
        EXPECT_EQ(g_.Read32(p.completed), 8u);
        EXPECT_TRUE(v.packets.empty());
        EXPECT_EQ(v.pos, 0.0);
        // Running dry starves a voice that is not ending and keeps it active and synced; an ending
        // voice is deactivated and unsynced instead.
        EXPECT_EQ(bool(v.starved), !ending);
        EXPECT_EQ(bool(v.active), !ending);
        EXPECT_EQ(bool(v.sync), !ending);
    }
}

// A block rewritten in place between passes is heard: each pass decodes afresh.
TEST_F(Play, AdpcmRewrittenInPlaceIsHeard) {
    Voice v;
    v.tag = audiohle::kTagXboxAdpcm;
    v.playing = 1;
    v.data = g_.Alloc(36);
    v.play_length = 36;
    // The block's first word is its header sample, so frame 0 reads 0x1000 / 32768 = 0.125.
    g_.Write16(v.data, 0x1000);
    float ab[1] = {};
    audiohle::PlayBuffer(v, ab, 1, 1);
    EXPECT_FLOAT_EQ(ab[0], 0.125f);
    g_.Write16(v.data, 0x2000);
    // The position goes back so the second pass reads frame 0 again.
    v.pos = 0;
    audiohle::PlayBuffer(v, ab, 1, 1);
    EXPECT_FLOAT_EQ(ab[0], 0.25f);
}

}  // namespace
