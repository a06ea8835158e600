// Voice routing: the bin lists and channel groups, levels, the effect-send fallback, 3D distance
// and direction against a numpy model, the crosstalk share and the external 3D override.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/routes.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

namespace {

using audiohle::Route;
using audiohle::Voice;

// Routing as (bin, gains of the source channels) in entry order.
using Table = std::vector<std::pair<int, std::vector<float>>>;

// Runs the router into an array of eight entries and keeps, per entry, only the gains of the
// voice's source channels. The channel count is held to [1, 8], so a voice of 0 channels keeps one
// gain and one of 12 keeps eight. Every gain past that count must be zero.
Table RoutesOf(const Voice& voice) {
    Route routes[8];
    const uint32_t n = audiohle::Routes(voice, audiohle::CurrentRouting(), routes);
    EXPECT_LE(n, 8u);
    Table t;
    const uint32_t k = std::min<uint32_t>(std::max<uint32_t>(voice.channels, 1), 8);
    for (uint32_t i = 0; i < n; ++i) {
        t.emplace_back(routes[i].bin, std::vector<float>(routes[i].gains, routes[i].gains + k));
        for (uint32_t j = k; j < 8; ++j) EXPECT_EQ(routes[i].gains[j], 0.0f);
    }
    return t;
}

// Entries are compared in order, so a table with the right bins in another order fails. Bins must
// match exactly and gains within the tolerance; the ASSERTs end only this helper, not the calling
// test.
void ExpectTable(const Table& got, const Table& want, float tolerance = 1e-6f) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "entry " << i;
        ASSERT_EQ(got[i].second.size(), want[i].second.size());
        for (size_t j = 0; j < got[i].second.size(); ++j)
            EXPECT_NEAR(got[i].second[j], want[i].second[j], tolerance)
                << "bin " << got[i].first << " channel " << j;
    }
}

// The bins must fit in v.bins. An empty list leaves bin_count at 0, which the cases below route by
// channel count alone.
Voice MakeVoice(uint16_t channels, std::vector<uint8_t> bins = {}) {
    Voice v;
    v.channels = channels;
    v.bin_count = uint8_t(bins.size());
    std::copy(bins.begin(), bins.end(), v.bins);
    return v;
}

// Every test starts from the same globals: headroom 1 on every bin, two output channels, and a
// listener at the origin facing +z with +y on top.
class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        // Headroom 1 is the factor 2^-1, the 0.5 in every expected gain; headroom 3 on a bin gives
        // 2^-3 = 0.125.
        std::fill(std::begin(audiohle::g_bin_headroom), std::end(audiohle::g_bin_headroom), 1);
        audio::g_channels = 2;
        const float l[3] = {0, 0, 0}, f[3] = {0, 0, 1}, t[3] = {0, 1, 0};
        std::copy(l, l + 3, audiohle::g_listener);
        std::copy(f, f + 3, audiohle::g_front);
        std::copy(t, t + 3, audiohle::g_top);
    }
    // Tests change g_channels, the voice store and the loaded effects, so all three are put back
    // for the next test.
    void TearDown() override {
        audio::g_channels = 2;
        // The store is cleared under g_lock, the lock the tests take whenever they write to
        // g_voices.
        std::lock_guard lock(audiohle::g_lock);
        audiohle::g_voices.clear();
        uint32_t x[4096];
        // An empty image loads no effects, so a test that loaded some leaves none behind for the
        // send fallback of the next test.
        sfxdsp::Load({}, x);
    }
};

