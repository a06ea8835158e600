// The fan-out, iir2, crosstalk and 2:1 mixer over slots of the mix bins, against scipy and
// closed forms; add against overwrite, aliased buffers, the address windows, the flags, the
// parameter words and the bins the effects read.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/sound/effects/sfxdsp.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

namespace {

using namespace sfxdsp_kit;

// X memory shared by every test in this file; each Load is handed its data pointer, so state words
// stay in place between tests until the next load rewrites them.
std::vector<uint32_t> g_x(sfxdsp::kXWords);

// Wraps the index at kXWords, so the parameter test can check words on both sides of the end of
// memory.
uint32_t& X(uint32_t index) { return g_x[index % sfxdsp::kXWords]; }
// Each effect's flags word sits four words into its state block, and its parameter words follow
// from offset 5. Bit 0 is set once the effect has run.
uint32_t Flags(uint32_t effect) { return X(StateIndex(effect) + 4); }

// Builds an image from the effect list and loads it into g_x, then checks that the loader counted
// one effect per entry.
void LoadEffects(const std::vector<Effect>& effects) {
    sfxdsp::Load(MakeImage(effects), g_x.data());
    ASSERT_EQ(sfxdsp::Count(), effects.size());
}

// Writes space-separated numbers with 9 significant digits, the text format the Python oracle
// reads on its standard input.
std::string Join(const std::vector<double>& v) {
    std::ostringstream out;
    out.precision(9);
    for (double d : v)
        out << d << ' ';
    return out.str();
}

// Reads whitespace-separated numbers until the first one that does not parse, so a trailing space
// or newline is harmless.
std::vector<double> Numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

TEST(SfxdspIir2, EqualsLfilterOnNoise) {
    // Stable filters whose doubled history stays inside [-1, 1] for this input level.
    const double cases[][5] = {
        {0.5, 0, 0, 0, 0},
        {0.2, 0.3, -0.1, 0.45, -0.3},
        {0.05, 0.1, 0.05, 0.8, -0.42},     // a low-pass of resonance 0.92
        {0.4, -0.7, 0.4, -0.2, 0.1},
        {-0.25, 0.125, 0.0625, -0.35, -0.2},
    };
    std::mt19937 rng(62);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    // Counts of 0, 1, 9, 17 and 31 frames make the filter history carry over partial slots. Each
    // ten rounds give 218 samples, 654 over the 30 rounds.
    const uint32_t counts[] = {32, 17, 0, 32, 1, 31, 32, 32, 9, 32};
    for (const auto& c : cases) {
        std::vector<uint32_t> words = {Bin(3), Bin(4)};
        double coef[5];
        // The oracle gets the coefficients after Q23 rounding, so it filters with exactly the
        // values the effect holds.
        for (int k = 0; k < 5; ++k) {
            words.push_back(Q23(c[k]));
            coef[k] = Frac(Q23(c[k]));
        }
        LoadEffects({{kIir2, 0, words}});
        std::vector<double> in, out;
        Slot slot;
        for (int round = 0; round < 30; ++round) {
            const uint32_t count = counts[round % 10];
            for (uint32_t i = 0; i < 32; ++i)
                slot.bin(3)[i] = noise(rng);
            // Frames past the count keep 9.0. Frames below it must be overwritten, since flag bit
            // 1 is clear.
            std::fill(slot.bin(4), slot.bin(4) + 32, 9.0f);
            sfxdsp::Process(slot.f.data(), count);
            for (uint32_t i = 0; i < count; ++i) {
                in.push_back(slot.bin(3)[i]);
                out.push_back(slot.bin(4)[i]);
            }
            for (uint32_t i = count; i < 32; ++i)
                ASSERT_EQ(slot.bin(4)[i], 9.0f) << "frame past the count was touched";
        }
        // The oracle takes the coefficient line, then the input line, and prints the filtered
        // output that this loop compares against.
        const std::vector<double> want = Numbers(
            RunPython(VARROW_SOURCE_DIR "/tests/runtime/sound/sfxdsp_oracle.py iir2",
                      Join({coef, coef + 5}) + "\n" + Join(in) + "\n"));
        ASSERT_EQ(want.size(), out.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], want[i], 2e-6) << "sample " << i << " coefficients " << c[0] << ' ' << c[3];
    }
}

