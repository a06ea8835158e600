// The texture-stage words: the stage states, then (past the stages' dirty mask, which is no
// stage word) the resource headers and the palette headers, one run of State members.
#include "runtime/vulkan/draw/kept/vulkan_texture_words.h"

#include "core/gpu/gpu_state.h"

#include <cstddef>

namespace gpu::texturewords {
namespace {

constexpr uint32_t kFirst = uint32_t(offsetof(State, texture_states) / 4);
constexpr uint32_t kEnd = uint32_t((offsetof(State, palettes) + sizeof(State::palettes)) / 4);
constexpr uint32_t kDirty = uint32_t(offsetof(State, texture_dirty) / 4) - kFirst;
constexpr uint32_t kDirtyWords = uint32_t(sizeof(State::texture_dirty) / 4);
static_assert(offsetof(State, texture_dirty) ==
              offsetof(State, texture_states) + sizeof(State::texture_states));
static_assert(offsetof(State, textures) ==
              offsetof(State, texture_dirty) + sizeof(State::texture_dirty));
static_assert(offsetof(State, palettes) == offsetof(State, textures) + sizeof(State::textures));

}  // namespace

bool TextureWord(uint32_t word) {
    const uint32_t i = word - kFirst;
    return i < kEnd - kFirst && i - kDirty >= kDirtyWords;
}

bool OnlyTextureWords(const StateChanges& changes) {
    if (!changes.known || changes.count == 0) return false;
    for (uint32_t i = 0; i < changes.count; ++i)
        if (!TextureWord(changes.words[i])) return false;
    return true;
}

}  // namespace gpu::texturewords
