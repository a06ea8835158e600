// The first-person camera over guest frames laid out as the game's: the trigger, the camera's
// replaced view, the player update, the hidden and moved draws and the turn functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/features/cutscenes.h"
#include "core/features/warp.h"
#include "core/kernel/guest.h"
#include "core/kernel/threads/thread.h"
#include "core/mem/mem.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"
#include "tests/runtime/game/povcam_doubles.h"

namespace {

using guest_kit::Guest;

constexpr uint32_t kPlayerWord = 0x84A5F8, kLoading = 0x7819D6, kBusy = 0x76EC82;
constexpr uint32_t kViewIndex = 0x7FA230, kViewTables = 0x762E44, kActions = 0x763260;
constexpr uint32_t kOwnDraw = 0x7F797, kHeldDraw = 0x77F60;
constexpr float kPi = 3.14159265f;

float F(const Guest& g, uint32_t at) {
    const uint32_t bits = g.Read32(at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void PutF(Guest& g, uint32_t at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    g.Write32(at, bits);
}

// Calls fn as a guest caller at return address ret would, cleaning the arguments after it
// (the functions here are cdecl).
void CallFrom(X86Context& c, uint8_t* base, GuestFunction fn, std::vector<uint32_t> args, uint32_t ret) {
    for (size_t i = args.size(); i-- > 0;) {
        c.esp -= 4;
        kernel::Put32(base, c.esp, args[i]);
    }
    c.esp -= 4;
    kernel::Put32(base, c.esp, ret);
    fn(c, base);
    c.esp += 4 * uint32_t(args.size());
}

class Povcam : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guest_ = new Guest; }
    static void TearDownTestSuite() {
        delete guest_;
        guest_ = nullptr;
    }
    void SetUp() override {
        for (uint32_t page : {0x6A6000u, 0x762000u, 0x763000u, 0x76E000u, 0x771000u, 0x781000u,
                              0x7FA000u, 0x84A000u})
            ASSERT_TRUE(mem::Commit(page, 0x1000));
        game_bodies::Reset();
        warp::SetLevel(1);
        warp::SetMultiplayer(false);
        cutscenes::SetPlaying(false);
        g_.Write32(kLoading, 0);
        g_.Write32(kBusy, 0);
        povcam::g_allow_toggle = true;
        povcam::g_look_speed = 120;
        povcam::g_active = false;
        povcam_doubles::g_hidden = false;
        povcam_doubles::g_sets.clear();
        player_ = g_.Alloc(0x400);
        g_.Write32(kPlayerWord, player_);
    }
    void TearDown() override { warp::SetLevel(-1); }

    // Turns the view on through the trigger, as player 1 would.
    void TurnOn() {
        input::Pad pad;
        pad.analog[input::kLeftTrigger] = 0;
        povcam::Pad(0, pad);  // lets go of any held trigger
        povcam::Pad(1, pad);
        if (!povcam::g_active) {
            pad.analog[input::kLeftTrigger] = 255;
            povcam::Pad(1, pad);
            pad.analog[input::kLeftTrigger] = 0;
            povcam::Pad(1, pad);
        }
        ASSERT_TRUE(povcam::g_active);
    }

    // A camera record for the viewport over the player, its view table, and the game's camera
    // writing a view that looks along yaw (radians) from behind the player.
    uint32_t Camera(float yaw, uint8_t viewport = 0) {
        const uint32_t cam = g_.Alloc(0x400), table = g_.Alloc(128);
        g_.Write32(cam + 0x3E0, player_);
        g_.Host(cam)[0x2A8] = viewport;
        g_.Host(kViewIndex)[0] = 2;
        g_.Write32(kViewTables + 8, table);
        view_ = table + 64 * viewport;
        const float f[3] = {std::sin(yaw), 0.0f, std::cos(yaw)};
        const float at[3] = {-100.0f * f[0], 200.0f, -100.0f * f[2]};
        EXPECT_TRUE(povcam::LookAt(at, f, game_view_));
        game_bodies::g_action[0x00046490] = [this](X86Context& c, uint8_t* base) {
            std::memcpy(base + view_, game_view_, 64);
            c.esp += 4;
        };
        return cam;
    }
    void RunCamera(uint32_t cam) { g_.Call(sub_00046490, {cam}, guest_kit::Convention::kCdecl, "camera"); }
    float View(int i) const { return F(g_, view_ + 4 * uint32_t(i)); }
    // The pitch of the written view, degrees.
    float Pitch() const { return std::asin(-View(6)) * 180.0f / kPi; }

    static inline Guest* guest_ = nullptr;
    Guest& g_ = *guest_;
    uint32_t player_ = 0, view_ = 0;
    float game_view_[16] = {};
};

TEST_F(Povcam, TriggerTogglesOnceUntilLetGo) {
    const struct {
        int trigger;
        bool active;
        const char* name;
    } steps[] = {{100, true, "pressed: on"},   {60, true, "still held"},  {100, true, "no new toggle"},
                 {30, true, "let go"},         {100, false, "pressed: off"}, {39, false, "let go"},
                 {96, true, "96 counts"},      {41, true, "41 still held"}, {95, true, "95 is not new"}};
    testing::internal::CaptureStderr();
    for (const auto& s : steps) {
        input::Pad pad;
        pad.analog[input::kLeftTrigger] = uint8_t(s.trigger);
        pad.analog[input::kRightTrigger] = 77;
        povcam::Pad(2, pad);
        EXPECT_EQ(povcam::g_active.load(), s.active) << s.name;
        EXPECT_EQ(pad.analog[input::kLeftTrigger], 0) << "the game never sees it: " << s.name;
        EXPECT_EQ(pad.analog[input::kRightTrigger], 77) << s.name;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("povcam: first-person view on"), std::string::npos) << log;
    EXPECT_NE(log.find("povcam: first-person view off"), std::string::npos) << log;
}

TEST_F(Povcam, TriggerReachesTheGameOutsideGameplay) {
    struct Case {
        const char* name;
        int level;
        bool multiplayer, allow, cutscene;
        uint8_t loading, busy;
        bool stays_on;  // a pause keeps the view; leaving gameplay ends it
    };
    const Case cases[] = {
        {"menu level 29", 29, false, true, false, 0, 0, false},
        {"menu level 71", 71, false, true, false, 0, 0, false},
        {"no level", -1, false, true, false, 0, 0, false},
        {"multiplayer", 1, true, true, false, 0, 0, false},
        {"setting off", 1, false, false, false, 0, 0, false},
        {"loading", 1, false, true, false, 1, 0, false},
        {"cutscene", 1, false, true, true, 0, 0, true},
        {"busy", 1, false, true, false, 0, 1, true},
    };
    for (const Case& k : cases) {
        SetUp();
        TurnOn();
        warp::SetLevel(k.level);
        warp::SetMultiplayer(k.multiplayer);
        povcam::g_allow_toggle = k.allow;
        cutscenes::SetPlaying(k.cutscene);
        g_.Host(kLoading)[0] = k.loading;
        g_.Host(kBusy)[0] = k.busy;
        input::Pad pad;
        pad.analog[input::kLeftTrigger] = 100;
        povcam::Pad(0, pad);
        EXPECT_EQ(pad.analog[input::kLeftTrigger], 100) << k.name;
        EXPECT_EQ(povcam::g_active.load(), k.stays_on) << k.name;
    }
    // A presence poll and a port beyond the four leave the pad and the view alone.
    SetUp();
    TurnOn();
    input::Pad pad;
    pad.analog[input::kLeftTrigger] = 100;
    povcam::Pad(4, pad);
    input::t_presence = true;
    povcam::Pad(0, pad);
    input::t_presence = false;
    EXPECT_EQ(pad.analog[input::kLeftTrigger], 100);
    EXPECT_TRUE(povcam::g_active);
}

TEST_F(Povcam, CameraSeesFromTheEyesAndTheSecondViewportIsUntouched) {
    TurnOn();
    PutF(g_, player_ + 0x78, 10.0f);
    PutF(g_, player_ + 0x7C, 2.0f);
    PutF(g_, player_ + 0x80, -30.0f);
    const float yaw = 0.5f;
    const uint32_t second = Camera(yaw, 1);
    const uint32_t second_view = view_;
    RunCamera(second);
    EXPECT_EQ(std::memcmp(g_.Host(second_view), game_view_, 64), 0) << "viewport 1 keeps the game's view";
    const uint32_t cam = Camera(yaw);
    RunCamera(cam);
    // Eye 78.5 up and 14 ahead along the heading; the view looks along the game's yaw, level.
    const float eye[3] = {10.0f + 14.0f * std::sin(yaw), 80.5f, -30.0f + 14.0f * std::cos(yaw)};
    const float f[3] = {std::sin(yaw), 0.0f, std::cos(yaw)};
    float expected[16];
    ASSERT_TRUE(povcam::LookAt(eye, f, expected));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(View(i), expected[i], 1e-4f) << i;
    EXPECT_EQ(game_bodies::g_calls[0x00046490], 2);

    // The view off: the game's view stays.
    povcam::g_active = false;
    RunCamera(cam);
    EXPECT_EQ(std::memcmp(g_.Host(view_), game_view_, 64), 0);
}

TEST_F(Povcam, PitchStopsAtTheLimit) {
    TurnOn();
    const uint32_t cam = Camera(0.0f);
    const uint32_t turn = g_.Alloc(0x50), limits = g_.Alloc(32);
    g_.Write32(turn, limits);
    const struct {
        float x;
        float pitch;
    } frames[] = {{25.0f, 50.0f}, {25.0f, 80.0f}, {25.0f, 80.0f}, {-10.0f, 60.0f},
                  {-50.0f, -40.0f}, {-50.0f, -80.0f}, {-50.0f, -80.0f}};
    for (const auto& frame : frames) {
        povcam::NotePitch(kActions, turn, frame.x);  // rate 0: a change of 2x
        RunCamera(cam);
        EXPECT_NEAR(Pitch(), frame.pitch, 1e-2f) << frame.x;
    }
    // Another actions record notes nothing.
    povcam::NotePitch(kActions + 4, turn, 30.0f);
    RunCamera(cam);
    EXPECT_NEAR(Pitch(), -80.0f, 1e-2f);
}

TEST_F(Povcam, StandingPlayerFacesTheViewMovingOneKeepsItsFacing) {
    TurnOn();
    const struct {
        float speed, yaw_degrees, facing;
    } cases[] = {{0.0f, 30.0f, 30.0f},     {0.01f, -90.0f, 270.0f}, {-0.005f, 179.0f, 179.0f},
                 {0.5f, 30.0f, 123.0f},    {-0.5f, 30.0f, 123.0f}};
    for (const auto& k : cases) {
        PutF(g_, player_ + 0x110, k.speed);
        PutF(g_, player_ + 0x114, 123.0f);
        RunCamera(Camera(k.yaw_degrees * kPi / 180.0f));
        EXPECT_NEAR(F(g_, player_ + 0x114), k.facing, 1e-3f) << k.speed << " " << k.yaw_degrees;
    }
}

TEST_F(Povcam, PlayerUpdateClearsTheFlagsInGameplayOnly) {
    TurnOn();
    g_.Write32(player_ + 0x38C, 0x13);
    g_.Write32(player_ + 0x390, 0x25);
    g_.context().esi = player_;
    g_.Call(sub_0003CE30, {}, guest_kit::Convention::kCdecl, "update");
    EXPECT_EQ(g_.Read32(player_ + 0x38C), 0x12u);
    EXPECT_EQ(g_.Read32(player_ + 0x390), 0x24u);
    EXPECT_TRUE(povcam::g_active);
    g_.Write32(player_ + 0x38C, 0x13);
    warp::SetLevel(29);
    g_.Call(sub_0003CE30, {}, guest_kit::Convention::kCdecl, "update in a menu");
    EXPECT_EQ(g_.Read32(player_ + 0x38C), 0x13u);
    EXPECT_FALSE(povcam::g_active);
    EXPECT_EQ(game_bodies::g_calls[0x0003CE30], 2);
}

TEST_F(Povcam, LookSpeedScalesTheTurn) {
    TurnOn();
    const uint32_t turn = g_.Alloc(0x50), limits = g_.Alloc(32);
    g_.Write32(turn, limits);
    struct Case {
        int speed;
        float yaw, rate, pitch, pitch_rate, lowest, highest;
        float yaw_after, rate_after, yaw2_after, pitch_after, pitch_rate_after, pitch2_after;
    };
    const Case cases[] = {
        // 100: nothing changes.
        {100, 10, 4, 5, 2, -60, 60, 10, 4, 0, 5, 2, 0},
        // 300 and 400 alike: rates tripled, the extra taken off the angles.
        {300, 10, 4, 5, 2, -60, 60, 2, 12, -8, 1, 6, -4},
        {400, 10, 4, 5, 2, -60, 60, 2, 12, -8, 1, 6, -4},
        // 150: half as much again; the yaw wraps into 0..360.
        {150, 1, 4, 5, 2, -60, 60, 359, 6, -2, 4, 3, -1},
        // The new pitch stops at the lowest limit...
        {300, 10, 0, -55, 4, -60, 60, 10, 0, 0, -60, 12, -5},
        // ... but a pitch already beyond it is not pulled back.
        {300, 10, 0, -70, 4, -60, 60, 10, 0, 0, -70, 12, 0},
    };
    for (const Case& k : cases) {
        povcam::g_look_speed = k.speed;
        PutF(g_, turn + 4, k.yaw);
        PutF(g_, turn + 8, k.rate);
        PutF(g_, turn + 0x10, 0);
        PutF(g_, turn + 0x40, k.pitch);
        PutF(g_, turn + 0x44, k.pitch_rate);
        PutF(g_, turn + 0x4C, 0);
        PutF(g_, limits + 0x18, k.lowest);
        PutF(g_, limits + 0x1C, k.highest);
        povcam::BoostTurn(kActions, turn);
        EXPECT_NEAR(F(g_, turn + 4), k.yaw_after, 1e-4f) << k.speed;
        EXPECT_NEAR(F(g_, turn + 8), k.rate_after, 1e-4f) << k.speed;
        EXPECT_NEAR(F(g_, turn + 0x10), k.yaw2_after, 1e-4f) << k.speed;
        EXPECT_NEAR(F(g_, turn + 0x40), k.pitch_after, 1e-4f) << k.speed;
        EXPECT_NEAR(F(g_, turn + 0x44), k.pitch_rate_after, 1e-4f) << k.speed;
        EXPECT_NEAR(F(g_, turn + 0x4C), k.pitch2_after, 1e-4f) << k.speed;
    }
    // Not player 1's record, or the view off: nothing.
    povcam::g_look_speed = 300;
    PutF(g_, turn + 8, 4);
    povcam::BoostTurn(kActions + 4, turn);
    povcam::g_active = false;
    povcam::BoostTurn(kActions, turn);
    EXPECT_EQ(F(g_, turn + 8), 4.0f);
    EXPECT_EQ(povcam::PitchTurn(turn), 12.0f);
    EXPECT_EQ(povcam::PitchTurn(0), 0.0f);
}

TEST_F(Povcam, TurnOpensThePitchLimitsAndPutsThemBack) {
    TurnOn();
    const uint32_t turn = g_.Alloc(0x50), limits = g_.Alloc(32);
    g_.Write32(turn, limits);
    PutF(g_, limits + 0x18, -60);
    PutF(g_, limits + 0x1C, 50);
    float saved[2] = {};
    ASSERT_TRUE(povcam::BeginTurn(kActions, turn, saved));
    EXPECT_EQ(F(g_, limits + 0x18), -1000.0f);
    EXPECT_EQ(F(g_, limits + 0x1C), 1000.0f);
    PutF(g_, turn + 0x40, 75);  // the game turned past the real limit
    PutF(g_, turn + 0x4C, 75);
    povcam::EndTurn(turn, saved);
    EXPECT_EQ(F(g_, limits + 0x18), -60.0f);
    EXPECT_EQ(F(g_, limits + 0x1C), 50.0f);
    EXPECT_EQ(F(g_, turn + 0x40), 50.0f);
    EXPECT_EQ(F(g_, turn + 0x4C), 50.0f);
    // Limits the wrong way round are left alone.
    PutF(g_, limits + 0x18, 10);
    PutF(g_, limits + 0x1C, -10);
    EXPECT_FALSE(povcam::BeginTurn(kActions, turn, saved));
    EXPECT_EQ(F(g_, limits + 0x18), 10.0f);
}

TEST_F(Povcam, EndTurnWritesOnlyIntoACommittedTurnRecord) {
    // A turn record freed between BeginTurn and EndTurn: nothing is written, nothing faults.
    constexpr uint32_t kGone = 0x00600000;
    ASSERT_FALSE(mem::IsCommitted(kGone, 0x50));
    const float saved[2] = {-60.0f, 60.0f};
    povcam::EndTurn(kGone, saved);
    povcam::EndTurn(0, saved);
    // A live record whose limits record is gone: its pitch is left as it is.
    const uint32_t turn = g_.Alloc(0x50);
    g_.Write32(turn, kGone);
    PutF(g_, turn + 0x40, 75);
    povcam::EndTurn(turn, saved);
    EXPECT_EQ(F(g_, turn + 0x40), 75.0f);
}

// The player's draw: the body model, a worn item and a held item, each a model draw with its
// bone matrices; what each model draw saw is recorded.
class Draws : public Povcam {
protected:
    struct Seen {
        uint32_t model;
        bool hidden;
        float x, y, z;  // first bone's translation during the draw
    };
    void SetUp() override {
        Povcam::SetUp();
        seen_.clear();
        game_bodies::g_action[0x003F0270] = [this](X86Context& c, uint8_t* base) {
            const uint32_t sg = kernel::Get32(base, c.esp + 4), b = kernel::Get32(base, c.esp + 0x10);
            const uint32_t m = b ? kernel::Get32(base, b + 4) : 0;
            seen_.push_back({sg, povcam_doubles::g_hidden, m ? F(g_, m + 48) : 0, m ? F(g_, m + 52) : 0,
                             m ? F(g_, m + 56) : 0});
            if (throw_in_ == sg) throw kernel::ThreadExit{0};
            c.esp += 4;
        };
        // The attachment draw's body draws its model record's model with its bones.
        game_bodies::g_action[0x000780E0] = [](X86Context& c, uint8_t* base) {
            const uint32_t record = kernel::Get32(base, c.esp + 4);
            CallFrom(c, base, sub_003F0270, {record, 0, 0, record + 0x10}, 0x780F0);
            c.esp += 4;
        };
        // The player's draw: the body, then each attachment from its call site.
        game_bodies::g_action[0x0007FAB0] = [this](X86Context& c, uint8_t* base) {
            CallFrom(c, base, sub_003F0270, {body_, 0, 0, body_ + 0x10}, 0x7FB00);
            for (const auto& [record, from] : attachments_)
                CallFrom(c, base, sub_000780E0, {record, player_, 0}, from);
            c.esp += 4;
        };
        TurnOn();
        RunCamera(Camera(0.0f));  // eye (0, 78.5, 14), looking along +z
        body_ = Model(0, 0.0f);
    }
    // A model record with id and one bone at distance along +z from the eye (+0x10 is the
    // draw's bone record: its word +4 points at the matrices).
    uint32_t Model(uint16_t id, float distance) {
        const uint32_t record = g_.Alloc(0x40), bones = g_.Alloc(64);
        g_.Write16(record + 2, id);
        g_.Write32(record + 0x14, bones);
        for (int i = 0; i < 4; ++i) PutF(g_, bones + 20 * uint32_t(i), 1.0f);
        PutF(g_, bones + 48, 0.0f);
        PutF(g_, bones + 52, 78.5f);
        PutF(g_, bones + 56, 14.0f + distance);
        return record;
    }
    void DrawPlayer() {
        g_.context().esi = player_;
        CallFrom(g_.context(), g_.base(), sub_0007FAB0, {0}, kOwnDraw);
    }