// The history holds twice the output, clamped to [-1, 1]: a first slot fills it, a second slot
// with only c3 (or c4) = 0.5 reads it back as its output.
TEST(SfxdspIir2, HistoryIsDoubledAndClamped) {
    // The words from offset 5 are input, output, then c0 to c4, so c0 sits at offset 7, c3 at 10
    // and c4 at 11. Example: c0 0.9 and input 0.9 give output 0.81 and history 1.62, clamped to 1.
    // With c0 zeroed and a feedback gain of 0.5, the next output is 0.5.
    struct Case {
        double c0, in;
        uint32_t feedback_word;  // 10: c3 reads y1; 11: c4 reads y2
        double want;             // the second slot's first output
    } cases[] = {
        {0.5, 0.6, 10, 0.5 * 0.6},   // output 0.3, history 0.6
        {0.5, -0.6, 10, 0.5 * -0.6},
        {0.9, 0.9, 10, 0.5},         // 2 x 0.81 clamps to 1
        {0.9, -0.9, 10, -0.5},
        {0.5, 0.6, 11, 0.5 * 0.6},
    };
    for (const Case& c : cases) {
        LoadEffects({{kIir2, 0, {Bin(0), Bin(1), Q23(c.c0), 0, 0, 0, 0}}});
        Slot slot;
        std::fill(slot.bin(0), slot.bin(0) + 32, float(c.in));
        sfxdsp::Process(slot.f.data(), 32);
        // With c3 and c4 at zero there is no feedback, so every frame is simply c0 times the
        // constant input.
        EXPECT_NEAR(slot.bin(1)[31], Frac(Q23(c.c0)) * float(c.in), 1e-6);
        X(StateIndex(0) + 7) = 0;
        X(StateIndex(0) + c.feedback_word) = Q23(0.5);
        std::fill(slot.bin(0), slot.bin(0) + 32, 0.0f);
        sfxdsp::Process(slot.f.data(), 1);
        EXPECT_NEAR(slot.bin(1)[0], c.want, 1e-5) << c.c0 << ' ' << c.in << ' ' << c.feedback_word;
    }
}

TEST(SfxdspCrosstalk, ImpulseFollowsTheClosedFormWithDefaultCoefficients) {
    // Flags 2: the filter on, never run, so the defaults are stored first.
    LoadEffects({{kCrosstalk, 2, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5), Bin(6), Bin(7)}}});
    const uint32_t s = StateIndex(0);
    // These writes are overwritten: flags bit 0 clear makes the first run store the default
    // coefficients checked below.
    X(s + 63) = Q23(0.3);
    X(s + 64) = Q23(0.3);
    const uint32_t slots = 16;
    std::vector<double> front_a, front_b, back_a, back_b;
    Slot slot;
    for (uint32_t round = 0; round < slots; ++round) {
        slot.f.fill(0.0f);
        if (round == 0) {
            // The two impulses drive a different side of each pair, which is why the back pair's
            // outputs are compared with the oracle's lines swapped.
            slot.bin(0)[0] = 1.0f;  // front pair, first input
            slot.bin(3)[0] = 1.0f;  // back pair, second input
        }
        sfxdsp::Process(slot.f.data(), 32);
        for (uint32_t i = 0; i < 32; ++i) {
            front_a.push_back(slot.bin(4)[i]);
            front_b.push_back(slot.bin(5)[i]);
            back_a.push_back(slot.bin(6)[i]);
            back_b.push_back(slot.bin(7)[i]);
        }
    }
    EXPECT_EQ(X(s + 63), 0x7645A1u);
    EXPECT_EQ(X(s + 64), 0xF88313u);
    EXPECT_EQ(Flags(0), 3u);
    // The oracle gets the stored defaults as fractions and prints two lines of impulse response,
    // 512 samples each.
    const double p = Frac(0x7645A1), k = Frac(0xF88313);
    std::istringstream lines(RunPython(
        VARROW_SOURCE_DIR "/tests/runtime/sound/sfxdsp_oracle.py xtalk " + std::to_string(32 * slots),
        Join({p, k}) + "\n"));
    std::string a, b;
    std::getline(lines, a);
    std::getline(lines, b);
    const std::vector<double> want_a = Numbers(a), want_b = Numbers(b);
    ASSERT_EQ(want_a.size(), front_a.size());
    ASSERT_EQ(want_b.size(), front_b.size());
    for (size_t i = 0; i < want_a.size(); ++i) {
        ASSERT_NEAR(front_a[i], want_a[i], 1e-6) << i;
        ASSERT_NEAR(front_b[i], want_b[i], 1e-6) << i;
        // The back pair is the same canceller with its sides swapped.
        ASSERT_NEAR(back_b[i], want_a[i], 1e-6) << i;
        ASSERT_NEAR(back_a[i], want_b[i], 1e-6) << i;
    }
    // A nonzero sample in the second line guards against a comparison where that path is silent on
    // both sides.
    EXPECT_NE(want_b[11], 0.0);
}

