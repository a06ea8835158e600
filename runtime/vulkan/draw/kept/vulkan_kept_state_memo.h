#pragma once
// What a kept draw last set of the pass's dynamic state: its views and samplers pushed with its
// bindings, its viewport and scissor, blend colour and stencil reference. A kept draw that would
// set them from the same inputs finds them still set while the pass state has set or forgotten
// nothing since (its serial). The inputs are everything those four values are made from: the
// kept draw (its bindings, textures, view and sampler copy, guest width), the scaling target
// and its host size, the state's viewport, first scissor, blend colour and stencil reference,
// whether texture coordinates are the unit square, the anisotropy setting and the sampler
// cache's generation.

#include <cstdint>

namespace gpu {

struct Target;

class KeptStateMemo {
public:
    struct Inputs {
        uint64_t kept = 0;  // the kept draw's serial
        uint64_t pass = 0;  // the pass state's dynamic-state serial
        const Target* target = nullptr;
        uint32_t host_width = 0, host_height = 0;
        uint32_t viewport_x = 0, viewport_y = 0, viewport_width = 0, viewport_height = 0;
        uint32_t scissor_count = 0;
        int32_t scissor_x1 = 0, scissor_y1 = 0, scissor_x2 = 0, scissor_y2 = 0;  // the first's
        uint32_t blend_colour = 0, stencil_reference = 0;
        uint32_t unit_texcoords = 0, anisotropy = 0, sampler_generation = 0;
        // Field by field: the fields just filled stay in registers, never stored and reloaded.
        bool operator==(const Inputs&) const = default;
    };

    // Whether the dynamic state was set for these very inputs and is still set.
    bool Set(const Inputs& inputs) const { return valid && inputs == kept; }
    // The kept draw set the dynamic state from inputs (pass: the serial after setting it).
    void Keep(const Inputs& inputs) {
        kept = inputs;
        valid = true;
    }
    void Drop() { valid = false; }
    // The kept draw `from` became `to` with other views and samplers, which were just pushed
    // (the pass serial went from `before` to `after`): when the dynamic state was set for `from`
    // and nothing was set since, it is set for `to`.
    void Retextured(uint64_t from, uint64_t to, uint64_t before, uint64_t after) {
        if (valid && kept.kept == from && kept.pass == before) {
            kept.kept = to;
            kept.pass = after;
        }
    }

private:
    bool valid = false;
    Inputs kept;
};

}  // namespace gpu
