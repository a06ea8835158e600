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

// ---- Mouse in the menus ----
// List items: item edi / 920 begins, a glyph's corners in xmm6/xmm4 and xmm7/xmm5, item ends.
void VarrowListItem(X86Context& ctx, uint8_t* base);
void VarrowListGlyph(X86Context& ctx, uint8_t* base);
void VarrowListItemDrawn(X86Context& ctx, uint8_t* base);
// One quad of the 3-D panel (vertices at esp + 0x44 + 0x30 k), inside sub_0020C870.
void VarrowPanelQuad(X86Context& ctx, uint8_t* base);
// A screen sprite (count, vertices, stride as arguments) is about to be drawn.
void VarrowSpriteDraw(X86Context& ctx, uint8_t* base);
// The game's text drawing: marks the words "Yes" and "No".
void sub_003D3D00(X86Context& ctx, uint8_t* base);
// One glyph quad of the text being drawn (at 0x807230).
void VarrowTextQuad(X86Context& ctx, uint8_t* base);
// The quit prompt's answer: a recent click on Yes (1) or No (0) goes into eax.
void VarrowQuitChoice(X86Context& ctx, uint8_t* base);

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
void __imp__sub_003D3D00(X86Context& ctx, uint8_t* base);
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