TEST(SfxdspCrosstalk, PassesInputsThroughWithTheFilterOff) {
    // Flags 1: already run (the written coefficients stay), filter off.
    LoadEffects({{kCrosstalk, 1, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5), Bin(6), Bin(7)}}});
    const uint32_t s = StateIndex(0);
    // Flags 1 already has bit 0 set, so these coefficients must survive the run, as checked at the
    // end.
    X(s + 63) = Q23(0.5);
    X(s + 64) = Q23(0.5);
    Slot slot;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t b = 0; b < 8; ++b)
            for (uint32_t i = 0; i < 32; ++i)
                slot.bin(b)[i] = b < 4 ? float(b + 1) * 0.1f + float(i) * 0.01f : 0.5f;
        sfxdsp::Process(slot.f.data(), 32);
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t i = 0; i < 32; ++i)
                ASSERT_FLOAT_EQ(slot.bin(4 + b)[i], 0.5f + slot.bin(b)[i]) << b << ' ' << i;
    }
    EXPECT_EQ(X(s + 63), Q23(0.5));
}

// Each kind with flag bit 1 clear and set over an output that holds 0.25 already: adding
// differs from overwriting by exactly what was there.
TEST(SfxdspProcess, AddAgainstOverwrite) {
    // The reverb case reads its parameters from SetI3dl2, so the room is set before any load.
    sfxdsp::I3dl2 room{0, 0, 0, 1.0f, 0.5f, 0, 0.01f, 0, 0.02f, 100, 100, 5000};
    sfxdsp::SetI3dl2(room);
    struct Case {
        const char* name;
        Sizes sizes;
        std::vector<uint32_t> words;
        std::vector<uint32_t> outputs;  // bins
    };
    const std::vector<Case> cases = {
        {"fan-out", kFanOut, {Bin(0), Bin(2), Bin(3), Bin(4), 0, 0, 0, 0, 0, 3, Q23(0.5), Q23(-0.25), Q23(0.9)}, {2, 3, 4}},
        {"iir2", kIir2, {Bin(0), Bin(2), Q23(0.3), Q23(0.2), Q23(0.1), Q23(0.2), Q23(-0.1)}, {2}},
        {"2:1 mixer", kMixer, {Bin(0), Bin(1), Bin(2), Q23(0.7), Q23(-0.6)}, {2}},
        {"reverb", kReverb, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5)}, {2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Index 0 holds the overwrite run and index 1 the add run, chosen by flags / 2. Reseeding
        // the generator gives both runs identical input.
        std::vector<std::vector<float>> results[2];
        for (const uint32_t flags : {0u, 2u}) {
            LoadEffects({{c.sizes, flags, c.words}});
            std::mt19937 rng(5);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            Slot slot;
            for (int round = 0; round < 40; ++round) {
                for (uint32_t i = 0; i < 32; ++i) {
                    slot.bin(0)[i] = noise(rng);
                    slot.bin(1)[i] = noise(rng);
                }
                for (uint32_t b : c.outputs)
                    std::fill(slot.bin(b), slot.bin(b) + 32, 0.25f);
                sfxdsp::Process(slot.f.data(), 32);
                for (uint32_t b : c.outputs)
                    results[flags / 2].emplace_back(slot.bin(b), slot.bin(b) + 32);
            }
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        double energy = 0;
        for (size_t r = 0; r < results[0].size(); ++r)
            for (size_t i = 0; i < 32; ++i) {
                ASSERT_NEAR(results[1][r][i], results[0][r][i] + 0.25f, 1e-5) << c.name << ' ' << r << ' ' << i;
                energy += results[0][r][i] * results[0][r][i];
            }
        // Without some energy in the overwrite result, the add-minus-overwrite check could pass on
        // silence.
        EXPECT_GT(energy, 0.1) << c.name;
    }
}

// All inputs and outputs on one bin: the per-frame order decides the result.
TEST(SfxdspProcess, OutputsAliasingOneBin) {
    const float x = 0.5f;
    // With gains near 0.5, -0.75 and 0.25 and x = 0.5: the mixer gives about -0.125 overwriting
    // and 0.375 adding. The fan-out chain gives about -0.046875 overwriting and 0.234375 adding.
    const float g[3] = {Frac(Q23(0.5)), Frac(Q23(-0.75)), Frac(Q23(0.25))};
    struct Case {
        const char* name;
        Effect effect;
        float want;
    } cases[] = {
        {"mixer, overwrite", {kMixer, 0, {Bin(7), Bin(7), Bin(7), Q23(0.5), Q23(-0.75)}}, x * g[0] + x * g[1]},
        {"mixer, add", {kMixer, 2, {Bin(7), Bin(7), Bin(7), Q23(0.5), Q23(-0.75)}}, x + x * g[0] + x * g[1]},
        // Each output of the fan-out reads the input the previous one rewrote.
        {"fan-out, overwrite",
         {kFanOut, 0, {Bin(7), Bin(7), BinAlias(7), Bin(7), 0, 0, 0, 0, 0, 3, Q23(0.5), Q23(-0.75), Q23(0.25)}},
         x * g[0] * g[1] * g[2]},
        {"fan-out, add",
         {kFanOut, 2, {Bin(7), Bin(7), BinAlias(7), Bin(7), 0, 0, 0, 0, 0, 3, Q23(0.5), Q23(-0.75), Q23(0.25)}},
         x * (1 + g[0]) * (1 + g[1]) * (1 + g[2])},
        {"iir2, add", {kIir2, 2, {Bin(7), Bin(7), Q23(0.5), 0, 0, 0, 0}}, x + x * g[0]},
    };
    for (const Case& c : cases) {
        LoadEffects({c.effect});
        Slot slot;
        std::fill(slot.bin(7), slot.bin(7) + 32, x);
        sfxdsp::Process(slot.f.data(), 32);
        for (uint32_t i = 0; i < 32; ++i)
            ASSERT_FLOAT_EQ(slot.bin(7)[i], c.want) << c.name << " frame " << i;
    }
}

TEST(SfxdspProcess, FanOutDrivesAtMostEightOutputs) {
    std::vector<uint32_t> words = {Bin(0)};
    for (uint32_t o = 0; o < 8; ++o)
        words.push_back(Bin(1 + o));
    // The top byte is ignored and N = 12 is held to eight outputs, so the ninth gain is never
    // read. Bin 9, named by no word, must keep its 3.0.
    words.push_back(0xAB00000C);  // N = 12 under a top byte
    for (uint32_t o = 0; o < 8; ++o)
        words.push_back(Q23(0.1 * (o + 1)));
    words.push_back(Q23(0.99));   // a ninth gain, never used
    LoadEffects({{kFanOut, 0, words}});
    Slot slot;
    std::fill(slot.bin(0), slot.bin(0) + 32, 1.0f);
    std::fill(slot.bin(9), slot.bin(9) + 32, 3.0f);
    sfxdsp::Process(slot.f.data(), 32);
    // With input 1.0, each output equals its own gain.
    for (uint32_t o = 0; o < 8; ++o)
        EXPECT_FLOAT_EQ(slot.bin(1 + o)[5], Frac(Q23(0.1 * (o + 1)))) << o;
    EXPECT_EQ(slot.bin(9)[5], 3.0f);

    // State offset 14 is the N word: offset 5 for the input plus eight output words.
    X(StateIndex(0) + 14) = 0;  // N = 0: nothing happens
    std::fill(slot.bin(1), slot.bin(1) + 32, 3.0f);
    sfxdsp::Process(slot.f.data(), 32);
    EXPECT_EQ(slot.bin(1)[5], 3.0f);
}

// The scratch buffers keep their samples between effects and slots; addresses past them go to
// a sink; the alias window is the slot buffer again.
TEST(SfxdspProcess, AddressWindows) {
    LoadEffects({
        {kIir2, 0, {BinAlias(0), 0x100, Q23(0.5), 0, 0, 0, 0}},             // bin 0 x 0.5 to scratch
        {kMixer, 0, {0x100, 0x200, Bin(2), Q23(0.5), Q23(0.5)}},            // scratch 0x200 is 0
        {kMixer, 0, {Bin(0), Bin(0), kSinkAddress, Q23(0.5), Q23(0.5)}},    // to the sink
        {kMixer, 0, {Bin(0), Bin(0), 0x17E1, Q23(0.5), Q23(0.5)}},          // past the window
        {kMixer, 0, {0x100, 0xFE0, BinAlias(31), Q23(0.5), Q23(0.5)}},
    });
    Slot slot;
    std::fill(slot.bin(0), slot.bin(0) + 32, 0.5f);
    const Slot before = slot;
    sfxdsp::Process(slot.f.data(), 32);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_FLOAT_EQ(slot.bin(2)[i], 0.125f);
        EXPECT_FLOAT_EQ(slot.bin(31)[i], 0.125f);
    }
    // Neither the sink write nor the write past the window may land in any of these bins.
    for (uint32_t b : {0u, 1u, 3u, 30u})
        EXPECT_TRUE(std::equal(slot.bin(b), slot.bin(b) + 32, before.f.data() + 32 * b)) << b;
}

