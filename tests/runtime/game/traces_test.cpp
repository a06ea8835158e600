// The traces switched on by XBE_TRACE_STRINGS and XBE_TRACE_HITS (both set, empty, by the test's
// environment): each distinct key once, and the hit lines with the energies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/features/warp.h"
#include "core/mem/mem.h"
#include "runtime/game/gameplay.h"
#include "runtime/game/hooks.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"

namespace {

using guest_kit::Guest;

// Counts non-overlapping matches by restarting the search just past each one, so Count("aaaa",
// "aa") is 2.
int Count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
}

// Writes each byte as one 16-bit unit without sign extension, so "\xE9t\xE9" becomes 00E9 0074
// 00E9. The trace prints it as "?t?". The size leaves room for a two-byte terminator.
uint32_t Key(Guest& g, const std::string& text) {
    const uint32_t address = g.Alloc(uint32_t(2 * text.size() + 2));
    for (size_t i = 0; i < text.size(); ++i) g.Write16(uint32_t(address + 2 * i), uint8_t(text[i]));
    return address;
}

TEST(Traces, EachKeyOnceAndEveryHitWithItsEnergies) {
    Guest g;
    ASSERT_TRUE(mem::Commit(0x84A000, 0x1000));
    const uint32_t player = g.Alloc(0x400), victim = g.Alloc(0x400);
    g.Write32(0x84A5F8, player);
    g.Write32(victim + 0x68, 0x2A);
    g.Write16(victim + 0x3AE, 100);
    // With eax pointing at a victim, this subtracts 70 from the byte at +0x3AE, so energy 100
    // becomes 30. With eax zero it touches nothing.
    game_bodies::g_action[0x002EDDD0] = [](X86Context& c, uint8_t* base) {
        if (c.eax != 0) base[c.eax + 0x3AE] -= 70;
        c.esp += 4;
    };

    testing::internal::CaptureStderr();
    // MENU_TITLE is passed twice, but the checks below expect its line only once.
    for (const char* key : {"MENU_TITLE", "MENU_ITEM_POSITION_X", "MENU_TITLE", "\xE9t\xE9"})
        g.Call(sub_003F9CB0, {0, Key(g, key)}, guest_kit::Convention::kCdecl, key);
    gameplay::g_bat_10x_damage = true;
    warp::SetMultiplayer(false);
    // Reserves 0x60 bytes of guest stack for VarrowHitDamage to read: the player at +0x4C, 7 at
    // +0x28, and the victim in esi. With the tenfold flag set, the line reads "7 damage, 10x 70".
    g.context().esp -= 0x60;
    g.Write32(g.context().esp + 0x4C, player);
    g.Write32(g.context().esp + 0x28, 7);
    g.context().esi = victim;
    VarrowHitDamage(g.context(), g.base());
    // Victims whose fields are not in committed memory (one wraps past the top): type 0, energy -1.
    for (uint32_t unread : {0xA0000000u, 0xFFFFFFF0u}) {
        // Puts 7 back before each call so that each line again reads "7 damage, 10x 70", whatever
        // the previous call left there.
        g.Write32(g.context().esp + 0x28, 7);
        g.context().esi = unread;
        VarrowHitDamage(g.context(), g.base());
    }
    g.context().esp += 0x60;
    g.context().eax = victim;
    g.Call(sub_002EDDD0, {player}, guest_kit::Convention::kCdecl, "hit");
    g.context().eax = 0;
    // With no victim in eax, the hit line reports victim 00000000, type 0 and energy -999 on both
    // sides.
    g.Call(sub_002EDDD0, {player}, guest_kit::Convention::kCdecl, "hit on nothing");
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Count(log, "strings: key MENU_TITLE\n"), 1) << log;
    EXPECT_EQ(Count(log, "strings: key MENU_ITEM_POSITION_X\n"), 1) << log;
    EXPECT_EQ(Count(log, "strings: key ?t?\n"), 1) << log;
    char line[200];
    std::snprintf(line, sizeof line, "gameplay: Varrow's hit on %08X (type 2A, energy 100): 7 damage, 10x 70\n",
                  victim);
    EXPECT_EQ(Count(log, line), 1) << log;
    EXPECT_EQ(Count(log, "gameplay: Varrow's hit on A0000000 (type 0, energy -1): 7 damage, 10x 70\n"), 1) << log;
    EXPECT_EQ(Count(log, "gameplay: Varrow's hit on FFFFFFF0 (type 0, energy -1): 7 damage, 10x 70\n"), 1) << log;
    std::snprintf(line, sizeof line,
                  "hit: from CAFE0000 attacker %08X (Varrow %08X) victim %08X type 2A: energy 100 -> 30\n",
                  player, player, victim);
    EXPECT_EQ(Count(log, line), 1) << log;
    std::snprintf(line, sizeof line,
                  "hit: from CAFE0000 attacker %08X (Varrow %08X) victim 00000000 type 0: energy -999 -> -999\n",
                  player, player);
    EXPECT_EQ(Count(log, line), 1) << log;
}

}  // namespace