TEST_F(Routing, BinListsAndLevels) {
    struct Case {
        const char* name;
        Voice voice;
        Table want;
    };
    Voice quiet = MakeVoice(2);
    // bin_volume is in hundredths of a decibel, and -10000 silences the bin.
    quiet.bin_volume[1] = -10000;
    quiet.bin_volume[0] = -600;
    // -600 is -6 dB: 10^(-600/2000) = 10^-0.3 ≈ 0.501, times the 0.5 of headroom 1 ≈ 0.2506.
    const float m600 = 0.5f * std::pow(10.0f, -0.3f);
    Voice louder = MakeVoice(1);
    louder.volume = 0.5f;
    // Expected gain 0.0625 = 0.5 of bin headroom × volume 0.5 × headroom 0.25.
    louder.headroom = 0.25f;
    // In a custom list, bin i takes source channel i mod channels, and entries come grouped by
    // channel: {0, 1, 2, 4} on stereo gives channel 0 to bins 0 and 2 and channel 1 to bins 1 and
    // 4. With no effects loaded, a list of only sends or only bin 3 falls back to bins 0 and 1,
    // and a stereo fallback feeds both channels to each bin.
    const std::vector<Case> cases = {
        {"mono", MakeVoice(1), {{0, {0.5f}}, {1, {0.5f}}}},
        {"stereo", MakeVoice(2), {{0, {0.5f, 0}}, {1, {0, 0.5f}}}},
        {"three", MakeVoice(3), {{0, {0.5f, 0, 0}}, {1, {0, 0.5f, 0}}, {2, {0, 0, 0.5f}}}},
        {"quad",
         MakeVoice(4),
         {{0, {0.5f, 0, 0, 0}}, {1, {0, 0.5f, 0, 0}}, {4, {0, 0, 0.5f, 0}}, {5, {0, 0, 0, 0.5f}}}},
        {"six",
         MakeVoice(6),
         {{0, {0.5f, 0, 0, 0, 0, 0}},
          {1, {0, 0.5f, 0, 0, 0, 0}},
          {2, {0, 0, 0.5f, 0, 0, 0}},
          {3, {0, 0, 0, 0.5f, 0, 0}},
          {4, {0, 0, 0, 0, 0.5f, 0}},
          {5, {0, 0, 0, 0, 0, 0.5f}}}},
        {"eight drops 6 and 7",
         MakeVoice(8),
         {{0, {0.5f, 0, 0, 0, 0, 0, 0, 0}},
          {1, {0, 0.5f, 0, 0, 0, 0, 0, 0}},
          {2, {0, 0, 0.5f, 0, 0, 0, 0, 0}},
          {3, {0, 0, 0, 0.5f, 0, 0, 0, 0}},
          {4, {0, 0, 0, 0, 0.5f, 0, 0, 0}},
          {5, {0, 0, 0, 0, 0, 0.5f, 0, 0}}}},
        {"no channels is mono", MakeVoice(0), {{0, {0.5f}}, {1, {0.5f}}}},
        {"stereo custom", MakeVoice(2, {0, 1, 2, 4}),
         {{0, {0.5f, 0}}, {2, {0.5f, 0}}, {1, {0, 0.5f}}, {4, {0, 0.5f}}}},
        {"mono custom with a send", MakeVoice(1, {0, 1, 10}),
         {{0, {0.5f}}, {1, {0.5f}}, {10, {0.5f}}}},
        {"send without effects falls back", MakeVoice(1, {10}), {{0, {0.5f}}, {1, {0.5f}}}},
        {"low frequency alone falls back", MakeVoice(1, {3}), {{0, {0.5f}}, {1, {0.5f}}}},
        {"stereo send falls back per channel", MakeVoice(2, {10, 11}),
         {{0, {0.5f, 0.5f}}, {1, {0.5f, 0.5f}}}},
        {"levels", quiet, {{0, {m600, 0}}, {1, {0, 0}}}},
        {"volume and headroom", louder, {{0, {0.0625f}}, {1, {0.0625f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTable(RoutesOf(c.voice), c.want);
    }
}

TEST_F(Routing, BinHeadroomAndSubmix) {
    // Only bin 1's headroom changes, so bin 1 drops to 0.5^3 = 0.125 while bin 0 stays at 0.5.
    audiohle::g_bin_headroom[1] = 3;
    ExpectTable(RoutesOf(MakeVoice(2)), {{0, {0.5f, 0}}, {1, {0, 0.125f}}});
    // Bin 31 plays only when the output is a mix-in voice of the store.
    Voice v = MakeVoice(1, {31});
    v.object = 0x1000;
    v.output = 0x2000;
    // Output 0x2000 is not in the voice store yet, so bin 31 has no destination and the voice
    // falls back to bins 0 and 1, bin 1 still at the 0.125 of headroom 3.
    ExpectTable(RoutesOf(v), {{0, {0.5f}}, {1, {0.125f}}});
    {
        std::lock_guard lock(audiohle::g_lock);
        // A store entry keyed by its own address with mixin set makes 0x2000 a mix-in destination;
        // bin 31 keeps headroom 1 and so gets 0.5.
        audiohle::g_voices[0x2000].object = 0x2000;
        audiohle::g_voices[0x2000].mixin = 1;
    }
    ExpectTable(RoutesOf(v), {{31, {0.5f}}});
    v.output = v.object;  // feeding itself is no destination
    ExpectTable(RoutesOf(v), {{0, {0.5f}}, {1, {0.125f}}});
}

TEST_F(Routing, EffectSendWithEffectsLoaded) {
    using namespace sfxdsp_kit;
    uint32_t x[4096];
    // Once an image with one mixer effect loads, send bin 10 and bin 3 are kept as given instead
    // of falling back to bins 0 and 1.
    ASSERT_TRUE(sfxdsp::Load(MakeImage({Effect{kMixer, 0, {}}}), x));
    ExpectTable(RoutesOf(MakeVoice(1, {10})), {{10, {0.5f}}});
    ExpectTable(RoutesOf(MakeVoice(1, {3})), {{3, {0.5f}}});
}

TEST_F(Routing, DistanceAndCurves) {
    struct Case {
        float distance, min, max;
        std::vector<float> curve;
        float gain;
    };
    // With no curve, the gain is min over distance, with distance held to [min, max]: 10 with max
    // 4 gives 1/4, and 0.5 inside min 1 gives 1. With a curve, the gain runs linearly from 1 at
    // min through the points spread evenly up to max: 1.5 on [1, 3] with {0.5, 0.25} lies halfway
    // from 1 to 0.5, giving 0.75, and past max it is the last point. At or below min the gain is 1
    // even when min equals max.
    const std::vector<Case> cases = {
        {2, 1, 1e9f, {}, 0.5f},          {0.5f, 1, 1e9f, {}, 1.0f},
        {10, 1, 4, {}, 0.25f},           {2, 1, 3, {0.5f, 0.25f}, 0.5f},
        {1.5f, 1, 3, {0.5f, 0.25f}, 0.75f}, {9, 1, 3, {0.5f, 0.25f}, 0.25f},
        {2, 3, 3, {0.5f}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "distance " << c.distance << " curve " << c.curve.size());
        Voice v = MakeVoice(1);
        v.is3d = 1;
        // Voice at (0, 0, d) with the listener facing +z, so both bins get the same distance gain.
        v.at[2] = c.distance;  // straight ahead: no pan
        v.min_distance = c.min;
        v.max_distance = c.max;
        v.curve = c.curve;
        ExpectTable(RoutesOf(v), {{0, {0.5f * c.gain}}, {1, {0.5f * c.gain}}});
        // The same voice with mode 2 ignores position and curve and gets the plain 0.5 on both
        // bins.
        v.mode = 2;  // 3D disabled
        ExpectTable(RoutesOf(v), {{0, {0.5f}}, {1, {0.5f}}});
    }
}

TEST_F(Routing, PanFrontBackAndCrosstalk) {
    const float s = audiohle::XtalkShare();
    // 0.2512 ≈ 10^(-12/20), the share at the -12 dB default the Switches test reads from
    // XBE_XTALK_DB.
    EXPECT_NEAR(s, 0.2512f, 1e-3f);
    const std::vector<uint8_t> all = {0, 1, 4, 5, 6, 7, 8, 9};
    Voice right = MakeVoice(1, all);
    right.is3d = 1;
    right.mode = 1;
    right.at[0] = 1;
    // A voice at +x silences every left bin of each pair (0, 4, 6, 8); the crosstalk bins 7 and 9
    // carry the share s of the right gain.
    ExpectTable(RoutesOf(right), {{0, {0}}, {1, {0.5f}}, {4, {0}}, {5, {0.5f}}, {6, {0}},
                                  {7, {0.5f * s}}, {8, {0}}, {9, {0.5f * s}}});
    Voice behind = right;
    behind.at[0] = 0;
    behind.at[2] = -1;
    const Table two = {{0, {0.5f}}, {1, {0.5f}}, {4, {0.5f}}, {5, {0.5f}},
                       {6, {0.5f * s}}, {7, {0.5f * s}}, {8, {0.5f * s}}, {9, {0.5f * s}}};
    // On two-channel output, a voice behind gets no front/back weighting: bins 0, 1, 4 and 5 all
    // stay at 0.5.
    ExpectTable(RoutesOf(behind), two);
    // On six-channel output the same voice is weighted to the back bins 4 and 5 and to the back
    // crosstalk pair 8 and 9, and its front bins go silent.
    audio::g_channels = 6;
    ExpectTable(RoutesOf(behind), {{0, {0}}, {1, {0}}, {4, {0.5f}}, {5, {0.5f}}, {6, {0}},
                                   {7, {0}}, {8, {0.5f * s}}, {9, {0.5f * s}}});
    // Listener-relative: the listener turned to face +x hears a voice at +x in front.
    Voice ahead = MakeVoice(1, all);
    ahead.is3d = 1;
    ahead.at[0] = 5;
    // g_channels is still 6 here, so the back bins 4, 5, 8 and 9 go silent for a voice in front.
    audiohle::g_listener[0] = 3;
    audiohle::g_front[0] = 1;
    audiohle::g_front[2] = 0;
    // 0.25 is the 0.5 of headroom times a distance gain of 0.5, at distance 5 − 3 = 2 from the
    // listener.
    ExpectTable(RoutesOf(ahead), {{0, {0.25f}}, {1, {0.25f}}, {4, {0}}, {5, {0}}, {6, {0.25f * s}},
                                  {7, {0.25f * s}}, {8, {0}}, {9, {0}}});
}

TEST_F(Routing, NonFinite3dValuesAreSilent) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* name;
        void (*spoil)(Voice&, float);
        float value;
    };
    // Each case spoils one input of a stereo voice that would otherwise be heard. Any non-finite
    // position, distance, curve point, listener or front vector, or zero distances, gives exact
    // zeros on both bins rather than NaN or infinite gains.
    const std::vector<Case> cases = {
        {"position", [](Voice& v, float f) { v.at[1] = f; }, nan},
        {"position inf", [](Voice& v, float f) { v.at[0] = f; }, inf},
        {"min distance", [](Voice& v, float f) { v.min_distance = f; }, nan},
        {"max distance", [](Voice& v, float f) { v.max_distance = f; }, nan},
        {"curve", [](Voice& v, float f) { v.curve = {0.5f, f}; }, nan},
        {"listener", [](Voice&, float f) { audiohle::g_listener[2] = f; }, nan},
        {"front", [](Voice&, float f) { audiohle::g_front[0] = f; }, inf},
        {"zero distances", [](Voice& v, float) { v.min_distance = 0; v.max_distance = 0; }, 0},
        // Curve positions of inf / inf: past an endless maximum, or a range that overflows.
        {"endless curve",
         [](Voice& v, float f) { v.curve = {0.5f}; v.max_distance = f; v.at[0] = f; }, inf},
        {"overflowing curve range",
         [](Voice& v, float f) {
             v.curve = {0.5f};
             // FLT_MAX − (−FLT_MAX) overflows to infinity, so the position on the curve is inf /
             // inf.
             v.min_distance = -f;
             v.max_distance = f;
             v.at[0] = f;
         },
         FLT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again because the listener and front cases spoil the globals, and the fixture
        // calls it only once per test.
        SetUp();
        Voice v = MakeVoice(2);
        v.is3d = 1;
        v.at[2] = 2;
        c.spoil(v, c.value);
        ExpectTable(RoutesOf(v), {{0, {0, 0}}, {1, {0, 0}}});
    }
}

// Finite 3D values far out of range give factors past +20 dB, which are taken at +20 dB (10),
// of their own sign, as levels are.
TEST_F(Routing, Far3dValuesAreBoundedAtTwentyDecibels) {
    struct Case {
        const char* name;
        void (*place)(Voice&);
        float left, right;  // the two bins' gains
    };
    // Expected gains include the 0.5 of headroom 1: a factor bounded at 10 gives 5, and at −10
    // gives −5.
    const std::vector<Case> cases = {
        {"curve point", [](Voice& v) { v.curve = {3e38f}; }, 5.0f, 5.0f},
        {"negative curve point", [](Voice& v) { v.curve = {-3e38f}; }, -5.0f, -5.0f},
        {"minimum distance past the maximum",
         [](Voice& v) {
             v.min_distance = 1e38f;
             v.max_distance = 1;
             v.at[2] = 2e38f;
         },
         5.0f, 5.0f},
        // top x front is 1e38 long: a voice 2 to the left, at a distance gain of 0.5, pans 1e38
        // to the left.
        {"long front vector",
         [](Voice& v) {
             audiohle::g_front[2] = 1e38f;
             v.at[0] = -2;
             v.at[2] = 0;
         },
         0.25f, -2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again because the long front vector case changes g_front.
        SetUp();
        Voice v = MakeVoice(1);
        v.is3d = 1;
        v.at[2] = 2;
        v.max_distance = 3;
        c.place(v);
        ExpectTable(RoutesOf(v), {{0, {c.left}}, {1, {c.right}}});
    }
}

// Random DirectSound 3D voices and listeners against the numpy model.
TEST_F(Routing, RandomPositionsMatchTheModel) {
    // A fixed seed keeps the 400 voices, and so the oracle's input, the same on every run.
    std::mt19937 rng(39);
    std::uniform_real_distribution<float> coord(-20, 20), unit(-1, 1), level(0.1f, 2);
    std::uniform_int_distribution<int> mb(-1500, 0), shift(0, 3), pick(0, 7);
    std::ostringstream in;
    in.precision(9);
    std::vector<Voice> voices;
    std::vector<std::array<float, 3 * 3 + 1>> listeners;
    std::vector<std::array<uint8_t, 10>> headrooms;
    // Each list starts with its length: {0} is the default routing, and {3, 1, 2, 5} holds the
    // three bins 1, 2 and 5.
    const uint8_t lists[][9] = {{0}, {2, 0, 1}, {4, 0, 1, 4, 5}, {8, 0, 1, 4, 5, 6, 7, 8, 9},
                                {4, 6, 7, 8, 9}, {3, 1, 2, 5}};
    for (int i = 0; i < 400; ++i) {
        Voice v = MakeVoice(uint16_t(1 + i % 2));
        // pick draws 0..7, so after % 6 the first two lists come up twice as often as the others.
        const auto& list = lists[pick(rng) % 6];
        v.bin_count = list[0];
        std::copy(list + 1, list + 1 + list[0], v.bins);
        v.is3d = 1;
        v.mode = i % 5 == 0 ? 1 : 0;
        // Every seventh voice has coordinates within ±0.4 rather than ±20.
        for (float& a : v.at) a = coord(rng) * (i % 7 == 0 ? 0.02f : 1.0f);
        v.min_distance = level(rng) * 2;
        // Every third voice has its maximum distance at half its minimum, the inverted range the
        // model must also handle.
        v.max_distance = i % 3 == 0 ? v.min_distance * 0.5f : v.min_distance + level(rng) * 10;
        // Voices with i % 4 == 1 get a curve of 1 + i % 5 points.
        if (i % 4 == 1)
            for (int n = 1 + i % 5; n > 0; --n) v.curve.push_back(level(rng) * 0.5f);
        v.volume = level(rng);
        v.headroom = level(rng);
        for (int b = 0; b < 10; ++b) v.bin_volume[b] = mb(rng);
        // Layout of l: listener position 0..2, top vector 3..5, front vector 6..8, output channels
        // 9; top and front are random and neither unit length nor orthogonal.
        std::array<float, 10> l;
        for (int j = 0; j < 3; ++j) l[j] = coord(rng);
        for (int j = 3; j < 9; ++j) l[j] = unit(rng);
        // Six output channels for even i, two for odd.
        l[9] = float(2 + 4 * (i % 2 == 0));
        std::array<uint8_t, 10> h;
        for (auto& s : h) s = uint8_t(shift(rng));
        in << v.channels << ' ' << (l[9] == 6) << " 1 -12 " << v.mode;
        for (float a : v.at) in << ' ' << a;
        // Writes the listener, top and front vectors in the order of l, not in the order they are
        // copied to the globals below.
        for (int j = 0; j < 9; ++j) in << ' ' << l[j];
        in << ' ' << v.min_distance << ' ' << v.max_distance << ' ' << v.volume << ' ' << v.headroom
           << ' ' << v.curve.size();
        for (float c : v.curve) in << ' ' << c;
        in << ' ' << int(v.bin_count);
        for (int b = 0; b < v.bin_count; ++b) in << ' ' << int(v.bins[b]);
        for (int b = 0; b < 10; ++b) in << ' ' << v.bin_volume[b];
        for (int b = 0; b < 10; ++b) in << ' ' << int(h[b]);
        in << '\n';
        voices.push_back(v);
        listeners.push_back(l);
        headrooms.push_back(h);
    }
    const std::string out = sfxdsp_kit::RunPython(
        std::string(VARROW_SOURCE_DIR) + "/tests/runtime/sound/routes_oracle.py", in.str());
    // The oracle answers with 20 numbers per voice, bin-major: bins 0..9, each with channels 0 and
    // 1.
    std::istringstream lines(out);
    for (size_t i = 0; i < voices.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "voice " << i);
        const auto& l = listeners[i];
        std::copy(l.begin(), l.begin() + 3, audiohle::g_listener);
        std::copy(l.begin() + 3, l.begin() + 6, audiohle::g_top);
        std::copy(l.begin() + 6, l.begin() + 9, audiohle::g_front);
        audio::g_channels = uint32_t(l[9]);
        std::copy(headrooms[i].begin(), headrooms[i].end(), audiohle::g_bin_headroom);
        // Bins the router leaves out, and channel 1 of mono voices, count as zero gain to match
        // the oracle's dense output.
        float dense[10][2] = {};
        for (const auto& [bin, gains] : RoutesOf(voices[i])) {
            // Guards the dense index; every list above stays below bin 10.
            ASSERT_LT(bin, 10);
            for (size_t j = 0; j < gains.size(); ++j) dense[bin][j] = gains[j];
        }
        for (int b = 0; b < 10; ++b)
            for (int j = 0; j < 2; ++j) {
                double want = -1;
                ASSERT_TRUE(lines >> want);
                // The tolerance is 2e-4 absolute for |want| up to 1 and 2e-4 relative above it.
                EXPECT_NEAR(dense[b][j], want, 2e-4 * std::max(1.0, std::abs(want)))
                    << "bin " << b << " channel " << j;
            }
    }
}

TEST_F(Routing, SetVoice3d) {
    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::g_voices[0x3000].object = 0x3000;
    }
    // Reads the store entry fresh on each call, so every check sees what the latest SetVoice3d
    // wrote.
    auto voice = [] { return audiohle::g_voices.at(0x3000); };
    audiohle::SetVoice3d(0x4444, 0x53, -600, 0, 0, 90, 0, 0);  // unknown key: nothing
    EXPECT_FALSE(voice().calc);

    // Flag 0x40 sets the pan from the angle in degrees: 90 gives sin 1 and cos 0, and so only bin
    // 1 hears the voice.
    audiohle::SetVoice3d(0x3000, 0x40, 0, 0, 0, 90, 0, 0);
    EXPECT_TRUE(voice().calc);
    EXPECT_NEAR(voice().pan_sin, 1.0f, 1e-6f);
    EXPECT_NEAR(voice().pan_cos, 0.0f, 1e-6f);
    EXPECT_EQ(voice().att, 1.0f);
    ExpectTable(RoutesOf(voice()), {{0, {0}}, {1, {0.5f}}});

    // Flag 0x01 takes only the first level, so the 77s in the unflagged slots are ignored:
    // 10^(-600/2000) ≈ 0.501.
    audiohle::SetVoice3d(0x3000, 0x01, -600, 77, 77, 0, 0, 0);
    EXPECT_NEAR(voice().att, 0.501f, 1e-3f);
    audiohle::SetVoice3d(0x3000, 0x02, 0, -400, 0, 0, 0, 0);  // the stored dist stays in the sum
    // -600 stored plus -400 is -1000: 10^(-0.5) ≈ 0.3162.
    EXPECT_NEAR(voice().att, 0.3162f, 1e-3f);
    audiohle::SetVoice3d(0x3000, 0x10, 0, 0, -9000, 0, 0, 0);
    // -600 − 400 − 9000 sums to -10000, which silences to exactly zero.
    EXPECT_EQ(voice().att, 0.0f);
    // Three extreme levels sum without wrapping into a loud one.
    audiohle::SetVoice3d(0x3000, 0x13, INT32_MIN, 0, INT32_MIN, 0, 0, 0);
    EXPECT_EQ(voice().att, 0.0f);
    audiohle::SetVoice3d(0x3000, 0x13, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(voice().att, 1.0f);
    // Levels far above full scale are taken as +20 dB, as every volume is.
    audiohle::SetVoice3d(0x3000, 0x13, 80000, 0, INT32_MAX, 0, 0, 0);
    EXPECT_EQ(voice().att, 10.0f);
    audiohle::SetVoice3d(0x3000, 0x13, 0, 0, 0, 0, 0, 0);

    // Pair gains: the centre bin and the crosstalk sends on six-channel output only.
    audiohle::SetVoice3d(0x3000, 0x40, 0, 0, 0, 0, -10000, -600);
    EXPECT_EQ(voice().pair_a, 0.0f);
    EXPECT_NEAR(voice().pair_b, 0.501f, 1e-3f);
    Voice v = voice();
    v.bin_count = 4;
    const uint8_t bins[4] = {0, 1, 2, 6};
    std::copy(bins, bins + 4, v.bins);
    const float s = audiohle::XtalkShare();
    // On two-channel output the pair levels have no effect: the centre bin keeps 0.5 and bin 6 the
    // crosstalk share.
    ExpectTable(RoutesOf(v), {{0, {0.5f}}, {1, {0.5f}}, {2, {0.5f}}, {6, {0.5f * s}}});
    audio::g_channels = 6;
    // On six channels, pair_b scales centre bin 2 and pair_a (here 0) the crosstalk send on bin 6.
    ExpectTable(RoutesOf(v), {{0, {0.5f}}, {1, {0.5f}}, {2, {0.5f * 0.501187f}}, {6, {0}}});
    // A pan without pair levels resets them to 1; an angle behind weights the back bins.
    audiohle::SetVoice3d(0x3000, 0x40, 0, 0, 0, 180, 0, 0);
    EXPECT_EQ(voice().pair_a, 1.0f);
    EXPECT_EQ(voice().pair_b, 1.0f);
    v = voice();
    v.bin_count = 4;
    const uint8_t quad[4] = {0, 1, 4, 5};
    std::copy(quad, quad + 4, v.bins);
    // In floating point the sine of 180° is not exactly zero and leaves a tiny residue on the
    // front bins, hence the looser 1e-5.
    ExpectTable(RoutesOf(v), {{0, {0}}, {1, {0}}, {4, {0.5f}}, {5, {0.5f}}}, 1e-5f);

    // An angle that is not a number, or endless, silences the voice on every bin.
    for (const float angle : {std::nanf(""), float(INFINITY), -float(INFINITY)}) {
        SCOPED_TRACE(angle);
        audiohle::SetVoice3d(0x3000, 0x40, 0, 0, 0, angle, 0, -600);
        v = voice();
        v.bin_count = 6;
        const uint8_t some[6] = {0, 1, 2, 4, 6, 9};
        std::copy(some, some + 6, v.bins);
        // A tolerance of 0: every bin must be exactly zero.
        ExpectTable(RoutesOf(v), {{0, {0}}, {1, {0}}, {2, {0}}, {4, {0}}, {6, {0}}, {9, {0}}}, 0);
    }
}

}  // namespace

namespace {

// True only when the variable is set and starts with '0'; an unset variable leaves the switch on.
bool Off(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '0';
}

// The routing switches are read once per process: the build runs this test once per setting.
TEST_F(Routing, Switches) {
    const char* db = std::getenv("XBE_XTALK_DB");
    // The share is 10^(dB/20), with -12 dB when XBE_XTALK_DB is unset: 10^-0.6 ≈ 0.2512.
    EXPECT_NEAR(audiohle::XtalkShare(), std::pow(10.0, (db ? std::strtod(db, nullptr) : -12.0) / 20),
                1e-6);
    audio::g_channels = 6;
    Voice behind = MakeVoice(1, {0, 1, 4, 5});
    behind.is3d = 1;
    behind.mode = 1;
    behind.at[2] = -1;
    // With XBE_AUDIO_FB switched off, a voice behind also keeps 0.5 on the front bins; otherwise
    // they are silent.
    const float f = Off("XBE_AUDIO_FB") ? 0.5f : 0.0f;
    ExpectTable(RoutesOf(behind), {{0, {f}}, {1, {f}}, {4, {0.5f}}, {5, {0.5f}}});

    {
        std::lock_guard lock(audiohle::g_lock);
        audiohle::g_voices[0x3000].object = 0x3000;
    }
    audiohle::SetVoice3d(0x3000, 0x40, 0, 0, 0, 0, -600, -600);
    // Pair levels of -600 give 10^-0.3 each unless XBE_AUDIO_PAIRB is off, in which case both stay
    // at 1.
    const float pair = Off("XBE_AUDIO_PAIRB") ? 1.0f : std::pow(10.0f, -0.3f);
    EXPECT_NEAR(audiohle::g_voices.at(0x3000).pair_a, pair, 1e-6f);
    EXPECT_NEAR(audiohle::g_voices.at(0x3000).pair_b, pair, 1e-6f);
}

}  // namespace