TEST(SfxdspProcess, CountZeroRunsNothingButSetsBitZero) {
    LoadEffects({{kMixer, 0, {Bin(0), Bin(0), Bin(1), Q23(0.5), Q23(0.5)}},
                 {kOther, 2, {}},
                 {kCapture, 0x800000, {}},
                 {kCrosstalk, 0, {Bin(0), Bin(0), Bin(0), Bin(0), Bin(1), Bin(1), Bin(1), Bin(1)}}});
    Slot slot;
    slot.f.fill(0.5f);
    const Slot before = slot;
    // With a count of 0 no sample changes, but every effect, whatever its kind, gets flags bit 0
    // set. Example: 2 becomes 3 and 0x800000 becomes 0x800001.
    sfxdsp::Process(slot.f.data(), 0);
    EXPECT_EQ(slot.f, before.f);
    EXPECT_EQ(Flags(0), 1u);
    EXPECT_EQ(Flags(1), 3u);
    EXPECT_EQ(Flags(2), 0x800001u);
    EXPECT_EQ(Flags(3), 1u);
    // A count past 32 is 32: the mixer overwrites bin 1, then the crosstalk, off, adds its
    // four inputs to it.
    sfxdsp::Process(slot.f.data(), 1000);
    // The mixer writes 0.5 × 0.5 + 0.5 × 0.5 = 0.5 into bin 1. The crosstalk, now flags 1, adds
    // each of its four 0.5 inputs to it, for 2.5.
    EXPECT_FLOAT_EQ(slot.bin(1)[31], 0.5f + 4 * 0.5f);
}

