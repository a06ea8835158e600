// The game's scenes: the sample's stand-in for the game's own menus, hits and movie player at
// the points where the runtime changes them. The functions sit at the game build's addresses
// and work on the game's data there (title/tools/sample_program.py lays it out in default.xbe);
// they exist in converted form only, so the image holds no code bytes for them, and the return
// addresses they push are those of their call sites at their own guest addresses.
//
// The main thread plays the scenes once in single player and once in multiplayer; each prints
// what it sees through DbgPrint ("game: ..."), so a run shows what the runtime's overrides and
// hooks changed: the front end's menu tables and texts, the text lookups, the multiplayer menus'
// count word, the pause menu's items, the damage of Varrow's hit and the movie's frame steps.
#include <cstddef>

#include "core/dispatch/dispatch.h"
#include "core/features/warp.h"
#include "runtime/game/hooks.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/guest_print.h"
#include "title/sample_layout.h"

using sample::CallThrough;
using sample::Pop;
using sample::Print;
using sample::Push;
using sample::Read16;
using sample::Read32;
using sample::Read8;
using sample::Write16;
using sample::Write32;
using sample::Write8;

void sub_00020100(X86Context& ctx, uint8_t* base);
void sub_00020200(X86Context& ctx, uint8_t* base);
void sub_00020300(X86Context& ctx, uint8_t* base);
void sub_00020400(X86Context& ctx, uint8_t* base);
void sub_00020500(X86Context& ctx, uint8_t* base);
void sub_FFFF0003(X86Context& ctx, uint8_t* base);
// Starts the play level's thread when the sample is to play it (sample_level.cpp).
void SampleStartLevel(X86Context& ctx, uint8_t* base);
// The menu show's thread and its panel (sample_menu.cpp).
void SampleStartMenu(X86Context& ctx, uint8_t* base);
bool SampleMenuPanel(X86Context& ctx, uint8_t* base);
void SamplePictureStart(X86Context& ctx, uint8_t* base);  // the default picture (sample_picture.cpp)
void SampleStartPrograms(X86Context& ctx, uint8_t* base);  // sample_programs.cpp
void SampleStartMoving(X86Context& ctx, uint8_t* base);  // the moving quads (sample_moving.cpp)
void SampleStartServices(X86Context& ctx, uint8_t* base);  // sample_services.cpp
void sub_00021000(X86Context& ctx, uint8_t* base);  // starts the sound thread (sample_sound.cpp)
void sub_00011200(X86Context& ctx, uint8_t* base);  // StartThread (title/sample_code.cpp)

static_assert(sample::kScenes == 0x00020000 && sample::kSceneFrontEnd == 0x00020100 &&
              sample::kSceneMpMenus == 0x00020200 && sample::kScenePause == 0x00020300 &&
              sample::kSceneHit == 0x00020400 && sample::kSceneMovie == 0x00020500,
              "sample_program.py moved a scene: rename it here");

namespace {

// Two UTF-16 texts are the same (64 code units at most are compared).
bool SameText(const uint8_t* base, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 64; ++i, a += 2, b += 2) {
        const uint16_t unit = Read16(base, a);
        if (unit != Read16(base, b)) return false;
        if (unit == 0) return true;
    }
    return true;
}

constexpr uint32_t kPauseKeys[] = {sample::kGameKeyPmResume, sample::kGameKeyPmControls,
                                   sample::kPauseLiveText,   sample::kPauseOptionsText,
                                   sample::kGameKeyPmRestart, sample::kGameKeyPmQuit};
constexpr uint8_t kPauseFlags[] = {1, 1, 1, 1, 0, 1};
constexpr uint32_t kFrontEndKeys[] = {sample::kGameKeyFeTitlePositionX, sample::kGameKeyFeOnline,
                                      sample::kGameKeyFeArcade, sample::kGameKeyFePartners};

}  // namespace

// ---- The game's functions ----

