// The first-person camera's controller poller against the game thread: the trigger toggles the
// view while the game's camera, player update and turn code run, with no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/features/warp.h"
#include "core/mem/mem.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"

namespace {

TEST(PovcamThreads, PollerTogglesWhileTheGameTurnsAndViews) {
    guest_kit::Guest g;
    // Commits the pages this test and the game code it calls touch. Three of them hold the fixed
    // addresses written below: 0x84A5F8, 0x762E44 and 0x763260.
    for (uint32_t page : {0x762000u, 0x763000u, 0x76E000u, 0x771000u, 0x781000u, 0x7FA000u, 0x84A000u})
        ASSERT_TRUE(mem::Commit(page, 0x1000));
    warp::SetLevel(1);
    warp::SetMultiplayer(false);
    povcam::g_look_speed = 200;
    const uint32_t player = g.Alloc(0x400), cam = g.Alloc(0x400), table = g.Alloc(64);
    const uint32_t turn = g.Alloc(0x50), limits = g.Alloc(32);
    // The player pointer goes at 0x84A5F8 and at cam+0x3E0. 0x762E44 points at a 16-float table,
    // and turn's first word points at a limits record holding -60 and 60 at +0x18 and +0x1C.
    g.Write32(0x84A5F8, player);
    g.Write32(cam + 0x3E0, player);
    g.Write32(0x762E44, table);
    g.Write32(turn, limits);
    const float game_view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -200, -100, 1};
    std::memcpy(g.Host(table), game_view, sizeof game_view);
    const float low = -60.0f, high = 60.0f;
    std::memcpy(g.Host(limits + 0x18), &low, 4);
    std::memcpy(g.Host(limits + 0x1C), &high, 4);
    // Replaces the body at 0x46490. Each call first copies game_view back into the table, so every
    // frame starts from the same matrix whatever the previous frame wrote there. It then adds 4 to
    // esp.
    game_bodies::g_action[0x00046490] = [table, game_view](X86Context& c, uint8_t* base) {
        std::memcpy(base + table, game_view, sizeof game_view);
        c.esp += 4;
    };

    constexpr int kFrames = 2000;
    std::atomic<bool> done{false};
    // The trigger alternates between 255 and 0 on every pass until done is set. Every call to
    // povcam::Pad must leave it cleared, whichever value it came in with.
    std::thread poller([&done] {
        for (int i = 0; !done.load(); ++i) {
            input::Pad pad;
            pad.analog[input::kLeftTrigger] = i % 2 ? 255 : 0;
            povcam::Pad(0, pad);
            EXPECT_EQ(pad.analog[input::kLeftTrigger], 0);
        }
    });
    int viewed = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        g.context().esi = player;
        g.Call(sub_0003CE30, {}, guest_kit::Convention::kCdecl, "update");
        float saved[2];
        // EndTurn restores saved only when BeginTurn opened the turn. NotePitch gets pitches
        // cycling from -3 to 3; for example, frame 10 gives 10 % 7 - 3 = 0.
        const bool opened = povcam::BeginTurn(0x763260, turn, saved);
        povcam::NotePitch(0x763260, turn, float(frame % 7) - 3.0f);
        povcam::BoostTurn(0x763260, turn);
        if (opened) povcam::EndTurn(turn, saved);
        g.Call(sub_00046490, {cam}, guest_kit::Convention::kCdecl, "camera");
        if (povcam::Viewing()) ++viewed;
    }
    done = true;
    poller.join();
    // The camera body ran exactly once per frame, so the poller never kept a frame from reaching
    // it.
    EXPECT_EQ(game_bodies::g_calls[0x00046490], kFrames);
    warp::SetLevel(-1);
    // How many frames end up in the view depends on thread timing, so the count is not checked.
    static_cast<void>(viewed);
}

}  // namespace
