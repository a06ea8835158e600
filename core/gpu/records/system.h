#pragma once
// Host facts the renderer shares: the graphics adapters it found, and thread priority.

#include <string>
#include <vector>

namespace gpu {

// Names of the usable graphics adapters, in the order the renderer found them. The renderer
// empties and fills it while it starts; the settings UI reads it afterwards.
std::vector<std::string>& Adapters();

// Lowers the calling thread's scheduling priority (its nice value rises by kLowerBy, at most
// to 19) so background work such as the shader warm-up yields to the game and render threads.
constexpr int kLowerBy = 10;
void LowerThreadPriority();

}  // namespace gpu