// The front end's menu setup (cdecl): shows the first rows of its two menu tables and the two
// texts of its record.
GUEST_FUNCTION(00236030) {
    for (uint32_t table : {sample::kMenuTableKept, sample::kMenuTableLed})
        Print(ctx, base, 0x00236058, sample::kGameTextMenuTable, table, Read32(base, table),
              Read32(base, table + 12), Read32(base, table + 24), Read32(base, table + 36));
    const uint32_t record = Read32(base, sample::kFrontEndTexts);
    if (record != 0)
        Print(ctx, base, 0x00236081, sample::kGameTextFrontEndTexts, Read32(base, record + 0x320),
              Read32(base, record + 0x460));
    ctx.esp += 4;  // ret
}

// Three menu functions of the front end (cdecl); the second one is the online menu, with the
// hook points of its items and of its options.
GUEST_FUNCTION(0020C200) {
    Print(ctx, base, 0x0020C20F, sample::kGameTextMenuRuns, 0x0020C200);
    ctx.esp += 4;  // ret
}

GUEST_FUNCTION(002401F0) {
    Print(ctx, base, 0x002401FF, sample::kGameTextMenuRuns, 0x002401F0);
    VarrowOnlineItems(ctx, base);
    const bool taken = VarrowOnlineOptions(ctx, base);
    Print(ctx, base, 0x00240224, sample::kGameTextOnlineOptions, taken ? 1 : 0);
    ctx.esp += 4;  // ret
}

GUEST_FUNCTION(00240570) {
    Print(ctx, base, 0x0024057F, sample::kGameTextMenuRuns, 0x00240570);
    ctx.esp += 4;  // ret
}

// A multiplayer menu built with the count of its second argument (cdecl: menu, count); its
// cursor's hook point.
GUEST_FUNCTION(0020C3B0) {
    Print(ctx, base, 0x0020C3C8, sample::kGameTextMpMenu, 0x0020C3B0, Read32(base, ctx.esp + 8),
          Read32(base, sample::kCountWord));
    VarrowMpMenuCursor(ctx, base);
    Print(ctx, base, 0x0020C3E0, sample::kGameTextCursor, Read8(base, sample::kMpCursor));
    ctx.esp += 4;  // ret
}

// A multiplayer menu built from the current menu's items (cdecl).
GUEST_FUNCTION(0020C870) {
    if (SampleMenuPanel(ctx, base)) return void(ctx.esp += 4);  // ret
    Print(ctx, base, 0x0020C88A, sample::kGameTextMpMenu, 0x0020C870,
          Read32(base, sample::kItemCount), Read32(base, sample::kCountWord));
    ctx.esp += 4;  // ret
}

// The text lookup (stdcall: string table, key): the address of the key's text, 0 when the
// table has no such key. Entries give the key and the text as UTF-16 offsets into the block.
GUEST_FUNCTION(003F9CB0) {
    const uint32_t table = Read32(base, ctx.esp + 4);
    const uint32_t key = Read32(base, ctx.esp + 8);
    const uint32_t count = Read32(base, Read32(base, table) + 4);
    const uint32_t entries = Read32(base, table + 4);
    const uint32_t block = Read32(base, table + 8);
    ctx.eax = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = entries + 6 * i;
        if (SameText(base, block + 2 * Read16(base, entry), key)) {
            ctx.eax = block + 2 * Read32(base, entry + 2);
            break;
        }
    }
    ctx.esp += 4 + 8;  // ret 8
}

// The hit (victim in eax; stdcall: attacker, damage): lowers the victim's energy, not below 0.
GUEST_FUNCTION(002EDDD0) {
    const uint32_t energy_at = ctx.eax + sample::kObjectEnergy;
    const int32_t energy = kernel::GetSigned16(base, energy_at);
    const int32_t damage = int32_t(Read32(base, ctx.esp + 8));
    const int32_t left = energy > damage ? energy - damage : 0;
    kernel::PutSigned16(base, energy_at, int16_t(left));
    ctx.esp += 4 + 8;  // ret 8
}