TEST(SfxdspProcess, NonFiniteInputsLeaveNoStateBehind) {
    sfxdsp::I3dl2 room{0, -100, 0, 1.5f, 0.5f, -200, 0.01f, 0, 0.02f, 100, 100, 5000};
    sfxdsp::SetI3dl2(room);
    LoadEffects({
        {kIir2, 0, {Bin(0), Bin(2), Q23(0.3), Q23(0.2), Q23(0.1), Q23(0.2), Q23(-0.1)}},
        {kCrosstalk, 2, {Bin(0), Bin(1), Bin(0), Bin(1), Bin(3), Bin(4), Bin(5), Bin(6)}},
        {kReverb, 0, {Bin(0), Bin(1), Bin(7), Bin(8), Bin(9), Bin(10)}},
    });
    const float bad[] = {NAN, INFINITY, -INFINITY};
    Slot slot;
    // Over the first three rounds, bin 0 gets NaN, +inf and -inf in frames 0 to 2, and bin 1 frame
    // 5 gets them in reverse order. Output checks start in round 3; the small ramp up to round 100
    // keeps the filters and reverb moving afterwards.
    for (int round = 0; round < 2000; ++round) {
        slot.f.fill(0.0f);
        if (round < 3) {
            slot.bin(0)[round] = bad[round];
            slot.bin(1)[5] = bad[2 - round];
        }
        for (uint32_t i = 0; i < 32; ++i)
            slot.bin(0)[i + 0] += round < 100 ? 0.01f * float(i % 5) : 0.0f;
        sfxdsp::Process(slot.f.data(), 32);
        if (round < 3)
            continue;
        for (uint32_t b = 2; b <= 10; ++b)
            for (uint32_t i = 0; i < 32; ++i)
                ASSERT_TRUE(std::isfinite(slot.bin(b)[i])) << "round " << round << " bin " << b;
    }
}

