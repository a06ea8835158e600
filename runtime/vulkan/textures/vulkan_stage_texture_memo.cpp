// The previous bind's stage textures, reused while everything they were resolved from holds.
#include "runtime/vulkan/textures/vulkan_stage_texture_memo.h"

#include "core/gpu/records/methods.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

#include <cstring>

namespace gpu {

namespace {
constexpr uint32_t kTextureFilter = 0x1B1C;  // stage 0's texture filter method
// The committed check spans these 20 bytes from the header, which cover the words read at offsets
// 4, 12 and 16.
constexpr uint32_t kHeaderBytes = 20;        // a resource header's words
constexpr int kShadowCompare = 156;          // the render state of the shadow comparison
}  // namespace

bool StageTextureMemo::ReadHeaderWords(uint32_t header, uint32_t (&words)[3]) {
    // A stage with no header reads as zero words and still succeeds, so empty stages compare
    // equal.
    if (header == 0) {
        words[0] = words[1] = words[2] = 0;
        return true;
    }
    // Uncommitted header memory fails the read instead of being touched, and the caller then
    // reuses nothing.
    if (!mem::IsCommitted(header, kHeaderBytes)) return false;
    words[0] = kernel::Get32(kernel::g_base, header + 4);
    words[1] = kernel::Get32(kernel::g_base, header + 12);
    words[2] = kernel::Get32(kernel::g_base, header + 16);
    return true;
}

bool StageTextureMemo::Read(const State& state, const Caches& caches, Inputs& inputs) {
    for (int s = 0; s < 4; ++s) {
        inputs.headers[s] = state.textures[s];
        if (!ReadHeaderWords(state.textures[s], inputs.header_words[s])) return false;
        // Each stage's filter method lies kTextureStride bytes after the previous one; methods is
        // indexed in 32-bit words, hence the division by 4.
        inputs.filters[s] =
            state.methods[(kTextureFilter + uint32_t(s) * method::kTextureStride) / 4];
    }
    inputs.shadow_compare = state.render_states[kShadowCompare];
    // Set so that its bytes are defined for the memcmp in Find.
    inputs.unused = 0;
    inputs.presents = caches.presents;
    inputs.texture_changes = caches.texture_changes;
    inputs.target_changes = caches.target_changes;
    inputs.target_count = caches.target_count;
    return true;
}

void StageTextureMemo::NoteHeaders(const Inputs& inputs, const State& state,
                                   DrawTextures& textures) {
    std::memcpy(textures.header_words, inputs.header_words, sizeof textures.header_words);
    textures.from_headers = false;
    // A draw with a screen copy leaves from_headers false, so Keep stores nothing from it.
    if (textures.screen_copy != VK_NULL_HANDLE) return;
    for (int s = 0; s < 4; ++s) {
        if (state.textures[s] == 0) continue;
        const uint32_t format = (inputs.header_words[s][1] >> 8) & 0xFF;
        // One stage that reads a target, lacks an image or view, or is paletted (P8) ends the loop
        // with from_headers still false.
        if (textures.reads_target[s] || textures.images[s] == nullptr ||
            textures.views[s] == VK_NULL_HANDLE || Format(format).texel == Texel::kP8)
            return;
    }
    textures.from_headers = true;
}

bool StageTextureMemo::HeadersHold(const State& state, const DrawTextures& textures) {
    if (!textures.from_headers) return false;
    for (int s = 0; s < 4; ++s) {
        if (state.textures[s] == 0) continue;
        uint32_t words[3];
        // Each bound header is reread and its three words compared byte for byte with those noted;
        // a failed read counts as a change.
        if (!ReadHeaderWords(state.textures[s], words) ||
            std::memcmp(words, textures.header_words[s], sizeof words) != 0)
            return false;
    }
    return true;
}

const DrawTextures* StageTextureMemo::Find(const Inputs& inputs, const State& state) {
    static_assert(sizeof(Entry::stage_states) == sizeof(state.texture_states));
    for (Entry& entry : entries) {
        // headers[0] is compared first as a cheap filter before the full byte comparison of the
        // inputs and the 4x32 stage-state words.
        if (entry.valid && entry.inputs.headers[0] == inputs.headers[0] &&
            std::memcmp(&entry.inputs, &inputs, sizeof inputs) == 0 &&
            std::memcmp(entry.stage_states, state.texture_states, sizeof entry.stage_states) == 0) {
            // current points at the hit so that Views and KeepViews work on this entry.
            current = &entry;
            reused = true;
            return &entry.textures;
        }
    }
    current = nullptr;
    reused = false;
    return nullptr;
}

void StageTextureMemo::Keep(const Inputs& inputs, const State& state,
                            const DrawTextures& textures) {
    current = nullptr;
    reused = false;
    // Returning here leaves current null, so a KeepViews after this bind stores nothing.
    if (!textures.from_headers) return;
    // An entry kept from the same inputs earlier (its caches since changed) is replaced first.
    Entry* entry = &entries[next];
    // When several valid entries share the headers, the last one in array order is replaced.
    for (Entry& e : entries) {
        const bool same_headers =
            std::memcmp(e.inputs.headers, inputs.headers, sizeof inputs.headers) == 0 &&
            std::memcmp(e.inputs.header_words, inputs.header_words,
                        sizeof inputs.header_words) == 0;
        if (e.valid && same_headers) entry = &e;
    }
    // next advances only when its own slot is taken; replacing a matching entry leaves the
    // rotation as it was.
    if (entry == &entries[next]) next = (next + 1) % kEntries;
    entry->valid = true;
    // Views made from the entry's earlier textures no longer apply; they stay invalid until
    // KeepViews.
    entry->views_valid = false;
    entry->inputs = inputs;
    std::memcpy(entry->stage_states, state.texture_states, sizeof entry->stage_states);
    entry->textures = textures;
    current = entry;
}

void StageTextureMemo::KeepViews(const ViewsAndSamplers& made) {
    if (current == nullptr) return;
    current->views = made;
    // A set whose valid is 0 is stored, but Views goes on returning null.
    current->views_valid = made.valid != 0;
}

}  // namespace gpu
