#include "core/features/scenery.h"

#include "core/logx/logx.h"

// Starting values are the launcher's defaults, so a settings file without the key behaves as
// the launcher shows it.
namespace water {
bool g_dynamic = false;
void Init() { logx::Write(1, "water: dynamic water %s", g_dynamic ? "on" : "off"); }
}  // namespace water

namespace reflection {
bool g_floor_depth = true;
void Init() { logx::Write(1, "reflection: floor depth %s", g_floor_depth ? "on" : "off"); }
}  // namespace reflection

namespace rope {
bool g_physics = true;
}  // namespace rope

namespace characters {
bool g_max_lod = true;
}  // namespace characters

namespace grass {
bool g_wind = true;
bool g_max_lod = true;
bool g_fade = false;
}  // namespace grass

namespace fur {
bool g_distant = true;
}  // namespace fur
