// Stand-in for a gpu core operation whose module is not written yet: the shading rows' replay
// switch. It is weak, so the module that owns it replaces it at link time (and tests replace it
// with a scripted one).
#include "core/gpu/hlsl/shading.h"

#define PENDING [[gnu::weak]]

namespace gpu {

PENDING void ShadingReplay(bool, float) {}

}  // namespace gpu
