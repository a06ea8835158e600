// The damage option and the movie player's pacing over guest frames laid out as the game's.
#include <gtest/gtest.h>

#include <vector>

#include "core/features/warp.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/game/gameplay.h"
#include "runtime/game/hooks.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"

namespace {

using guest_kit::Guest;

// Guest address of the word that holds the player object; the tests write the player's record
// there, and zero stands for no player.
constexpr uint32_t kPlayer = 0x84A5F8;

class Gameplay : public ::testing::Test {
protected:
    // One Guest serves the whole suite, so memory allocated by one test stays for the next; each
    // fixture's g_ refers to it.
    static void SetUpTestSuite() { guest_ = new Guest; }
    static void TearDownTestSuite() {
        delete guest_;
        guest_ = nullptr;
    }
    void SetUp() override {
        // Every test starts with the page holding kPlayer committed, no counted calls or actions,
        // single player and the tenfold option on.
        ASSERT_TRUE(mem::Commit(0x84A000, 0x1000));
        game_bodies::Reset();
        warp::SetMultiplayer(false);
        gameplay::g_bat_10x_damage = true;
    }
    static inline Guest* guest_ = nullptr;
    Guest& g_ = *guest_;
};

TEST_F(Gameplay, HitDamageTenfoldForThePlayerInSinglePlayer) {
    const uint32_t player = g_.Alloc(0x400), other = g_.Alloc(0x400);
    g_.Write32(kPlayer, player);
    struct Case {
        const char* name;
        bool option, multiplayer;
        uint32_t attacker, victim;
        int32_t damage, applied;
    };
    const Case cases[] = {
        {"player hits for 7", true, false, player, other, 7, 70},
        {"capped", true, false, player, other, 5000, 30000},
        {"largest hit reaches the cap", true, false, player, other, 0x7FFFFFFF, 30000},
        {"zero", true, false, player, other, 0, 0},
        {"negative", true, false, player, other, -3, -3},
        {"another character on the player", true, false, other, player, 7, 7},
        {"the player on itself", true, false, player, player, 7, 7},
        {"multiplayer", true, true, player, other, 7, 7},
        {"option off", false, false, player, other, 7, 7},
    };
    // Reserve 0x60 bytes of guest stack so the frame slots the hook reads, the attacker at +0x4C
    // and the damage at +0x28, lie in committed stack; esp is put back at the end.
    g_.context().esp -= 0x60;
    const uint32_t esp = g_.context().esp;
    // Tenfold applies only with the option on, in single player, when the attacker at +0x4C is the
    // player and the victim in esi is another object: 5000 would give 50000 and is held at 30000,
    // 0x7FFFFFFF also ends at 30000 instead of wrapping, and zero and negative hits pass
    // unchanged.
    for (const Case& k : cases) {
        gameplay::g_bat_10x_damage = k.option;
        warp::SetMultiplayer(k.multiplayer);
        g_.Write32(esp + 0x4C, k.attacker);
        g_.Write32(esp + 0x28, uint32_t(k.damage));
        g_.context().esi = k.victim;
        VarrowHitDamage(g_.context(), g_.base());
        EXPECT_EQ(int32_t(g_.Read32(esp + 0x28)), k.applied) << k.name;
        EXPECT_EQ(g_.context().esp, esp) << k.name;
    }
    // With no player object the attacker slot is set to zero as well, so a zero attacker that
    // equals the empty player word must still leave the damage at 7.
    g_.Write32(kPlayer, 0);
    g_.Write32(esp + 0x4C, 0);
    g_.Write32(esp + 0x28, 7);
    VarrowHitDamage(g_.context(), g_.base());
    EXPECT_EQ(g_.Read32(esp + 0x28), 7u) << "no player object";
    g_.context().esp = esp + 0x60;
}

TEST_F(Gameplay, HitFunctionRunsTheGameOnce) {
    const uint32_t victim = g_.Alloc(0x400);
    g_.Write16(victim + 0x3AE, 100);
    game_bodies::g_action[0x002EDDD0] = [](X86Context& c, uint8_t* base) {
        base[c.eax + 0x3AE] -= 7;
        c.esp += 4;
    };
    g_.context().eax = victim;
    g_.Call(sub_002EDDD0, {0x1111}, guest_kit::Convention::kCdecl, "hit");
    EXPECT_EQ(g_.Read16(victim + 0x3AE), 93);
    EXPECT_EQ(game_bodies::g_calls[0x002EDDD0], 1);
}

class Movie : public Gameplay {
protected:
    // The player's wait test at 0xFFFF0003 answers from a script, one answer per call.
    void SetUp() override {
        Gameplay::SetUp();
        // The wait test reads its second stack argument as the player record, answers 0 once the
        // script is empty, and returns as stdcall popping one argument.
        guest_kit::HostAt(0xFFFF0003, [](X86Context& c, uint8_t* base) {
            const uint32_t m = kernel::Args(c, base)[1];
            EXPECT_NE(m, 0u);
            const uint32_t answer = answers_.empty() ? 0 : answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            kernel::ReturnStdcall(c, answer, 1);
        });
    }
    static inline std::vector<uint32_t> answers_;
};

TEST_F(Movie, FrameStepHeldBackWhileTheWaitTestSaysWait) {
    const uint32_t m = g_.Alloc(0x200);
    game_bodies::g_action[0xFFFF0000] = [](X86Context& c, uint8_t*) { kernel::ReturnStdcall(c, 1, 1); };
    game_bodies::g_action[0xFFFF0002] = [](X86Context& c, uint8_t*) { kernel::ReturnStdcall(c, 1, 1); };
    // wait, go, wait, wait, go
    answers_ = {1, 0, 1, 1, 0};
    const struct {
        uint32_t eax;
        int steps, advances;
    } expected[] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}, {1, 2, 2}};
    for (const auto& e : expected) {
        EXPECT_EQ(g_.Call(sub_FFFF0000, {m}, guest_kit::Convention::kStdcall, "step"), e.eax);
        g_.Call(sub_FFFF0002, {m}, guest_kit::Convention::kStdcall, "advance");
        EXPECT_EQ(game_bodies::g_calls[0xFFFF0000], e.steps);
        EXPECT_EQ(game_bodies::g_calls[0xFFFF0002], e.advances);
    }
    EXPECT_TRUE(answers_.empty());

    // Record 0: the game's bodies only, the wait test is not asked.
    answers_ = {1};
    // With a null record neither replacement asks the wait test, so the one scripted answer stays
    // and each game body is called a third time.
    g_.Call(sub_FFFF0000, {0}, guest_kit::Convention::kStdcall, "step 0");
    g_.Call(sub_FFFF0002, {0}, guest_kit::Convention::kStdcall, "advance 0");
    EXPECT_EQ(answers_.size(), 1u);
    EXPECT_EQ(game_bodies::g_calls[0xFFFF0000], 3);
    EXPECT_EQ(game_bodies::g_calls[0xFFFF0002], 3);
}