// The movie player (each stdcall: movie). The frame step counts the steps and gives 1.
GUEST_FUNCTION(FFFF0000) {
    const uint32_t movie = Read32(base, ctx.esp + 4);
    Write32(base, movie + sample::kMovieSteps, Read32(base, movie + sample::kMovieSteps) + 1);
    ctx.eax = 1;
    ctx.esp += 4 + 4;  // ret 4
}

// The frame timing: the game's own keeps what the movie holds.
GUEST_FUNCTION(FFFF0001) {
    static_cast<void>(base);
    ctx.esp += 4 + 4;  // ret 4
}

// The advance counts the advances.
GUEST_FUNCTION(FFFF0002) {
    const uint32_t movie = Read32(base, ctx.esp + 4);
    Write32(base, movie + sample::kMovieAdvances,
            Read32(base, movie + sample::kMovieAdvances) + 1);
    ctx.esp += 4 + 4;  // ret 4
}

// The wait test: its answers follow the movie's pattern, bit k for the k-th question
// (1: wait, 0: go).
GUEST_FUNCTION(FFFF0003) {
    const uint32_t movie = Read32(base, ctx.esp + 4);
    const uint32_t asked = Read32(base, movie + sample::kMovieAsked);
    Write32(base, movie + sample::kMovieAsked, asked + 1);
    ctx.eax = asked < 32 ? (Read32(base, movie + sample::kMoviePattern) >> asked) & 1 : 0;
    ctx.esp += 4 + 4;  // ret 4
}

// ---- The scenes ----

// Starts the system link round's thread and the sound thread, then plays the scenes in single
// player and in multiplayer (the game mode and its flag byte set); then the play level's
// thread, when the sample is to play it.
GUEST_FUNCTION(00020000) {
    // The system link round runs beside the scenes, on a thread of its own (sample_link.cpp).
    Push(ctx, base, sample::kLinkThread);
    Push(ctx, base, 0x00020010);
    sub_00011200(ctx, base);
    Push(ctx, base, 0x00020005);
    sub_00021000(ctx, base);
    const GuestFunction scenes[] = {&sub_00020100, &sub_00020200, &sub_00020300, &sub_00020400,
                                    &sub_00020500};
    for (int round = 0; round < 2; ++round) {
        const bool multiplayer = round == 1;
        warp::SetMultiplayer(multiplayer);
        Write8(base, sample::kMpFlag, multiplayer ? 1 : 0);
        Print(ctx, base, 0x00020020,
              multiplayer ? sample::kGameTextMultiplayer : sample::kGameTextSinglePlayer);
        for (GuestFunction scene : scenes) {
            Push(ctx, base, 0x00020040);
            scene(ctx, base);
        }
    }
    warp::SetMultiplayer(false);
    Write8(base, sample::kMpFlag, 0);
    SampleStartLevel(ctx, base);
    SampleStartMenu(ctx, base);
    SamplePictureStart(ctx, base);
    SampleStartPrograms(ctx, base);
    SampleStartMoving(ctx, base);
    SampleStartServices(ctx, base);
    ctx.esp += 4;  // ret
}

// The front end: its menu setup, its menu functions and the lookups of its texts, the first
// of them a position key.
GUEST_FUNCTION(00020100) {
    Push(ctx, base, 0x00020105);
    sub_00236030(ctx, base);
    Push(ctx, base, 0x0002010A);
    sub_0020C200(ctx, base);
    Push(ctx, base, 0x0002010F);
    sub_002401F0(ctx, base);
    Push(ctx, base, 0x00020114);
    sub_00240570(ctx, base);
    for (uint32_t key : kFrontEndKeys) {
        Push(ctx, base, key);
        Push(ctx, base, sample::kGameStringTable);
        Push(ctx, base, 0x00020123);
        sub_003F9CB0(ctx, base);
        Print(ctx, base, 0x00020130, sample::kGameTextLookup, key, ctx.eax);
    }
    ctx.esp += 4;  // ret
}

