// Stand-ins for the game's own bodies of the replaced functions: each counts its calls and
// runs the test's action (default: return as a cdecl function).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "core/x86/context.h"

namespace game_bodies {

using Body = std::function<void(X86Context&, uint8_t*)>;

// Calls per guest address; cleared by Reset. Read them once the calls are over.
extern std::map<uint32_t, int> g_calls;
// Action per guest address; none: return to the caller (esp += 4).
extern std::map<uint32_t, Body> g_action;

void Reset();

}  // namespace game_bodies
