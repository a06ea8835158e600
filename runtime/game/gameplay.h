// Gameplay switches set from the settings.
#pragma once

namespace gameplay {

// "bat_10x_damage": the player character's hits deal ten times the damage in single player.
extern bool g_bat_10x_damage;

}  // namespace gameplay
