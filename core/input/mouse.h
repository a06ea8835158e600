// The mouse in the game's menus.
#pragma once

namespace mouse {

// Tells the input layer that a game menu is running now; the game's menu code calls it every
// frame a menu runs.
void InMenu();
// Whether a game menu ran within the last 200 ms (the mouse pointer is on screen).
bool MenuShown();

}  // namespace mouse
