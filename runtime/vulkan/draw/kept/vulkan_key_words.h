#pragma once
// The gpu::State words that nothing on the draw path reads but the pipeline key
// (VulkanPipelineCache::BuildPipelineKey), the surface-depth test the new key asks for, and the
// blend colour and stencil reference that a kept draw sets again: a draw whose changes since the
// kept draw are all among them is the kept draw with another pipeline. A word belongs here only
// once every reader of it in core/gpu and runtime/vulkan is one of those; anything that feeds
// the shaders, the constants, the targets, the textures or the geometry does not.

#include "core/gpu/state_changes.h"

#include <cstdint>

namespace gpu::keywords {

// Whether State word `word` (its index in 32-bit words) is a key word.
bool KeyWord(uint32_t word);

// Every changed word is a key word, and the changes are known.
bool OnlyKeyWords(const StateChanges& changes);

}  // namespace gpu::keywords
