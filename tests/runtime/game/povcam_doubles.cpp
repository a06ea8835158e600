/*
 * Test double for d3d::SetDrawHidden: keeps the current hidden value, logs every request in order,
 * and returns the previous one.
 */
#include "tests/runtime/game/povcam_doubles.h"

#include "runtime/d3d/gfxhle/gfxhle.h"

namespace povcam_doubles {

bool g_hidden = false;
std::vector<bool> g_sets;

}  // namespace povcam_doubles

namespace d3d {

bool SetDrawHidden(bool hidden) {
    const bool old = povcam_doubles::g_hidden;
    povcam_doubles::g_hidden = hidden;
    povcam_doubles::g_sets.push_back(hidden);
    return old;
}

}  // namespace d3d
