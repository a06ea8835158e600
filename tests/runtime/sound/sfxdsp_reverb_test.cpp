// The I3DL2 reverb and the conversion of listener settings: silence, line lengths, limits,
// the decay time measured on the impulse response by Schroeder integration in numpy, and
// non-finite settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/sound/effects/sfxdsp.h"
#include "tests/runtime/sound/sfxdsp_kit.h"

namespace {

using namespace sfxdsp_kit;

std::vector<uint32_t> g_x(sfxdsp::kXWords);

sfxdsp::I3dl2 Room() {
    // Room 0, RoomHF 0, decay 1 s with ratio 1, reflections and reverb at 0 mB.
    return {0, 0, 0, 1.0f, 1.0f, 0, 0.01f, 0, 0.02f, 100, 100, 5000};
}

void LoadReverb() {
    sfxdsp::Load(MakeImage({{kReverb, 0, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5)}}}), g_x.data());
}

// The sum of the reverb's four outputs for a unit impulse on both inputs, `frames` long.
std::vector<float> ImpulseResponse(size_t frames) {
    LoadReverb();
    std::vector<float> h;
    Slot slot;
    while (h.size() < frames) {
        slot.f.fill(0.0f);
        if (h.empty()) {
            slot.bin(0)[0] = 1.0f;
            slot.bin(1)[0] = 1.0f;
        }
        sfxdsp::Process(slot.f.data(), 32);
        for (uint32_t i = 0; i < 32; ++i)
            h.push_back(slot.bin(2)[i] + slot.bin(3)[i] + slot.bin(4)[i] + slot.bin(5)[i]);
    }
    return h;
}

TEST(SfxdspReverb, SilentUntilSetAndAtRoomMinus10000) {
    sfxdsp::g_rev = sfxdsp::ReverbParams{};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            sfxdsp::I3dl2 r = Room();
            r.room = -10000;
            sfxdsp::SetI3dl2(r);
            EXPECT_EQ(sfxdsp::g_rev.in_gain, 0.0f);
        }
        const std::vector<float> h = ImpulseResponse(48000);
        for (size_t i = 0; i < h.size(); ++i)
            ASSERT_EQ(h[i], 0.0f) << "pass " << pass << " sample " << i;
    }
}

