// The texture-stage words: three runs of whole State members.
#include "runtime/vulkan/draw/vulkan_texture_words.h"

#include "core/gpu/gpu_state.h"

#include <cstddef>

namespace gpu::texturewords {
namespace {

// A run of consecutive 32-bit words of State, as the first word's index and the number of words.
struct Run {
    uint32_t first, count;
};
// Byte offset and size become word units, e.g. a member at byte 64 that is 32 bytes long gives
// first 16 and count 8.
constexpr Run Words(size_t offset, size_t size) { return {uint32_t(offset / 4), uint32_t(size / 4)}; }

constexpr Run kRuns[] = {
    Words(offsetof(State, textures), sizeof(State::textures)),
    Words(offsetof(State, palettes), sizeof(State::palettes)),
    Words(offsetof(State, texture_states), sizeof(State::texture_states)),
};

}  // namespace

bool TextureWord(uint32_t word) {
    for (const Run& run : kRuns)
        if (word - run.first < run.count) return true;
    return false;
}

bool OnlyTextureWords(const StateChanges& changes) {
    // An unknown change list, or an empty one, is never reported as texture-only.
    if (!changes.known || changes.count == 0) return false;
    for (uint32_t i = 0; i < changes.count; ++i)
        if (!TextureWord(changes.words[i])) return false;
    return true;
}

}  // namespace gpu::texturewords
