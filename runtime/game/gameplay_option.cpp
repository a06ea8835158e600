// The option's storage, apart from the hooks so the settings loader links without them.
#include "runtime/game/gameplay.h"

namespace gameplay {

bool g_bat_10x_damage = false;

}  // namespace gameplay
