// Which blended surfaces get the renderer's extra depth-only pass.
//
// The renderer asks only for draws that blend, test depth, do not write depth and are not
// screen-space: see-through surfaces that the game draws after the solid world. Choices made
// here:
// - Only ordinary see-through blending takes the pass: source times its alpha plus the
//   destination times one minus that alpha, added. Water, glass and ice surfaces draw so.
//   Additive glows, light shafts and multiplied decals blend otherwise; they never hide what
//   is behind them, and writing their depth would cut holes into what is drawn after them.
// - A draw of fewer than three vertices takes no pass: it cannot cover a surface.
// - Colour writes must be on: a draw that writes no colour is itself a depth or stencil trick.
// - The pass writes depth where the surface's alpha reaches g_surface_depth (0.5): the parts
//   that show more of the surface than of what lies behind it.
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/records/methods.h"

namespace gpu {

namespace {

// OpenGL enumerants the chip takes for its blend factors and equation.
constexpr uint32_t kSourceAlpha = 0x0302;
constexpr uint32_t kOneMinusSourceAlpha = 0x0303;
constexpr uint32_t kMinimum = 0x8007, kMaximum = 0x8008, kSubtract = 0x800A,
                   kReverseSubtract = 0x800B;
constexpr uint32_t kColourChannels = 0x00FFFFFF;  // red, green and blue bytes of the mask

// The renderer blends by adding for every equation but these four (an equation the game never
// set included).
bool Adds(uint32_t equation) {
    return equation != kMinimum && equation != kMaximum && equation != kSubtract &&
           equation != kReverseSubtract;
}

}  // namespace

float g_surface_depth = 0.5f;

bool SurfaceDepth(const State& state, uint32_t, uint32_t count, const uint8_t*) {
    return count >= 3 && method::Read(state, method::kBlendSource) == kSourceAlpha &&
           method::Read(state, method::kBlendDestination) == kOneMinusSourceAlpha &&
           Adds(method::Read(state, method::kBlendEquation)) &&
           (method::Read(state, method::kColourMask) & kColourChannels) != 0;
}

}  // namespace gpu
