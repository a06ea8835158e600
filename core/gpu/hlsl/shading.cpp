/*
 * Holds the process-wide list of shading rows and the view-constant registers, and picks a draw's
 * row by plain substring search of its vertex HLSL for each row's match and condition texts.
 */
#include "core/gpu/hlsl/shading.h"

namespace gpu {

std::vector<ProgramShading>& g_program_shading = *new std::vector<ProgramShading>;
ViewConstants g_view_constants;

namespace {

bool Occurs(std::string_view text, const char* part) {
    return text.find(part) != std::string_view::npos;
}

// A row with no switch, a switch that is off or no match text never fits; null conditions are
// skipped.
bool Fits(const ProgramShading& row, std::string_view hlsl) {
    if (row.enabled == nullptr || !*row.enabled || row.match == nullptr) return false;
    if (!Occurs(hlsl, row.match)) return false;
    for (const char* condition : row.conditions)
        if (condition != nullptr && !Occurs(hlsl, condition)) return false;
    return true;
}

}  // namespace

// Earlier rows win: if elements 0 and 2 both fit, the result is 1.
uint32_t DrawShading(std::string_view vertex_hlsl) {
    for (size_t i = 0; i < g_program_shading.size(); ++i)
        if (Fits(g_program_shading[i], vertex_hlsl)) return uint32_t(i + 1);
    return 0;
}

}  // namespace gpu