    std::vector<Seen> seen_;
    std::vector<std::pair<uint32_t, uint32_t>> attachments_;  // model record, call site
    uint32_t body_ = 0, throw_in_ = 0;
};

TEST_F(Draws, BodyAndWornHiddenHeldItemMovedIntoViewAndPutBack) {
    const uint32_t worn = Model(29, 100.0f), far_item = Model(7, 50.0f), near_item = Model(8, 40.0f);
    attachments_ = {{worn, 0x7F800}, {far_item, kHeldDraw}, {near_item, kHeldDraw}};
    const uint32_t esp = g_.context().esp;
    DrawPlayer();
    EXPECT_EQ(g_.context().esp, esp);
    ASSERT_EQ(seen_.size(), 4u);
    EXPECT_EQ(seen_[0].model, body_);
    EXPECT_TRUE(seen_[0].hidden) << "the body";
    EXPECT_TRUE(seen_[1].hidden) << "a worn item (model 29)";
    EXPECT_FALSE(seen_[2].hidden) << "held at 50: drawn";
    EXPECT_NEAR(seen_[2].y, 78.5f, 1e-4f) << "held at 50: in place";
    EXPECT_NEAR(seen_[2].z, 64.0f, 1e-4f);
    // Held at 40: 22 ahead along the view (+z) and 12 down, for the draw only.
    EXPECT_FALSE(seen_[3].hidden);
    EXPECT_NEAR(seen_[3].x, 0.0f, 1e-4f);
    EXPECT_NEAR(seen_[3].y, 66.5f, 1e-4f);
    EXPECT_NEAR(seen_[3].z, 76.0f, 1e-4f);
    const uint32_t bones = g_.Read32(near_item + 0x14);
    EXPECT_EQ(F(g_, bones + 52), 78.5f) << "put back after the draw";
    EXPECT_EQ(F(g_, bones + 56), 54.0f);
    EXPECT_FALSE(povcam_doubles::g_hidden);

    // Another object's draw, or the view off: nothing hidden.
    seen_.clear();
    povcam::g_active = false;
    DrawPlayer();
    for (const Seen& s : seen_) EXPECT_FALSE(s.hidden);
}

TEST_F(Draws, AttachmentsOutsideThePlayersDrawAreMeasured) {
    const uint32_t near_item = Model(9, 30.0f), far_item = Model(10, 300.0f);
    for (uint32_t item : {near_item, far_item})
        CallFrom(g_.context(), g_.base(), sub_000780E0, {item, player_, 0}, 0x7A000);
    // Another object's attachment, and one with a non-zero third argument: not the player's.
    CallFrom(g_.context(), g_.base(), sub_000780E0, {near_item, g_.Alloc(16), 0}, 0x7A000);
    CallFrom(g_.context(), g_.base(), sub_000780E0, {near_item, player_, 1}, 0x7A000);
    ASSERT_EQ(seen_.size(), 4u);
    EXPECT_TRUE(seen_[0].hidden) << "nearest bone within 45 of the eye";
    EXPECT_FALSE(seen_[1].hidden) << "bones beyond 45";
    EXPECT_FALSE(seen_[2].hidden);
    EXPECT_FALSE(seen_[3].hidden);
}

TEST_F(Draws, UnwindingBodyLeavesNothingBehind) {
    const uint32_t near_item = Model(8, 40.0f);
    attachments_ = {{near_item, kHeldDraw}};
    throw_in_ = near_item;
    const uint32_t esp = g_.context().esp;
    EXPECT_THROW(DrawPlayer(), kernel::ThreadExit);
    g_.context().esp = esp;
    EXPECT_FALSE(povcam_doubles::g_hidden) << "hidden setting restored";
    const uint32_t bones = g_.Read32(near_item + 0x14);
    EXPECT_EQ(F(g_, bones + 52), 78.5f) << "moved bones put back";
    EXPECT_EQ(F(g_, bones + 56), 54.0f);
    // Depths and the attachment in progress are back to none: a later model draw outside
    // Varrow's draw runs plainly, without a hidden switch.
    throw_in_ = 0;
    seen_.clear();
    povcam_doubles::g_sets.clear();
    CallFrom(g_.context(), g_.base(), sub_003F0270, {body_, 0, 0, body_ + 0x10}, 0x50000);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_FALSE(seen_[0].hidden);
    EXPECT_TRUE(povcam_doubles::g_sets.empty());
    // The player's draw works as before.
    throw_in_ = 0;
    seen_.clear();
    DrawPlayer();
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_TRUE(seen_[0].hidden);
    EXPECT_NEAR(seen_[1].z, 76.0f, 1e-4f);
}

// The model trace (XBE_TRACE_POVCAM, set by the traces run of this file): a model is logged when
// it takes a slot of the 16, and again only once another model took its slot.
TEST_F(Draws, ModelTraceReusesItsSlotsInTurn) {
    if (std::getenv("XBE_TRACE_POVCAM") == nullptr) GTEST_SKIP() << "the traces run checks this";
    const uint32_t named = Model(9, 30.0f);
    g_.Write32(0x6A6108 + 4 * 9, g_.String("lantern"));
    std::vector<uint32_t> models;
    for (int i = 0; i < 17; ++i) models.push_back(Model(uint16_t(100 + i), 300.0f));
    const auto draw = [&](uint32_t model) {
        CallFrom(g_.context(), g_.base(), sub_000780E0, {model, player_, 0}, 0x7A000);
    };
    const auto lines = [](const std::string& log, uint32_t model) {
        char head[32];
        std::snprintf(head, sizeof head, "povcam: model %08X (", model);
        int n = 0;
        for (size_t at = 0; (at = log.find(head, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    testing::internal::CaptureStderr();
    draw(named);
    draw(named);
    std::string log = testing::internal::GetCapturedStderr();
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "povcam: model %08X (9 lantern) drawn outside Varrow's (from 000780F0, attached from "
                  "0007A000): hidden, 1 bones, nearest 30.0 from the eye, 44.0 from the head, 0 moved "
                  "out of the lens",
                  named);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(lines(log, named), 1) << "a second draw within 5 s keeps quiet";

    testing::internal::CaptureStderr();
    for (uint32_t m : models) draw(m);  // 17 models through 16 slots: the 17th takes models[0]'s
    draw(models[2]);                    // still in its slot
    draw(models[0]);                    // its slot went to models[16]
    log = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < models.size(); ++i) EXPECT_EQ(lines(log, models[i]), i == 0 ? 2 : 1) << i;
}

}  // namespace
