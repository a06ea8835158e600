#pragma once
// The four stages' textures as recent binds resolved them, with everything the resolving
// read: the stage headers and the words they hold in guest memory, the stage states, the
// signed-channel methods, the shadow comparison, the frame (a texture is checked against guest
// memory once a frame) and the change counts of the texture cache (which counts an image
// decoded again in place too: what an image holds is an input) and of the target cache. A bind
// whose inputs are all the same gets the same textures without looking anything up again.
//
// Kept only when every stage that names a texture was resolved to a guest texture's image: a
// stage read from a render target or depth buffer (copied, transitioned or latched per draw),
// a paletted texture (its palette lies outside the header) and a stage left empty for want of
// committed memory are resolved anew each time. The views and samplers the draw path made from
// the kept textures are kept beside them until the textures change.
#include "core/gpu/gpu_state.h"
#include "runtime/vulkan/draw/vulkan_draw_textures.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gpu {

class StageTextureMemo {
public:
    // What a bind of the four stages reads besides the caches' own entries and the stage states,
    // which are compared with the state's own in place of a copy.
    struct Inputs {
        uint32_t headers[4] = {};
        uint32_t header_words[4][3] = {};  // data, format and size words of each header
        uint32_t filters[4] = {};          // each stage's texture filter method
        uint32_t shadow_compare = 0;
        uint32_t unused = 0;  // no padding: the inputs are compared as bytes
        uint64_t presents = 0;
        uint64_t texture_changes = 0;
        uint64_t target_changes = 0;
        uint64_t target_count = 0;
    };
    static_assert(std::has_unique_object_representations_v<Inputs>);
    // The caches' change counts and the frame the inputs are read in.
    struct Caches {
        uint64_t presents = 0;
        uint64_t texture_changes = 0;
        uint64_t target_changes = 0;
        uint64_t target_count = 0;
        bool operator==(const Caches&) const = default;
    };

    // The data, format and size words of the resource header at header (0 for none); false when
    // its memory is not committed.
    static bool ReadHeaderWords(uint32_t header, uint32_t (&words)[3]);
    // Reads the inputs of a bind of state's stages; false when a header cannot be read (its
    // memory is not committed), and nothing may then be reused.
    static bool Read(const State& state, const Caches& caches, Inputs& inputs);
    // Notes in textures, just resolved from inputs, the header words they were resolved from
    // and whether those words alone decided them (DrawTextures::from_headers).
    static void NoteHeaders(const Inputs& inputs, const State& state, DrawTextures& textures);
    // Whether state's stage headers still hold the words textures were resolved from alone; a
    // header re-pointed in guest memory since names other texels.
    static bool HeadersHold(const State& state, const DrawTextures& textures);

    // The kept textures resolved from inputs and state's stage states; null when none were.
    // Marks whether the last bind reused them.
    const DrawTextures* Find(const Inputs& inputs, const State& state);
    // The textures just resolved from inputs and state's stage states are kept, in place of the
    // longest kept ones, when the header words alone decided them (NoteHeaders); otherwise
    // nothing is kept from this bind.
    void Keep(const Inputs& inputs, const State& state, const DrawTextures& textures);
    void Drop() {
        current = nullptr;
        reused = false;
    }
    bool Reused() const { return reused; }

    // The views and samplers made from the last bind's textures; null until they were made.
    const ViewsAndSamplers* Views() const {
        return current != nullptr && current->views_valid ? &current->views : nullptr;
    }
    // Made from the textures the last bind gave (reused or just kept).
    void KeepViews(const ViewsAndSamplers& made);

private:
    // Draws often take turns among a few sets of textures: a few are kept.
    static constexpr size_t kEntries = 4;
    struct Entry {
        bool valid = false;
        bool views_valid = false;
        Inputs inputs;
        uint32_t stage_states[4][32] = {};
        DrawTextures textures;
        ViewsAndSamplers views;
    };
    std::array<Entry, kEntries> entries{};
    size_t next = 0;             // the entry the next Keep replaces
    Entry* current = nullptr;    // the entry of the last bind (null when it kept none)
    bool reused = false;
};

}  // namespace gpu