TEST_F(Movie, TimingWordRaisedToItsFloor) {
    const uint32_t m = g_.Alloc(0x200);
    game_bodies::g_action[0xFFFF0001] = [](X86Context& c, uint8_t*) { kernel::ReturnStdcall(c, 0, 1); };
    const struct {
        uint32_t rate, before, after;
    } cases[] = {{0x80000000, 100, 500}, {0x80000000, 600, 600}, {0xFFFFFFFF, 0, 999}, {0, 5, 5}};
    for (const auto& k : cases) {
        g_.Write32(m + 0x134, k.rate);
        g_.Write32(m + 0x13C, k.before);
        g_.Call(sub_FFFF0001, {m}, guest_kit::Convention::kStdcall, "timing");
        EXPECT_EQ(g_.Read32(m + 0x13C), k.after) << k.rate << " " << k.before;
    }
    g_.Call(sub_FFFF0001, {0}, guest_kit::Convention::kStdcall, "timing 0");
    // Four cases plus the null record: the game's timing body runs on every call.
    EXPECT_EQ(game_bodies::g_calls[0xFFFF0001], 5);
}

// A player record the game hands over outside guest memory: neither word is read or written
// (the floor of a record that ends past its page would be), and the game's body still runs.
TEST_F(Movie, TimingOfARecordOutsideGuestMemoryIsLeftToTheGame) {
    ASSERT_TRUE(mem::IsCommitted(0x84AFFC, 4));
    ASSERT_FALSE(mem::IsCommitted(0x84B000));
    ASSERT_FALSE(mem::IsCommitted(0x84C000));
    game_bodies::g_action[0xFFFF0001] = [](X86Context& c, uint8_t*) { kernel::ReturnStdcall(c, 0, 1); };
    g_.Write32(0x84AFFC, 0xFFFFFFFF);  // the rate of the record whose floor is past the page
    // An unmapped page, a record whose rate at 0x84AFFC is committed but whose word at +0x13C
    // falls past the page, and two records whose offsets wrap past 32 bits.
    const uint32_t records[] = {0x84C000, 0x84B000 - 0x138, 0xFFFFFF00, 0xFFFFFFFC};
    for (uint32_t m : records)
        g_.Call(sub_FFFF0001, {m}, guest_kit::Convention::kStdcall, "timing outside");
    // The committed rate word keeps its value, so the record was left untouched.
    EXPECT_EQ(g_.Read32(0x84AFFC), 0xFFFFFFFFu);
    EXPECT_EQ(game_bodies::g_calls[0xFFFF0001], int(std::size(records)));
}

}  // namespace