TEST(SfxdspReverb, ListenerConversion) {
    struct Case {
        const char* name;
        void (*change)(sfxdsp::I3dl2&);
        uint32_t line_delay[4];
        float decay_time;  // seconds the gains are computed for
    } cases[] = {
        {"density 100", [](sfxdsp::I3dl2& r) { r.density = 100; }, {1597, 1949, 2311, 2729}, 1.0f},
        {"density 0", [](sfxdsp::I3dl2& r) { r.density = 0; }, {638, 779, 924, 1091}, 1.0f},
        {"density -5", [](sfxdsp::I3dl2& r) { r.density = -5; }, {638, 779, 924, 1091}, 1.0f},
        {"density 300", [](sfxdsp::I3dl2& r) { r.density = 300; }, {1597, 1949, 2311, 2729}, 1.0f},
        {"decay 0", [](sfxdsp::I3dl2& r) { r.decay_time = 0; }, {1597, 1949, 2311, 2729}, 0.1f},
        {"decay 50", [](sfxdsp::I3dl2& r) { r.decay_time = 50; }, {1597, 1949, 2311, 2729}, 20.0f},
    };
    for (const Case& c : cases) {
        sfxdsp::I3dl2 r = Room();
        c.change(r);
        sfxdsp::SetI3dl2(r);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(sfxdsp::g_rev.line_delay[k], c.line_delay[k]) << c.name << ' ' << k;
            const double g = std::pow(10.0, -3.0 * c.line_delay[k] / (48000.0 * c.decay_time));
            EXPECT_NEAR(sfxdsp::g_rev.fb_gain[k], g, 1e-5) << c.name << ' ' << k;
            EXPECT_NEAR(sfxdsp::g_rev.damp[k], 0.0, 1e-6) << c.name;  // ratio 1: no damping
        }
    }
    // Delays and levels of the other fields.
    sfxdsp::I3dl2 r = Room();
    r.reflections_delay = 0.02f;
    r.reverb_delay = 0.04f;
    r.reflections = -2000;
    r.reverb = 3000;  // limited to 2000
    r.room_hf = -600;
    r.diffusion = 50;
    r.decay_hf_ratio = 0.5f;
    sfxdsp::SetI3dl2(r);
    const sfxdsp::ReverbParams& p = sfxdsp::g_rev;
    EXPECT_EQ(p.refl_delay[0], 960u);
    EXPECT_EQ(p.refl_delay[3], uint32_t(0.02f * 1.39f * 48000.0f));
    EXPECT_EQ(p.rev_delay, 2880u);
    EXPECT_NEAR(p.refl_gain, 0.05, 1e-6);
    EXPECT_NEAR(p.rev_gain, 10.0, 1e-4);
    EXPECT_NEAR(p.hf_gain, std::pow(10.0, -0.3), 1e-6);
    EXPECT_NEAR(p.ap_gain, 0.35, 1e-6);
    EXPECT_NEAR(p.lp_coef, std::exp(-2 * M_PI * 5000 / 48000), 1e-6);
    EXPECT_GT(p.damp[0], 0.0f);
    r.reflections_delay = 0;
    r.reverb_delay = 0;
    r.reflections = -10000;
    sfxdsp::SetI3dl2(r);
    EXPECT_EQ(p.refl_delay[0], 1u);
    EXPECT_EQ(p.rev_delay, 1u);
    EXPECT_EQ(p.refl_gain, 0.0f);
}

// A NaN or infinite field gives what the bottom of its range gives.
TEST(SfxdspReverb, NonFiniteFieldsTakeTheLowerLimit) {
    struct Field {
        const char* name;
        size_t offset;
        float lower;
    } fields[] = {
        {"decay time", offsetof(sfxdsp::I3dl2, decay_time), 0.1f},
        {"decay hf ratio", offsetof(sfxdsp::I3dl2, decay_hf_ratio), 0.1f},
        {"reflections delay", offsetof(sfxdsp::I3dl2, reflections_delay), 0.0f},
        {"reverb delay", offsetof(sfxdsp::I3dl2, reverb_delay), 0.0f},
        {"diffusion", offsetof(sfxdsp::I3dl2, diffusion), 0.0f},
        {"density", offsetof(sfxdsp::I3dl2, density), 0.0f},
        {"hf reference", offsetof(sfxdsp::I3dl2, hf_reference), 20.0f},
    };
    for (const Field& f : fields) {
        for (const float bad : {NAN, INFINITY, -INFINITY}) {
            sfxdsp::I3dl2 r = Room();
            std::memcpy(reinterpret_cast<char*>(&r) + f.offset, &f.lower, 4);
            sfxdsp::SetI3dl2(r);
            const sfxdsp::ReverbParams want = sfxdsp::g_rev;
            std::memcpy(reinterpret_cast<char*>(&r) + f.offset, &bad, 4);
            sfxdsp::SetI3dl2(r);
            EXPECT_EQ(std::memcmp(&want, &sfxdsp::g_rev, sizeof want), 0) << f.name << ' ' << bad;
        }
    }
}

// With DecayHFRatio 1 the response loses 60 dB in DecayTime, within 10 %.
TEST(SfxdspReverb, ImpulseResponseDecaysInDecayTime) {
    for (const float decay : {1.0f, 2.5f, 5.0f}) {
        sfxdsp::I3dl2 r = Room();
        r.decay_time = decay;
        r.reflections = -10000;  // the late reverb alone
        sfxdsp::SetI3dl2(r);
        const std::vector<float> h = ImpulseResponse(size_t(48000 * decay * 1.5f));
        std::ostringstream text;
        text << "48000\n";
        text.precision(9);
        for (float v : h)
            text << v << ' ';
        text << '\n';
        const double t60 = std::stod(
            RunPython(VARROW_SOURCE_DIR "/tests/runtime/sound/sfxdsp_oracle.py t60", text.str()));
        EXPECT_NEAR(t60, decay, 0.1 * decay) << "decay time " << decay;
    }
}

