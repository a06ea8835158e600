// Switches of the game's scenery features that the option table sets: water, floor
// reflections, rope physics, level of detail of characters and grass, grass wind and fade,
// and fur on distant characters.
#pragma once

namespace water {
extern bool g_dynamic;  // "dynamic_water"
// Applies the switch; called once by the title's init hook.
void Init();
}  // namespace water

namespace reflection {
extern bool g_floor_depth;  // "floor_depth"
// Applies the switch; called once by the title's init hook.
void Init();
}  // namespace reflection

namespace rope {
extern bool g_physics;  // "rope_physics"
}  // namespace rope

namespace characters {
extern bool g_max_lod;  // "character_max_lod"
}  // namespace characters

namespace grass {
extern bool g_wind;     // "grass_wind"
extern bool g_max_lod;  // "grass_max_lod"
extern bool g_fade;     // "grass_fade"
}  // namespace grass

namespace fur {
extern bool g_distant;  // "fur_distant"
}  // namespace fur
