// Where the game is: the level being played and whether a multiplayer mode is active.
#pragma once

namespace warp {

// The level number being played; below 0 when none (menus, loading).
int CurrentLevel();
// True while a multiplayer game mode is active.
bool Multiplayer();

// The game's level code reports its state here.
void SetLevel(int level);
void SetMultiplayer(bool on);

}  // namespace warp