// The impulse response, output by output, against a numpy model of the reverb's structure: the
// input low-pass (shaping the sound when RoomHF is below 0), an early-reflection tap of its own
// on each output, the late reverb through the all-passes and the feedback lines.
TEST(SfxdspReverb, ImpulseResponseFollowsTheStructure) {
    // RoomHF -600 at 5 kHz, reflections 10 to 14 ms, the late reverb 30 ms in, decay 1 s and
    // half that at high frequencies.
    const sfxdsp::I3dl2 r{0, -600, 0, 1.0f, 0.5f, 0, 0.01f, 0, 0.02f, 100, 100, 5000};
    sfxdsp::SetI3dl2(r);
    LoadReverb();
    constexpr uint32_t kFrames = 4000;  // the first round trips of every feedback line
    std::vector<std::vector<float>> ours(4);
    Slot slot;
    for (uint32_t at = 0; at < kFrames; at += 32) {
        slot.f.fill(0.0f);
        if (at == 0) slot.bin(0)[0] = slot.bin(1)[0] = 1.0f;
        sfxdsp::Process(slot.f.data(), 32);
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t i = 0; i < 32; ++i) ours[k].push_back(slot.bin(2 + k)[i]);
    }
    std::ostringstream fields;
    fields.precision(9);
    fields << r.room << ' ' << r.room_hf << ' ' << r.room_rolloff_factor << ' ' << r.decay_time << ' '
           << r.decay_hf_ratio << ' ' << r.reflections << ' ' << r.reflections_delay << ' '
           << r.reverb << ' ' << r.reverb_delay << ' ' << r.diffusion << ' ' << r.density << ' '
           << r.hf_reference << '\n';
    std::istringstream model(RunPython(VARROW_SOURCE_DIR "/tests/runtime/sound/sfxdsp_oracle.py reverb " +
                                           std::to_string(kFrames),
                                       fields.str()));
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << "output " << k);
        std::string line;
        ASSERT_TRUE(std::getline(model, line));
        std::istringstream values(line);
        std::vector<double> want;
        for (double v; values >> v;) want.push_back(v);
        ASSERT_EQ(want.size(), kFrames);
        double peak = 0, worst = 0;
        size_t worst_at = 0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            peak = std::max(peak, std::fabs(want[i]));
            const double miss = std::fabs(double(ours[k][i]) - want[i]);
            if (miss > worst) worst = miss, worst_at = i;
        }
        EXPECT_GT(peak, 0.05);  // the model's output is not silence
        EXPECT_LT(worst, 1e-4) << "at frame " << worst_at << ": " << ours[k][worst_at] << " against "
                               << want[worst_at];
    }
}

TEST(SfxdspReverb, NanInputLeavesNoNanBehind) {
    sfxdsp::SetI3dl2(Room());
    LoadReverb();
    Slot slot;
    for (int round = 0; round < 1500 * 2; ++round) {
        slot.f.fill(0.0f);
        if (round == 10) {
            slot.bin(0)[3] = NAN;
            slot.bin(1)[7] = INFINITY;
        } else if (round < 100) {
            slot.bin(0)[round % 32] = 0.5f;
        }
        sfxdsp::Process(slot.f.data(), 32);
        for (uint32_t b = 2; b <= 5; ++b)
            for (uint32_t i = 0; i < 32; ++i)
                ASSERT_TRUE(std::isfinite(slot.bin(b)[i])) << "round " << round;
    }
}

}  // namespace
