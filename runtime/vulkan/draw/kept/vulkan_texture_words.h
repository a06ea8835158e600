#pragma once
// The gpu::State words of the texture stages that nothing on the draw path reads but the stage
// binding (the resource header of each stage, its palette header and its stage states): what
// they feed is the stage's view and sampler, and through the view's resolution the stage's
// texture kind, its linear coordinate scale, whether it is a render target or the one drawn
// into, and whether stage 0 is a depth copy. A draw whose changes since the kept draw are all
// among them may take the kept draw with new views and samplers once those outputs are shown
// to be the kept draw's (vulkan_retexture_draw.cpp).

#include "core/gpu/state_changes.h"

#include <cstdint>

namespace gpu::texturewords {

// Whether State word `word` (its index in 32-bit words) is a texture-stage word.
bool TextureWord(uint32_t word);

// Every changed word is a texture-stage word, and the changes are known.
bool OnlyTextureWords(const StateChanges& changes);

}  // namespace gpu::texturewords
