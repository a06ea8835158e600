// The vignette switch: the game's full-screen 320 x 240 overlay is dropped when the option is
// off or XBE_VIGNETTE begins with '0'; every other object, and every object while the vignette
// is on, goes to the game's own function. The environment is read once per process, so ctest
// runs this program under several values of XBE_VIGNETTE.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/kernel/guest.h"
#include "runtime/d3d/shading/vignette.h"
#include "tests/core/kit/guest_kit.h"

namespace {
int g_game_calls = 0;
}  // namespace

// The game's own function: draws the overlay (counted here) and returns cdecl with a result.
void __imp__sub_0015CAF0(X86Context& ctx, uint8_t*) {
    ++g_game_calls;
    ctx.eax = 0x600D;
    ctx.esp += 4;
}

namespace {

using guest_kit::Convention;
using guest_kit::Guest;

// What the environment said when the program started (a test below changes it).
const bool g_env_off = [] {
    const char* text = std::getenv("XBE_VIGNETTE");
    return text != nullptr && text[0] == '0';
}();
bool EnvironmentSaysOff() { return g_env_off; }

void PutFloat(Guest& guest, uint32_t at, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    guest.Write32(at, bits);
}

// The overlay record as the game fills it for its vignette: colour bytes 1-3 equal.
void WriteVignette(Guest& guest, uint32_t o) {
    for (uint32_t at = 0; at < 128; at += 4) guest.Write32(o + at, 0x11111111u * (at / 4 % 7));
    guest.Write32(o + 104, 2);
    guest.Write32(o + 108, uint32_t(-2));
    guest.Write32(o + 112, 254);
    PutFloat(guest, o + 44, 0.0f);
    PutFloat(guest, o + 48, 0.0f);
    PutFloat(guest, o + 52, 320.0f);
    PutFloat(guest, o + 56, 240.0f);
    guest.Write32(o + 76, 0x404040FFu);
}

// Calls the replacement with the object; true when the game's function drew it.
bool Drawn(Guest& guest, uint32_t o) {
    const int before = g_game_calls;
    guest.context().eax = 0xAAAA;
    const uint32_t eax = guest.Call(&sub_0015CAF0, {o}, Convention::kCdecl, "sub_0015CAF0");
    const bool drawn = g_game_calls != before;
    EXPECT_EQ(eax, drawn ? 0x600Du : 0xAAAAu);
    return drawn;
}

TEST(Vignette, TheEnvironmentIsReadOnce) {
    const bool off = EnvironmentSaysOff();
    EXPECT_EQ(vignette::EnvironmentOff(), off);
    setenv("XBE_VIGNETTE", off ? "1" : "0", 1);
    EXPECT_EQ(vignette::EnvironmentOff(), off);
}

TEST(Vignette, OnlyTheExactOverlayIsDropped) {
    Guest guest;
    const uint32_t o = guest.Alloc(128);
    const bool env_off = EnvironmentSaysOff();

    // The option on: dropped only when the environment says so.
    vignette::g_on = true;
    WriteVignette(guest, o);
    EXPECT_EQ(Drawn(guest, o), !env_off);

    vignette::g_on = false;
    EXPECT_FALSE(Drawn(guest, o));

    // Any one field changed: the game draws it.
    struct Change {
        const char* name;
        std::function<void(Guest&, uint32_t)> apply;
    };
    const Change changes[] = {
        {"+104", [](Guest& g, uint32_t r) { g.Write32(r + 104, 3); }},
        {"+108", [](Guest& g, uint32_t r) { g.Write32(r + 108, uint32_t(-1)); }},
        {"+112", [](Guest& g, uint32_t r) { g.Write32(r + 112, 255); }},
        {"+44", [](Guest& g, uint32_t r) { PutFloat(g, r + 44, 1.0f); }},
        {"+48", [](Guest& g, uint32_t r) { PutFloat(g, r + 48, -0.5f); }},
        {"+52", [](Guest& g, uint32_t r) { PutFloat(g, r + 52, 640.0f); }},
        {"+56", [](Guest& g, uint32_t r) { PutFloat(g, r + 56, 480.0f); }},
        {"colour byte 1", [](Guest& g, uint32_t r) { g.Write32(r + 76, 0x404041FFu); }},
        {"colour byte 2", [](Guest& g, uint32_t r) { g.Write32(r + 76, 0x403F40FFu); }},
        {"colour byte 3", [](Guest& g, uint32_t r) { g.Write32(r + 76, 0x414040FFu); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        WriteVignette(guest, o);
        change.apply(guest, o);
        EXPECT_TRUE(Drawn(guest, o));
    }
    // Colour byte 0 is not compared; -0.0 equals 0.
    WriteVignette(guest, o);
    guest.Write32(o + 76, 0x40404000u);
    PutFloat(guest, o + 44, -0.0f);
    EXPECT_FALSE(Drawn(guest, o));

    // No object, or one outside committed memory: the game's function decides.
    EXPECT_TRUE(Drawn(guest, 0));
    EXPECT_TRUE(Drawn(guest, 0xFFFFFFF0u));
    vignette::g_on = true;
}

}  // namespace
