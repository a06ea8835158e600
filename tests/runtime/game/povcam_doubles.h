// The Direct3D layer's hidden switch as the first-person camera tests see it: the current value
// and every change asked for.
#pragma once

#include <vector>

namespace povcam_doubles {

extern bool g_hidden;
extern std::vector<bool> g_sets;

}  // namespace povcam_doubles
