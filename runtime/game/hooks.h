// The game-specific changes as the converted game code sees them: overrides named sub_<address>
// that replace a converted game function (and reach its body as __imp__sub_<address>), and
// Varrow* hooks that the converted code calls at one fixed point inside a game function.
#pragma once

#include <cstdint>

#include "core/x86/context.h"

// ---- Menus ----
// Front-end pass: drops the 0xC9 rows of the two menu tables, relabels two texts.
void sub_00236030(X86Context& ctx, uint8_t* base);
// Menu functions: tell the input layer a game menu is on screen.
void sub_0020C200(X86Context& ctx, uint8_t* base);
void sub_002401F0(X86Context& ctx, uint8_t* base);
void sub_00240570(X86Context& ctx, uint8_t* base);
// Multiplayer menu builders: raise the menus' count word for the length of the call.
void sub_0020C3B0(X86Context& ctx, uint8_t* base);
void sub_0020C870(X86Context& ctx, uint8_t* base);
// The game's text lookup: traces keys, relabels a string table once.
void sub_003F9CB0(X86Context& ctx, uint8_t* base);

void VarrowMpMenuCursor(X86Context& ctx, uint8_t* base);
void VarrowOnlineItems(X86Context& ctx, uint8_t* base);
bool VarrowOnlineOptions(X86Context& ctx, uint8_t* base);
void VarrowPauseItems(X86Context& ctx, uint8_t* base);
bool VarrowPauseOptions(X86Context& ctx, uint8_t* base);

// ---- Gameplay ----
void VarrowHitDamage(X86Context& ctx, uint8_t* base);
// The game's hit function (victim in eax, attacker as first argument): traced.
void sub_002EDDD0(X86Context& ctx, uint8_t* base);

// ---- Movie player ----
// Frame step (held back while the player's wait test says wait), timing floor, advance.
void sub_FFFF0000(X86Context& ctx, uint8_t* base);
void sub_FFFF0001(X86Context& ctx, uint8_t* base);
void sub_FFFF0002(X86Context& ctx, uint8_t* base);

// ---- First-person camera ----
// The player update (player record in esi), the camera (camera record as first argument), the
// object draw, the attachment draw and the two model draws.
void sub_0003CE30(X86Context& ctx, uint8_t* base);
void sub_00046490(X86Context& ctx, uint8_t* base);
void sub_0007FAB0(X86Context& ctx, uint8_t* base);
void sub_000780E0(X86Context& ctx, uint8_t* base);
void sub_003F0270(X86Context& ctx, uint8_t* base);
void sub_003EE100(X86Context& ctx, uint8_t* base);

// The game's own bodies of the replaced functions.
void __imp__sub_00236030(X86Context& ctx, uint8_t* base);
void __imp__sub_0020C200(X86Context& ctx, uint8_t* base);
void __imp__sub_002401F0(X86Context& ctx, uint8_t* base);
void __imp__sub_00240570(X86Context& ctx, uint8_t* base);
void __imp__sub_0020C3B0(X86Context& ctx, uint8_t* base);
void __imp__sub_0020C870(X86Context& ctx, uint8_t* base);
void __imp__sub_003F9CB0(X86Context& ctx, uint8_t* base);
void __imp__sub_002EDDD0(X86Context& ctx, uint8_t* base);
void __imp__sub_FFFF0000(X86Context& ctx, uint8_t* base);
void __imp__sub_FFFF0001(X86Context& ctx, uint8_t* base);
void __imp__sub_FFFF0002(X86Context& ctx, uint8_t* base);
void __imp__sub_0003CE30(X86Context& ctx, uint8_t* base);
void __imp__sub_00046490(X86Context& ctx, uint8_t* base);
void __imp__sub_0007FAB0(X86Context& ctx, uint8_t* base);
void __imp__sub_000780E0(X86Context& ctx, uint8_t* base);
void __imp__sub_003F0270(X86Context& ctx, uint8_t* base);
void __imp__sub_003EE100(X86Context& ctx, uint8_t* base);