// The multiplayer menus: built with the count word as the game leaves it, which is shown
// again after each call.
GUEST_FUNCTION(00020200) {
    Write32(base, sample::kCountWord, sample::kMpMenuCount);
    Write32(base, sample::kItemCount, sample::kItems);
    Write8(base, sample::kMpCursor, sample::kMpCursorStart);
    Push(ctx, base, sample::kMpMenuItems);
    Push(ctx, base, 0);
    Push(ctx, base, 0x00020229);
    sub_0020C3B0(ctx, base);
    ctx.esp += 8;
    Print(ctx, base, 0x00020240, sample::kGameTextCountAfter, Read32(base, sample::kCountWord));
    Push(ctx, base, 0x00020248);
    sub_0020C870(ctx, base);
    Print(ctx, base, 0x00020260, sample::kGameTextCountAfter, Read32(base, sample::kCountWord));
    ctx.esp += 4;  // ret
}

// The pause menu: the builder's frame (item count in ebp, flag bytes at esp+0x28+i, saved
// indexes at esp+0x1C, esp+0x20 and in ebx) around its items' hook point, then the chosen
// item's hook point with the item in eax.
GUEST_FUNCTION(00020300) {
    Push(ctx, base, ctx.ebx);
    Push(ctx, base, ctx.ebp);
    ctx.esp -= 0x30;
    constexpr uint32_t kCount = sizeof(kPauseKeys) / sizeof(kPauseKeys[0]);
    for (uint32_t i = 0; i < kCount; ++i) {
        Write32(base, sample::kPauseItems + 4 * i, kPauseKeys[i]);
        Write8(base, ctx.esp + 0x28 + i, kPauseFlags[i]);
    }
    Write32(base, ctx.esp + 0x1C, 4);
    Write32(base, ctx.esp + 0x20, 2);
    ctx.ebx = kCount;
    ctx.ebp = kCount;
    VarrowPauseItems(ctx, base);
    for (uint32_t i = 0; i < ctx.ebp && i < kCount; ++i) {
        const uint32_t key = Read32(base, sample::kPauseItems + 4 * i);
        const uint8_t flag = Read8(base, ctx.esp + 0x28 + i);
        Push(ctx, base, key);
        Push(ctx, base, sample::kGameStringTable);
        Push(ctx, base, 0x00020350);
        sub_003F9CB0(ctx, base);
        Print(ctx, base, 0x00020360, sample::kGameTextPauseItem, i, key, ctx.eax, flag);
    }
    Print(ctx, base, 0x00020370, sample::kGameTextPauseList, ctx.ebp, Read32(base, ctx.esp + 0x1C),
          Read32(base, ctx.esp + 0x20), ctx.ebx);
    ctx.esp += 0x30;
    ctx.ebp = Pop(ctx, base);
    ctx.ebx = Pop(ctx, base);

    ctx.eax = sample::kPauseChosen;
    if (VarrowPauseOptions(ctx, base))
        Print(ctx, base, 0x000203A0, sample::kGameTextPauseTaken, sample::kPauseChosen);
    else
        Print(ctx, base, 0x000203B0, sample::kGameTextPauseOwn, sample::kPauseChosen,
              Read32(base, sample::kPauseItems + 4 * sample::kPauseChosen));
    ctx.esp += 4;  // ret
}