TEST(SfxdspParameters, SetAndGetDataOnStateWords) {
    LoadEffects({{kMixer, 0, {}}, {kOther, 0, {}}});
    const uint32_t s = StateIndex(1);
    const uint32_t words[] = {0x12345678, 0xFF800000, 0x00000001};
    // The byte offset 35 rounds down to word 8, and each word written keeps only its low 24 bits:
    // 0x12345678 becomes 0x345678.
    sfxdsp::SetData(1, 8 * 4 + 3, words, 3);  // offset 35 counts as word 8
    EXPECT_EQ(X(s + 8), 0x345678u);
    EXPECT_EQ(X(s + 9), 0x800000u);
    EXPECT_EQ(X(s + 10), 1u);
    X(s + 11) = 0xAB000002;  // the game may leave a top byte; read back whole
    uint32_t back[4] = {9, 9, 9, 9};
    // GetData at byte 32 starts at word 8 and returns whole words, top byte included.
    sfxdsp::GetData(1, 32, back, 4);
    EXPECT_EQ(back[0], 0x345678u);
    EXPECT_EQ(back[3], 0xAB000002u);
    // Indexes wrap at the end of X memory.
    sfxdsp::SetData(1, (4096 - s - 1) * 4, words, 2);
    EXPECT_EQ(X(4095), 0x345678u);
    EXPECT_EQ(X(0), 0x800000u);
    // An effect index past the list: nothing written, zeros read.
    const std::vector<uint32_t> kept = g_x;
    // Effect 2 is past the two loaded ones, and a word count of 0 writes nothing, so memory must
    // match the saved copy.
    sfxdsp::SetData(2, 0, words, 3);
    sfxdsp::SetData(0, 0, words, 0);
    EXPECT_EQ(g_x, kept);
    sfxdsp::GetData(2, 0, back, 4);
    EXPECT_EQ(back[0] | back[1] | back[2] | back[3], 0u);
    EXPECT_EQ(sfxdsp::StateOf(2), 0u);
}

TEST(SfxdspReads, BinsNamedByInputWords) {
    struct Case {
        Effect effect;
        std::vector<uint32_t> bins;
    } cases[] = {
        {{kReverb, 0, {0x1540, BinAlias(3), Bin(20), Bin(21), Bin(22), Bin(23)}}, {10, 3}},
        {{kFanOut, 0, {0xAB00147F, Bin(1)}}, {3}},                          // unaligned, top byte
        {{kCrosstalk, 0, {Bin(1), Bin(2), Bin(3), BinAlias(31), Bin(9), Bin(9), Bin(9), Bin(9)}}, {1, 2, 3, 31}},
        {{kIir2, 0, {0x100, Bin(4)}}, {}},                                   // scratch
        {{kMixer, 0, {0x17FF, 0xFFF}}, {31}},
        {{kOther, 0, {Bin(5), Bin(6)}}, {}},
        {{kCapture, 0, {Bin(5), Bin(6)}}, {}},
    };
    for (const Case& c : cases) {
        LoadEffects({c.effect});
        for (uint32_t b = 0; b < 40; ++b) {
            const bool want = std::find(c.bins.begin(), c.bins.end(), b) != c.bins.end();
            EXPECT_EQ(sfxdsp::Reads(b), want) << "bin " << b << " kind sizes " << c.effect.sizes.code;
        }
    }
}

}  // namespace