// Varrow hits an enemy: the hit's frame (damage at esp+0x28, attacker at esp+0x4C, victim in
// esi) around the damage hook point, then the hit function.
GUEST_FUNCTION(00020400) {
    Push(ctx, base, ctx.esi);
    ctx.esp -= 0x50;
    ctx.esi = sample::kGameVictimObject;
    Write32(base, ctx.esp + 0x28, sample::kHitDamage);
    Write32(base, ctx.esp + 0x4C, Read32(base, sample::kPlayer));
    VarrowHitDamage(ctx, base);
    const uint32_t energy_at = ctx.esi + sample::kObjectEnergy;
    const int32_t before = kernel::GetSigned16(base, energy_at);
    const uint32_t damage = Read32(base, ctx.esp + 0x28);
    ctx.eax = ctx.esi;
    Push(ctx, base, damage);
    Push(ctx, base, Read32(base, ctx.esp + 0x4C + 4));
    Push(ctx, base, 0x00020440);
    sub_002EDDD0(ctx, base);
    Print(ctx, base, 0x00020460, sample::kGameTextHit, sample::kHitDamage, damage, before,
          kernel::GetSigned16(base, energy_at));
    ctx.esp += 0x50;
    ctx.esi = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// A movie of five frames: each frame sets its timing, steps and advances; the movie's counts
// after each frame, and at the end how often the wait test was asked and the timing floor.
GUEST_FUNCTION(00020500) {
    Push(ctx, base, ctx.esi);
    Push(ctx, base, ctx.edi);
    Push(ctx, base, ctx.ebx);
    ctx.esi = sample::kGameMovieRecord;
    Write32(base, ctx.esi + sample::kMovieAsked, 0);
    Write32(base, ctx.esi + sample::kMovieSteps, 0);
    Write32(base, ctx.esi + sample::kMovieAdvances, 0);
    Write32(base, ctx.esi + sample::kMovieFloor, sample::kMovieStartFloor);
    for (ctx.edi = 0; ctx.edi < sample::kMovieFrames; ++ctx.edi) {
        Push(ctx, base, ctx.esi);
        Push(ctx, base, 0x00020530);
        sub_FFFF0001(ctx, base);
        Push(ctx, base, ctx.esi);
        Push(ctx, base, 0x00020538);
        sub_FFFF0000(ctx, base);
        ctx.ebx = ctx.eax;
        Push(ctx, base, ctx.esi);
        Push(ctx, base, 0x00020540);
        sub_FFFF0002(ctx, base);
        Print(ctx, base, 0x00020560, sample::kGameTextMovieFrame, ctx.edi, ctx.ebx,
              Read32(base, ctx.esi + sample::kMovieSteps),
              Read32(base, ctx.esi + sample::kMovieAdvances));
    }
    Print(ctx, base, 0x00020580, sample::kGameTextMovieEnd,
          Read32(base, ctx.esi + sample::kMovieAsked), Read32(base, ctx.esi + sample::kMovieFloor));
    ctx.ebx = Pop(ctx, base);
    ctx.edi = Pop(ctx, base);
    ctx.esi = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

namespace {

const dispatch::Entry kGameFunctions[] = {
    {0x00236030, &sub_00236030}, {0x0020C200, &sub_0020C200}, {0x002401F0, &sub_002401F0},
    {0x00240570, &sub_00240570}, {0x0020C3B0, &sub_0020C3B0}, {0x0020C870, &sub_0020C870},
    {0x003F9CB0, &sub_003F9CB0}, {0x002EDDD0, &sub_002EDDD0}, {0xFFFF0000, &sub_FFFF0000},
    {0xFFFF0001, &sub_FFFF0001}, {0xFFFF0002, &sub_FFFF0002}, {0xFFFF0003, &sub_FFFF0003},
    {0x00020000, &sub_00020000}, {0x00020100, &sub_00020100}, {0x00020200, &sub_00020200},
    {0x00020300, &sub_00020300}, {0x00020400, &sub_00020400}, {0x00020500, &sub_00020500},
};

const bool g_registered =
    (dispatch::RegisterTable(kGameFunctions, sizeof(kGameFunctions) / sizeof(kGameFunctions[0])),
     true);

}  // namespace
